#pragma once
// How a long chip operation reports progress and learns that the user wants to
// abort. Implemented by the null observer, the progress window, the main
// window and the command-line front end. Observers are never owned by the
// driver they are handed to.
#include <cstdint>
#include <string>

namespace aldrabm {

class IFlashObserver {
 public:
  virtual ~IFlashObserver() = default;
  virtual void SetMax(int32_t value) = 0;
  virtual void SetPosition(int32_t value) = 0;
  // Shows a one-line status; window implementations let pending events through.
  virtual void SetStatus(const std::string& text) = 0;
  virtual void StepBy(int32_t delta) = 0;
  // Lets pending events through; if the user asked to abort, clears that
  // request and raises the silent abort.
  virtual void CheckAbort() = 0;
  virtual void ResetProgress() = 0;
};

class TNullObserver final : public IFlashObserver {
 public:
  void SetMax(int32_t) override {}
  void SetPosition(int32_t) override {}
  void SetStatus(const std::string&) override {}
  void StepBy(int32_t) override {}
  void CheckAbort() override {}
  void ResetProgress() override {}
};

}  // namespace aldrabm
