// SPDX-License-Identifier: GPL-3.0-or-later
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
  // The chip begins, and ends, the wait of an erase: the bar stands still
  // through it (a chip erase takes 16 to 25 s), so a window can show that the
  // chip works and for how long. Called from the port loop: an override must
  // not allocate, log or let events through here, and ends whatever way the
  // wait ends (an abort, a failure). The default does nothing.
  virtual void EraseWaitBegins() {}
  virtual void EraseWaitEnds() {}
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
