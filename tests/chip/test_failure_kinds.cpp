// SPDX-License-Identifier: GPL-3.0-or-later
// Every failure a driver shows in its box and then ends with the silent abort
// carries its kind in the abort, run by the real drivers against the virtual
// boards: a front end that needs a number reads the kind, never the box.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/uAbort.h"
#include "base/uScriptedMessages.h"
#include "chip/uAldraLite.h"
#include "chip/uAldraPro.h"
#include "chip/uOrvikPro.h"
#include "chip/uProvenRead.h"
#include "chip/uSmartWrite.h"
#include "flasher_test_util.h"
#include "sim/uVirtualBoard.h"

using namespace aldrabm;
using namespace aldrabm::test;

namespace {

// The real drivers on their virtual boards, with chip times short enough that
// a board that never finishes fails at once; every case injects a fault.
class FailureKindOn : public DriverOnBoard<TBoardDriver> {
 protected:
  void SetUp() override {
    DriverOnBoard::SetUp();
    board.Timing() = TSimTiming{1, 4, 8, 16};
    faultInjected = true;
  }

  bool Lite() const { return GetParam().kind == TBoardKind::AldraLite; }

  // The kind of the silent abort the step ends with, after exactly one box.
  std::optional<TFailureKind> KindOf(const std::function<void()>& step) {
    messages.Clear();
    try {
      step();
    } catch (const ESilentAbort& abort) {
      EXPECT_EQ(messages.Messages().size(), 1u) << "one box before the abort";
      return abort.Kind();
    }
    return std::nullopt;
  }
};

}  // namespace

TEST_P(FailureKindOn, EachDriverFailureSaysItsCause) {
  struct Case {
    const char* cause;
    std::function<void(TVirtualBoard&)> fault;
    std::function<void(TAldraFlasher&)> step;
    TFailureKind pro;   // the kind on the two Pro boards
    TFailureKind lite;  // the kind on the Aldra Lite
  };
  const std::vector<uint8_t> image(0x100, 0x5A);
  const Case cases[] = {
      // Floating lines: the Lite sees a sync nibble of 1111 before any code.
      {"no board", [](TVirtualBoard& b) { b.Faults().noBoard = true; },
       [](TAldraFlasher& d) { d.CheckDetected(); }, fkNoBoard, fkBadCable},
      {"another board's device code",
       [this](TVirtualBoard& b) { b.Faults().idCode = GetParam().kind == TBoardKind::OrvikPro ? 0x01D5 : 0x01AD; },
       [](TAldraFlasher& d) { d.CheckDetected(); }, fkNoBoard, fkNoBoard},
      {"a wrong sync nibble or a stuck status line",
       [this](TVirtualBoard& b) {
         if (Lite()) {
           b.Faults().syncNibble = 5;
         } else {
           b.Faults().stuckLine = 6;
           b.Faults().stuckLevel = 1;
         }
       },
       [](TAldraFlasher& d) { d.CheckDetected(); }, fkNoBoard, fkBadCable},
      {"a blank chip against an image", [](TVirtualBoard&) {},
       [&image](TAldraFlasher& d) {
         d.CheckDetected();
         VerifyRange(d, image.data(), 0, static_cast<uint32_t>(image.size()));
       },
       fkVerify, fkVerify},
      {"the chip's failure flag", [](TVirtualBoard& b) { b.Faults().failAddress = 0x123; },
       [](TAldraFlasher& d) {
         d.CheckDetected();
         d.ProgramByte(0x123, 0x5A);
       },
       fkChip, fkChip},
      {"a chip that never ends its program", [](TVirtualBoard& b) { b.Faults().stuckBusy = true; },
       [](TAldraFlasher& d) {
         d.CheckDetected();
         d.ProgramByte(0x123, 0x5A);
       },
       fkTimeOut, fkTimeOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    board.Faults() = TSimFaults{};
    board.Flash().assign(board.Flash().size(), 0xFF);
    driver->Open();
    c.fault(board);
    const std::optional<TFailureKind> kind = KindOf([&] { c.step(*driver); });
    ASSERT_TRUE(kind.has_value()) << "the step ended without the silent abort";
    EXPECT_EQ(*kind, Lite() ? c.lite : c.pro) << FailureKindName(*kind);
  }
}

// A data line that never moves is the cable's fault. The Orvik Pro's device
// code has bit 5 set: there the same line shows first as a board that is not
// there.
TEST_P(FailureKindOn, AProvenReadThatCannotBeTrustedIsTheCable) {
  std::vector<uint8_t> old(board.Flash().size());
  for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i * 7 + 3);
  board.Flash() = old;
  driver->CheckDetected();
  // Line 4 carries data bits 1 and 5 on the Pro framing, bit 1 of a nibble on
  // the Lite's; stuck at 0 after detection, a read of programmed bytes shows it.
  board.Faults().stuckLine = 4;
  board.Faults().stuckLevel = 0;
  std::vector<uint8_t> current;
  const std::optional<TFailureKind> kind = KindOf([&] { ProvenRead(*driver, 0, 0x10000, current, {}); });
  ASSERT_TRUE(kind.has_value());
  const TFailureKind expected = GetParam().kind == TBoardKind::OrvikPro ? fkNoBoard : fkBadCable;
  EXPECT_EQ(*kind, expected) << FailureKindName(*kind) << "\n" << messages.Last().text;
}

INSTANTIATE_TEST_SUITE_P(Boards, FailureKindOn, ::testing::ValuesIn(kBoardDrivers),
                         [](const ::testing::TestParamInfo<TBoardDriver>& info) { return info.param.name; });
