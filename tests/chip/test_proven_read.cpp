// SPDX-License-Identifier: GPL-3.0-or-later
// Reads that prove their bytes, and waits that end: the real drivers against
// the virtual boards with a flaky cable, a stuck data line and a chip that
// never leaves busy.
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
#include "chip/uProvenRead.h"
#include "chip/uSmartWrite.h"
#include "flasher_test_util.h"
#include "sim/uVirtualBoard.h"
#include "tests/support/text.h"

using namespace aldrabm;
using namespace aldrabm::test;

namespace {

using aldrabm::test::Contains;

// The line check on its own: which ranges pass, and what a failure names.
TEST(LineCheck, SeesEveryBitAtBothLevelsOrNamesTheStuckOne) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool acceptUniform;
    std::string fails;  // "" passes
  };
  std::vector<uint8_t> bit3High = RandomBytes(0x10000, 1);
  for (auto& b : bit3High) b |= 0x08;
  std::vector<uint8_t> bit6Low = RandomBytes(0x10000, 2);
  for (auto& b : bit6Low) b &= static_cast<uint8_t>(~0x40);
  std::vector<uint8_t> smallStuck = RandomBytes(0xFF00, 3);
  for (auto& b : smallStuck) b &= 0x7F;
  const std::vector<Case> cases = {
      {"erased", std::vector<uint8_t>(0x40000, 0xFF), false, ""},
      {"image", RandomBytes(0x40000, 4), false, ""},
      {"one value", std::vector<uint8_t>(0x10000, 0x5A), false,
       "Every byte from 0x040000 to 0x04FFFF read as 5A: a data line may be stuck."},
      {"one value, accepted", std::vector<uint8_t>(0x10000, 0x5A), true, ""},
      {"zeros", std::vector<uint8_t>(0x10000, 0x00), false, "read as 00"},
      {"bit 3 high", bit3High, false, "Data bit 3 read only as 1 from 0x040000 to 0x04FFFF: its line is stuck."},
      {"bit 6 low, uniform accepted", bit6Low, true, "Data bit 6 read only as 0"},
      {"below 64 KB", smallStuck, false, ""},
      // A write stopped just after its chip erase: one byte programmed.
      {"erased but for one byte", [] {
         std::vector<uint8_t> b(0x40000, 0xFF);
         b[0] = 0x09;
         return b;
       }(), false, ""},
      {"erased but for 64 bytes with bit 0 set", [] {
         std::vector<uint8_t> b(0x40000, 0xFF);
         for (int i = 0; i < 64; ++i) b[static_cast<size_t>(i) * 8] = static_cast<uint8_t>(0x01 | (i << 1));
         return b;
       }(), false, "Data bit 0 read only as 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedMessages messages;
    if (c.fails.empty()) {
      EXPECT_NO_THROW(CheckDataLines(c.bytes.data(), 0x40000, static_cast<uint32_t>(c.bytes.size()), c.acceptUniform));
      EXPECT_TRUE(messages.Messages().empty());
    } else {
      EXPECT_THROW(CheckDataLines(c.bytes.data(), 0x40000, static_cast<uint32_t>(c.bytes.size()), c.acceptUniform),
                   ESilentAbort);
      ASSERT_EQ(messages.Messages().size(), 1u);
      EXPECT_TRUE(Contains(messages.Last().text, c.fails)) << messages.Last().text;
      EXPECT_TRUE(Contains(messages.Last().text, "usually caused by a bad parallel cable")) << messages.Last().text;
    }
  }
}

// A comparison that found bytes still differing: the reads over the range and
// the bytes expected tell a stuck line (exit 5) from a real difference (the
// caller reports it), and the Aldra device code (0x01D5) rules out the lines
// it would have shown stuck.
TEST(LineCheck, AComparisonTellsAStuckLineFromARealDifference) {
  const TPossibleStuck aldra = PossibleStuckLines(0x01D5);
  EXPECT_EQ(aldra.atZero, 0x2A);  // bits 1, 3 and 5 are 0 in both code bytes
  EXPECT_EQ(aldra.atOne, 0x01);
  const std::vector<uint8_t> image = RandomBytes(0x40000, 9);
  auto with = [&](uint8_t andMask, uint8_t orMask) {
    std::vector<uint8_t> b = image;
    for (auto& x : b) x = static_cast<uint8_t>((x & andMask) | orMask);
    return b;
  };
  std::vector<uint8_t> weak = image;
  weak[0x1234] ^= 0x22;
  const std::vector<uint8_t> blank(0x40000, 0xFF);
  struct Case {
    const char* name;
    std::vector<uint8_t> read, expected;
    std::string fails;  // "" : a real difference
  };
  const std::vector<Case> cases = {
      {"bits 1 and 5 stuck at 0, verify", with(0xDD, 0), image, "Data bit 1 read only as 0 from 0x040000 to 0x07FFFF"},
      {"bit 7 at 0 throughout, which the device code rules out", with(0x7F, 0), image, ""},
      {"one byte that differs", weak, image, ""},
      {"a blank board", blank, image, ""},
      {"blank check, bits 1 and 5 stuck at 0", std::vector<uint8_t>(0x40000, 0xDD), blank,
       "Data bit 1 read only as 0 from 0x040000 to 0x07FFFF"},
      {"blank check, a sector that kept its zeros", std::vector<uint8_t>(0x40000, 0x00), blank, ""},
      {"blank check, old contents kept", image, blank, ""},
      {"one value against an image", std::vector<uint8_t>(0x40000, 0x5A), image, "read as 5A: a data line may be stuck"},
      {"below 64 KB", std::vector<uint8_t>(0xFF00, 0xDD), std::vector<uint8_t>(0xFF00, 0xFF), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedMessages messages;
    const auto n = static_cast<uint32_t>(c.read.size());
    if (c.fails.empty()) {
      EXPECT_NO_THROW(CheckLinesAgainst(c.read.data(), c.expected.data(), 0x40000, n, aldra));
      EXPECT_TRUE(messages.Messages().empty());
    } else {
      EXPECT_THROW(CheckLinesAgainst(c.read.data(), c.expected.data(), 0x40000, n, aldra), ESilentAbort);
      ASSERT_EQ(messages.Messages().size(), 1u);
      EXPECT_TRUE(Contains(messages.Last().text, c.fails)) << messages.Last().text;
      EXPECT_TRUE(Contains(messages.Last().text, "usually caused by a bad parallel cable"));
    }
  }
  // --force takes a range of one value as it reads.
  const std::vector<uint8_t> uniform(0x40000, 0x5A);
  EXPECT_NO_THROW(CheckLinesAgainst(uniform.data(), image.data(), 0x40000, 0x40000, aldra, true));
}

// A read-back that failed, judged by the 64 KB around it.
TEST(LineCheck, AReadBackIsJudgedByTheBytesAroundIt) {
  const TPossibleStuck aldra = PossibleStuckLines(0x01D5);
  struct Case {
    const char* name;
    std::vector<uint8_t> around;
    uint8_t read, expected;
    bool stuck;
  };
  std::vector<uint8_t> programmedThenErased(0x10000, 0xDD);
  const std::vector<uint8_t> code = RandomBytes(0x8000, 3);
  for (size_t i = 0; i < code.size(); ++i) programmedThenErased[i] = code[i] & 0xDD;
  const std::vector<Case> cases = {
      {"erased through lines 1 and 5 stuck at 0", std::vector<uint8_t>(0x10000, 0xDD), 0xDD, 0xFF, true},
      {"half programmed, half erased, through the same lines", programmedThenErased, 0x10, 0x32, true},
      {"an erased sector whose cell did not take", std::vector<uint8_t>(0x10000, 0xFF), 0xFF, 0x5A, false},
      {"a protected sector of zeros", std::vector<uint8_t>(0x10000, 0x00), 0x00, 0x3C, false},
      {"a weak cell among varied bytes", RandomBytes(0x10000, 4), 0x00, 0x5A, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedMessages messages;
    if (c.stuck) {
      EXPECT_THROW(CheckLinesAround(c.around.data(), 0x40000, 0x10000, c.read, c.expected, aldra), ESilentAbort);
      ASSERT_EQ(messages.Messages().size(), 1u);
      EXPECT_TRUE(Contains(messages.Last().text, "read only as 0 from 0x040000 to 0x04FFFF: its line is stuck"))
          << messages.Last().text;
    } else {
      EXPECT_NO_THROW(CheckLinesAround(c.around.data(), 0x40000, 0x10000, c.read, c.expected, aldra));
      EXPECT_TRUE(messages.Messages().empty());
    }
  }
}

class ProvenReadOn : public DriverOnBoard<TBoardDriver> {
 protected:
  void SetUp() override {
    DriverOnBoard::SetUp();
    board.Timing() = TSimTiming{1, 4, 8, 16};
    board.Flash() = RandomBytes(board.FlashSize(), 7);
    driver->CheckDetected();
  }
  bool Lite() const { return GetParam().kind == TBoardKind::AldraLite; }
  // Why the flaky rows leave the Lite out: a flipped line in its sync nibble
  // is a bad cable to its driver (exit 5), before any byte is compared.
  static constexpr const char* kLiteSync = "a flaky line fails the Lite's sync check first";
};

INSTANTIATE_TEST_SUITE_P(Boards, ProvenReadOn, ::testing::ValuesIn(kBoardDrivers),
                         [](const auto& info) { return std::string(info.param.name); });

// A line that flips now and then: the two passes disagree on some bytes, which
// are read until three reads agree; the result is the chip's bytes. A single
// pass over the same cable keeps the misread bytes, which is what the proof
// is for.
TEST_P(ProvenReadOn, AFlakyCableReadsTheChipsBytes) {
  if (Lite()) GTEST_SKIP() << kLiteSync;
  board.Faults().flakyPpm = 400;
  std::vector<uint8_t> bytes;
  const uint32_t reread = ProvenRead(*driver, 0x40000, 0x40000, bytes, {});
  EXPECT_GT(reread, 0u);
  EXPECT_TRUE(Holds(bytes, 0x40000)) << "a misread byte was taken as read";
  EXPECT_TRUE(messages.Messages().empty());

  TReadProof single;
  single.singlePass = true;
  std::vector<uint8_t> once;
  EXPECT_EQ(ProvenRead(*driver, 0x40000, 0x40000, once, single), 0u);
  EXPECT_FALSE(Holds(once, 0x40000)) << "the cable flipped nothing: the fixture proves nothing";
}

// A compare after a write: a byte that only reads wrong is read again, not
// reported; one that is wrong on the chip is reported with its settled value.
TEST_P(ProvenReadOn, AVerifyOverAFlakyCableReportsOnlyRealDifferences) {
  if (Lite()) GTEST_SKIP() << kLiteSync;
  board.Faults().flakyPpm = 400;
  std::vector<uint8_t> wanted(board.Flash().begin() + 0x40000, board.Flash().begin() + 0x80000);
  VerifyRange(*driver, wanted.data(), 0x40000, 0x40000);
  EXPECT_TRUE(messages.Messages().empty());
  wanted[0x2345] ^= 0x10;
  EXPECT_THROW(VerifyRange(*driver, wanted.data(), 0x40000, 0x40000), ESilentAbort);
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Last().text,
            Format("Error at flash address 0x042345\r\n\r\nRead [%0.2x], Expecting [%0.2x]",
                   {board.Flash()[0x42345], wanted[0x2345]}));
}

// A byte that reads differently every time never settles: the read fails at
// that address instead of taking one of the values.
TEST_P(ProvenReadOn, AByteThatNeverSettlesFailsAtItsAddress) {
  if (Lite()) GTEST_SKIP() << kLiteSync;
  board.Faults().flakyPpm = 1000000;
  EXPECT_THROW(SettleByte(*driver, 0x40010, {0x11, 0x22}), ESilentAbort);
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_TRUE(Contains(messages.Last().text, "Reads of flash address 0x040010 never agreed")) << messages.Last().text;
}

// A stuck data line: the bytes read are a plausible image but for one bit;
// the read fails naming it before anyone relies on them.
TEST_P(ProvenReadOn, AStuckLineFailsTheRead) {
  // Every line stuck at either level changes the Orvik Pro's device code, so
  // its board check finds it first.
  if (GetParam().kind == TBoardKind::OrvikPro) GTEST_SKIP() << "no stuck line passes the Orvik Pro's board check";
  board.Faults().stuckLine = 4;  // data bits 1 and 5, both 0 in the Aldra device code
  board.Faults().stuckLevel = 0;
  std::vector<uint8_t> bytes;
  EXPECT_THROW(ProvenRead(*driver, 0x40000, 0x40000, bytes, {}), ESilentAbort);
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_TRUE(Contains(messages.Last().text, "Data bit 1 read only as 0 from 0x040000 to 0x07FFFF"))
      << messages.Last().text;
}

// A chip that never leaves busy: each kind of wait gives up at twice its
// datasheet maximum on the port clock, which runs a second per access here,
// resets the chip and names the operation and the address.
TEST_P(ProvenReadOn, AStuckChipFailsInBoundedTime) {
  const bool lite = GetParam().kind == TBoardKind::AldraLite;
  const bool orvik = GetParam().kind == TBoardKind::OrvikPro;
  board.Faults().stuckBusy = true;
  board.Timing().accessMicros = 1000000;
  struct Case {
    const char* name;
    std::function<void()> run;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"program", [&] { driver->ProgramByte(0x40123, 0x00); },
       "The chip stayed busy with a byte program at flash address 0x040123 for more than 600 us"},
      {"chip erase", [&] { driver->EraseRange(0, static_cast<uint32_t>(driver->FlashSize())); },
       std::string("The chip stayed busy with a chip erase at flash address 0x000000 for more than ") +
           (orvik ? "512 s" : "256 s")},
  };
  // The fault lifted for a moment: the stuck operation ends at the next
  // read, and the chip is told to read again.
  auto unstick = [&] {
    board.Faults().stuckBusy = false;
    driver->Open();
    driver->ReadByte(0);
    driver->ReadByte(0);
    driver->WriteByte(0, 0xF0);
    board.Faults().stuckBusy = true;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.Clear();
    unstick();
    const uint64_t start = PortNowMicroseconds();
    EXPECT_THROW(c.run(), ESilentAbort);
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_TRUE(Contains(messages.Last().text, c.says)) << messages.Last().text;
    // Gave up soon after the limit: some polls of a second each, after the
    // board check (its preamble and identification, about 700 accesses on
    // the Aldra Lite).
    EXPECT_LT(PortNowMicroseconds() - start, 3000u * 1000000u);
  }
  if (!lite) {
    messages.Clear();
    unstick();
    EXPECT_THROW(driver->EraseRange(0x40000, 0x10000), ESilentAbort);
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_TRUE(Contains(messages.Last().text,
                         "The chip stayed busy with a sector erase at flash address 0x040000 for more than 16 s"))
        << messages.Last().text;
  }
}

}  // namespace
