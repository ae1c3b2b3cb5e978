// SPDX-License-Identifier: GPL-3.0-or-later
// Unlock-bypass programming in the smart write, run by the real drivers
// against both chip revisions of the virtual boards: two bus cycles a byte on
// the revision that has the mode, one tried byte and then the standard
// sequence on the one that has not, the answer kept for the session, and the
// chip never left in the mode, whatever happens.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>

#include "base/uAbort.h"
#include "base/uFormat.h"
#include "base/uScriptedMessages.h"
#include "chip/uAldraLite.h"
#include "chip/uAldraPro.h"
#include "chip/uOrvikPro.h"
#include "chip/uSmartWrite.h"
#include "flasher_test_util.h"
#include "sim/uVirtualBoard.h"

using namespace aldrabm;
using namespace aldrabm::test;

namespace {

struct TCase {
  const char* name;
  TBoardKind kind;
  std::function<std::unique_ptr<TAldraFlasher>()> make;
  bool bypass;  // the chip revision
};

const TCase kCases[] = {
    {"OrvikProBypass", TBoardKind::OrvikPro, [] { return std::make_unique<TOrvikProFlasher>(); }, true},
    {"OrvikProStandard", TBoardKind::OrvikPro, [] { return std::make_unique<TOrvikProFlasher>(); }, false},
    {"AldraProBypass", TBoardKind::AldraPro, [] { return std::make_unique<TAldraProFlasher>(); }, true},
    {"AldraProStandard", TBoardKind::AldraPro, [] { return std::make_unique<TAldraProFlasher>(); }, false},
    {"AldraLiteBypass", TBoardKind::AldraLite, [] { return std::make_unique<TAldraLiteFlasher>(); }, true},
    {"AldraLiteStandard", TBoardKind::AldraLite, [] { return std::make_unique<TAldraLiteFlasher>(); }, false},
};

class BypassOn : public DriverOnBoard<TCase> {
 protected:
  void SetUp() override {
    DriverOnBoard::SetUp();
    board.SetUnlockBypass(GetParam().bypass);
  }
  void TearDown() override {
    DriverOnBoard::TearDown();
    EXPECT_FALSE(board.ChipInBypass()) << "the chip was left in the bypass mode";
  }

  // Clears bits of `count` blank bytes from offset `from` of the range on
  // (no erase needed), the rest of the range as it is; the Lite works on its
  // whole chip, the others on one 64 KB sector.
  std::vector<uint8_t> Wanted(uint32_t count, uint32_t seed, uint32_t from = 0x2000) {
    std::vector<uint8_t> wanted(board.Flash().begin() + Address(), board.Flash().begin() + Address() + Count());
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t& b = wanted[from + i];
      EXPECT_EQ(b, 0xFF);
      do b = static_cast<uint8_t>(rng()); while (b == 0xFF);
    }
    return wanted;
  }
  uint32_t Address() const { return GetParam().kind == TBoardKind::AldraLite ? 0 : 0x30000; }
  uint32_t Count() const { return GetParam().kind == TBoardKind::AldraLite ? 0x100000 : 0x10000; }
  TSmartWriteCounts Write(const std::vector<uint8_t>& wanted) {
    const std::vector<uint8_t> current(board.Flash().begin() + Address(), board.Flash().begin() + Address() + Count());
    board.ResetCounters();
    return SmartWrite(*driver, wanted.data(), current.data(), Address(), Count());
  }
  bool Holds(const std::vector<uint8_t>& wanted) { return DriverOnBoard::Holds(wanted, Address()); }
  // Chip write cycles of the programming step: all but those of the final
  // board check.
  uint64_t ProgramWrites() const { return board.ChipWrites() - kChipWritesOfADeviceCode; }
};

INSTANTIATE_TEST_SUITE_P(Revisions, BypassOn, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST_P(BypassOn, TheFirstByteTriesTheModeAndTheSessionKeepsTheAnswer) {
  board.Flash() = std::vector<uint8_t>(board.FlashSize(), 0xFF);
  const uint32_t n = 300;
  const std::vector<uint8_t> first = Wanted(n, 1);
  EXPECT_EQ(driver->UnlockBypass(), TUnlockBypass::Unknown);
  const TSmartWriteCounts c = Write(first);
  EXPECT_EQ(c.programmed, n);
  EXPECT_TRUE(Holds(first));
  EXPECT_EQ(board.Programs(), n);
  EXPECT_EQ(board.FailedPrograms(), 0u);
  EXPECT_EQ(board.WritesWhileBusy(), 0u);
  if (GetParam().bypass) {
    EXPECT_EQ(driver->UnlockBypass(), TUnlockBypass::Present);
    EXPECT_EQ(board.BypassEntries(), 1u);
    // Into the mode (3), two cycles a byte, out of it (2).
    EXPECT_EQ(ProgramWrites(), 3 + 2 * uint64_t{n} + 2);
  } else {
    EXPECT_EQ(driver->UnlockBypass(), TUnlockBypass::Absent);
    // The try (3 + 2), the reset command, then four cycles a byte.
    EXPECT_EQ(ProgramWrites(), 3 + 2 + 1 + 4 * uint64_t{n});
  }
  EXPECT_TRUE(messages.Messages().empty());

  // A second write in the same session does not ask again.
  const std::vector<uint8_t> second = Wanted(n, 2, 0x4000);
  Write(second);
  EXPECT_TRUE(Holds(second));
  if (GetParam().bypass) {
    EXPECT_EQ(board.BypassEntries(), 2u) << "into the mode again, straight away";
    EXPECT_EQ(ProgramWrites(), 3 + 2 * uint64_t{n} + 2);
  } else {
    EXPECT_EQ(ProgramWrites(), 4 * uint64_t{n}) << "no second try";
  }
}

TEST_P(BypassOn, AFailedProgramIsNamedAndTheChipLeftReadingAndIdentifying) {
  std::vector<uint8_t> wanted = Wanted(8, 3);
  const uint32_t at = Address() + 0x2000 + 5;  // a byte after the first: inside the mode where there is one
  board.Faults().failAddress = at;
  EXPECT_THROW(Write(wanted), ESilentAbort);
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Last().text, ChipFailureText(at));
  EXPECT_FALSE(board.ChipFailed());
  board.Faults().failAddress = TSimFaults::kNoAddress;
  driver->CheckDetected();  // a chip left in the mode would not identify
  EXPECT_TRUE(messages.Messages().size() == 1u);
}

TEST_P(BypassOn, AByteThatDoesNotTakeIsNamedAfterTheModeIsLeft) {
  // The weak byte is the first one programmed: the try itself meets it.
  for (const uint32_t offset : {0u, 4u}) {
    SCOPED_TRACE(offset);
    driver->SetUnlockBypass(TUnlockBypass::Unknown);
    const size_t shown = messages.Messages().size();
    std::vector<uint8_t> wanted = Wanted(8, 4 + offset);
    const uint32_t at = Address() + 0x2000 + offset;
    board.Faults().weakAddress = at;
    board.Faults().weakResult = 0x00;
    ASSERT_NE(wanted[at - Address()], 0x00);
    EXPECT_THROW(Write(wanted), ESilentAbort);
    ASSERT_EQ(messages.Messages().size(), shown + 1);
    EXPECT_EQ(messages.Last().text, Format("Error at flash address 0x%0.6x\r\n\r\nRead [00], Expecting [%0.2x]",
                                           {at, wanted[at - Address()]}));
    board.Faults().weakAddress = TSimFaults::kNoAddress;
    EXPECT_FALSE(board.ChipInBypass());
    board.Flash() = std::vector<uint8_t>(board.FlashSize(), 0xFF);
  }
}
