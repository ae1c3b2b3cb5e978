// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers of the driver and detector tests: a port back end that records every
// access and answers status reads from a script, an observer that records
// what the drivers report and can ask for an abort, a scope that installs
// a back end for one test, and each driver on its virtual board.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/uAbort.h"
#include "base/uFormat.h"
#include "base/uScriptedMessages.h"
#include "chip/uAldraLite.h"
#include "chip/uAldraPro.h"
#include "chip/uFlashObserver.h"
#include "chip/uOrvikPro.h"
#include "port/uPortDriver.h"
#include "sim/uVirtualBoard.h"
#include "tests/support/image_builders.h"

namespace aldrabm::test {

struct TPortAccess {
  bool out;
  uint16_t port;
  uint8_t value;
  bool operator==(const TPortAccess&) const = default;
};

// Chip reads of one ReadDeviceCode on a chip that reads array data: the four
// polls with which the command-state preamble sees it settle at once, then
// the manufacturer and device codes.
constexpr uint64_t kChipReadsOfADeviceCode = 4 + 2;
// Chip write cycles of one ReadDeviceCode: the preamble's 0xFF, reset and
// unlock bypass reset (4), the identification command (3) and its exit (1).
constexpr uint64_t kChipWritesOfADeviceCode = 4 + 3 + 1;

// What a driver says of a chip that gave up on a program or erase at address
// and took the reset command.
inline std::string ChipFailureText(uint32_t address) {
  return aldrabm::Format("The chip reported a failed program or erase at flash address 0x%0.6x.\r\nThe reset command "
                         "returned it to reading; what that operation was to change may be changed only in part.",
                         {address});
}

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

// A row of a table of boards: its name in the test's name, the virtual board,
// and how to make its driver.
struct TBoardDriver {
  const char* name;
  TBoardKind kind;
  std::function<std::unique_ptr<TAldraFlasher>()> make;
};

inline const TBoardDriver kBoardDrivers[] = {
    {"OrvikPro", TBoardKind::OrvikPro, [] { return std::make_unique<TOrvikProFlasher>(); }},
    {"AldraPro", TBoardKind::AldraPro, [] { return std::make_unique<TAldraProFlasher>(); }},
    {"AldraLite", TBoardKind::AldraLite, [] { return std::make_unique<TAldraLiteFlasher>(); }},
};

// The real driver of the row's board (`kind`, `make`) on its virtual board,
// installed as the port; what the driver shows goes to `messages`, what it
// reports to `observer`. The board must have seen no framing error at the end,
// unless the test injected a fault of its own.
template <class TRow>
class DriverOnBoard : public ::testing::TestWithParam<TRow> {
 protected:
  void SetUp() override {
    SetThousandsSeparator(",");
    driver = this->GetParam().make();
    driver->SetObserver(&observer);
  }
  void TearDown() override {
    if (!faultInjected) {
      EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();
    }
  }
  bool Holds(const std::vector<uint8_t>& bytes, uint32_t at) {
    return std::equal(bytes.begin(), bytes.end(), board.Flash().begin() + at);
  }

  // The driver goes first, before the observer and the message sink it uses.
  TVirtualBoard board{this->GetParam().kind};
  TPortScope scope{&board};
  TScriptedMessages messages;
  TRecordingObserver observer;
  std::unique_ptr<TAldraFlasher> driver;
  bool faultInjected = false;
};

}  // namespace aldrabm::test
