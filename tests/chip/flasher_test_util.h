#pragma once
// Helpers of the driver and detector tests: a port back end that records every
// access and answers status reads from a script, an observer that records
// what the drivers report and can ask for an abort, and a scope that installs
// a back end for one test.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/uAbort.h"
#include "chip/uFlashObserver.h"
#include "port/uPortDriver.h"

namespace aldrabm::test {

struct TPortAccess {
  bool out;
  uint16_t port;
  uint8_t value;
  bool operator==(const TPortAccess&) const = default;
};

inline TPortAccess Out(uint16_t port, uint8_t value) { return {true, port, value}; }
inline TPortAccess In(uint16_t port, uint8_t value) { return {false, port, value}; }

// Records every access; a read answers the next queued value, else `idle`.
class TRecordingPort : public IPortBackend {
 public:
  uint8_t In(uint16_t port) override {
    uint8_t value = idle;
    if (!answers.empty()) {
      value = answers.front();
      answers.pop_front();
    }
    accesses.push_back({false, port, value});
    return value;
  }
  void Out(uint16_t port, uint8_t value) override { accesses.push_back({true, port, value}); }

  // The values written to one port, in order.
  std::vector<uint8_t> Writes(uint16_t port) const {
    std::vector<uint8_t> values;
    for (const auto& a : accesses)
      if (a.out && a.port == port) values.push_back(a.value);
    return values;
  }
  size_t Reads() const {
    size_t n = 0;
    for (const auto& a : accesses) n += a.out ? 0 : 1;
    return n;
  }
  void Clear() { accesses.clear(); }

  std::vector<TPortAccess> accesses;
  std::deque<uint8_t> answers;
  uint8_t idle = 0xFF;
};

// Installs a back end for its lifetime.
class TPortScope {
 public:
  explicit TPortScope(IPortBackend* backend) : previous_(InstallPortBackend(backend)) {}
  ~TPortScope() { InstallPortBackend(previous_); }
  TPortScope(const TPortScope&) = delete;
  TPortScope& operator=(const TPortScope&) = delete;

 private:
  IPortBackend* previous_;
};

// Records what a driver reports; asks for an abort at the abortAt-th CheckAbort
// (1-based; 0 never), as the progress window does after the user confirmed.
class TRecordingObserver : public IFlashObserver {
 public:
  void SetMax(int32_t value) override { events.push_back("SetMax " + std::to_string(value)); max = value; }
  void SetPosition(int32_t value) override {
    events.push_back("SetPosition " + std::to_string(value));
    position = value;
  }
  void SetStatus(const std::string& text) override {
    statuses.push_back(text);
    if (onStatus) onStatus(text);
  }
  void StepBy(int32_t delta) override {
    steps.push_back(delta);
    position += delta;
  }
  void CheckAbort() override {
    ++abortChecks;
    if (abortAt != 0 && abortChecks >= abortAt) {
      abortAt = 0;
      SilentAbort(fkStopped);
    }
  }
  void ResetProgress() override { events.push_back("ResetProgress"); }

  int64_t StepTotal() const {
    int64_t total = 0;
    for (int32_t s : steps) total += s;
    return total;
  }

  std::vector<std::string> events;
  std::vector<std::string> statuses;
  std::vector<int32_t> steps;
  std::function<void(const std::string&)> onStatus;
  int32_t max = 0;
  int64_t position = 0;
  uint64_t abortChecks = 0;
  uint64_t abortAt = 0;
};

}  // namespace aldrabm::test
