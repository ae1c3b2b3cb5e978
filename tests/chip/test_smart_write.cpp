// SPDX-License-Identifier: GPL-3.0-or-later
// The write that skips what is already right, run by the real drivers
// against the virtual boards: what it erases, what it programs, that it never
// asks a 0 bit to become 1 (the chip would report a failed program), that a
// failure is named at its first byte, and that the boards count no framing
// error.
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
#include "chip/uFramingProof.h"
#include "chip/uOrvikPro.h"
#include "chip/uSmartWrite.h"
#include "flasher_test_util.h"
#include "sim/uVirtualBoard.h"

using namespace aldrabm;
using namespace aldrabm::test;

namespace {

constexpr uint32_t kSector = 0x10000;

class SmartWriteOn : public DriverOnBoard<TBoardDriver> {
 protected:
  void SetUp() override {
    DriverOnBoard::SetUp();
    // Busy times kept short: the tests count operations, not polls.
    board.Timing() = TSimTiming{2, 4, 8, 16};
  }
  bool Sectors() const { return GetParam().kind != TBoardKind::AldraLite; }
  // The range a write works on: bank 2 (four sectors) where sectors can be
  // erased, the whole flash on the Lite.
  uint32_t Address() const { return Sectors() ? 0x40000 : 0; }
  uint32_t Count() const { return Sectors() ? 0x40000 : 0x100000; }

  // Reads the range, then writes it, as the command line does.
  TSmartWriteCounts Write(const std::vector<uint8_t>& wanted) {
    driver->CheckDetected();
    std::vector<uint8_t> current;
    ReadRange(*driver, Address(), Count(), current);
    EXPECT_TRUE(std::equal(current.begin(), current.end(), board.Flash().begin() + Address()));
    board.ResetCounters();
    return SmartWrite(*driver, wanted.data(), current.data(), Address(), Count());
  }
  // The Lite writes its whole chip; its images are blank past `from`, which
  // keeps each test at a few seconds and proves blank bytes by reading.
  void BlankLiteFrom(std::vector<uint8_t>& bytes, size_t from) {
    if (!Sectors()) std::fill(bytes.begin() + static_cast<long>(from), bytes.end(), 0xFF);
  }
  bool Holds(const std::vector<uint8_t>& wanted) { return DriverOnBoard::Holds(wanted, Address()); }
};

INSTANTIATE_TEST_SUITE_P(Boards, SmartWriteOn, ::testing::ValuesIn(kBoardDrivers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST_P(SmartWriteOn, RandomDataOnABlankChipProgramsWithoutAnErase) {
  std::vector<uint8_t> wanted = RandomBytes(Count(), 1);
  BlankLiteFrom(wanted, 0x8000);
  const TSmartWriteCounts c = Write(wanted);
  const auto ff = static_cast<uint32_t>(std::count(wanted.begin(), wanted.end(), 0xFF));
  EXPECT_EQ(c.unitsErased, 0u);
  EXPECT_EQ(c.programmed, Count() - ff) << "a blank byte that must stay 0xFF is already right";
  EXPECT_EQ(c.unchanged, ff);
  EXPECT_EQ(board.Programs(), Count() - ff);
  EXPECT_EQ(board.SectorErases() + board.ChipErases(), 0u);
  EXPECT_EQ(board.FailedPrograms(), 0u);
  EXPECT_TRUE(Holds(wanted));
  VerifyRange(*driver, wanted.data(), Address(), Count());
  EXPECT_TRUE(messages.Messages().empty());
}

TEST_P(SmartWriteOn, ErasesOnlyWhereABitMustGoBackToOne) {
  // The chip holds an image; the file differs in three ways: in the first
  // sector only by cleared bits, in the second by one bit that must go back
  // to 1, the rest not at all.
  std::vector<uint8_t> old = RandomBytes(board.FlashSize(), 2);
  BlankLiteFrom(old, 0x14400);
  for (uint32_t i = 0; i < 0x100; ++i) old[Address() + kSector + i] = 0xFF;  // blank bytes after the erase
  old[Address() + 0x10] = 0xF5;
  old[Address() + 0x20] = 0x5F;
  const uint32_t zero = Address() + kSector + 0x4321;
  old[zero] = 0x00;
  board.Flash() = old;
  std::vector<uint8_t> wanted(old.begin() + Address(), old.begin() + Address() + Count());
  wanted[0x10] = 0x05;             // bits cleared
  wanted[0x20] = 0x50;             // bits cleared
  wanted[zero - Address()] = 0x01;  // a 0 that must become 1

  const TSmartWriteCounts c = Write(wanted);
  EXPECT_TRUE(Holds(wanted));
  EXPECT_EQ(board.FailedPrograms(), 0u) << "a program asked a 0 bit to become 1";
  if (Sectors()) {
    EXPECT_EQ(c.units, 4u);
    EXPECT_EQ(c.unitsErased, 1u);
    EXPECT_EQ(board.SectorErases(), 1u);
    // Sector 1: the two changed bytes; sector 2: everything but its blank bytes.
    const auto ffInSector2 = static_cast<uint32_t>(
        std::count(wanted.begin() + kSector, wanted.begin() + 2 * kSector, 0xFF));
    EXPECT_EQ(c.programmed, 2u + kSector - ffInSector2);
    EXPECT_EQ(c.provenBlank, ffInSector2);
    // The other banks are as they were.
    EXPECT_TRUE(std::equal(old.begin(), old.begin() + Address(), board.Flash().begin()));
    EXPECT_TRUE(std::equal(old.begin() + Address() + Count(), old.end(), board.Flash().begin() + Address() + Count()));
  } else {
    EXPECT_EQ(c.unitsErased, 1u);
    EXPECT_EQ(board.ChipErases(), 1u);
  }
  EXPECT_EQ(observer.statuses.front(), Format("Reading %0.0nKB at 0x%0.6x...", {Count() / 1024.0, Address()}));
  EXPECT_NE(std::find(observer.statuses.begin(), observer.statuses.end(), "Erasing..."), observer.statuses.end());
  EXPECT_EQ(observer.statuses.back(), Format("Programming %0.0nKB at 0x%0.6x...", {Count() / 1024.0, Address()}));
}

TEST_P(SmartWriteOn, WhatTheBoardHoldsAlreadyIsOnlyRead) {
  const std::vector<uint8_t> old = RandomBytes(board.FlashSize(), 3);
  board.Flash() = old;
  const std::vector<uint8_t> wanted(old.begin() + Address(), old.begin() + Address() + Count());
  const TSmartWriteCounts c = Write(wanted);
  EXPECT_FALSE(c.Changed());
  EXPECT_EQ(c.unchanged, Count());
  EXPECT_EQ(board.ChipWrites(), 0u) << "nothing reaches the chip after the read";
  EXPECT_EQ(board.Accesses(), 0u);
}

TEST_P(SmartWriteOn, AProtectedSectorIsReportedAtItsFirstByteThatCannotBeMadeRight) {
  // Sector 5 on the Pro boards, sector 1 on the Lite: the erase ends as if it
  // had worked; the first byte that differs is named, whether the file wants
  // it blank (proven by reading) or programmed (read back).
  const uint32_t sector = Sectors() ? 0x50000 : 0x10000;
  std::vector<uint8_t> old = RandomBytes(board.FlashSize(), 4);
  board.Flash() = old;
  board.Faults().protectedSectors = 1u << (sector / kSector);
  for (uint8_t first : {uint8_t{0xFF}, uint8_t{0x00}}) {
    std::vector<uint8_t> wanted = RandomBytes(Count(), 5);
    if (!Sectors()) std::fill(wanted.begin(), wanted.begin() + sector, 0xFF);
    const uint32_t at = sector + 0x100;
    for (uint32_t i = sector; i < at; ++i) wanted[i - Address()] = old[i];  // already right up to there
    wanted[at - Address()] = first == 0xFF ? 0xFF : static_cast<uint8_t>(~old[at] & 0x7F);
    if (wanted[at - Address()] == old[at]) wanted[at - Address()] ^= 0x01;
    board.Flash() = old;
    messages.Clear();
    EXPECT_THROW(Write(wanted), ESilentAbort);
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Last().text, Format("Error at flash address 0x%0.6x\r\n\r\nRead [%0.2x], Expecting [%0.2x]",
                                           {at, old[at], wanted[at - Address()]}));
    EXPECT_EQ(board.FailedPrograms(), 0u);
  }
}

// When the caller verifies the whole range right after, the bytes an erase
// left blank are not read twice: the write skips their reads, and the verify
// still names a blank byte that an erase did not make blank.
TEST_P(SmartWriteOn, EveryBlankIsReadByTheWriteItself) {
  const uint32_t sector = Sectors() ? 0x50000 : 0x10000;
  std::vector<uint8_t> old = RandomBytes(board.FlashSize(), 8);
  old[sector] = 0x42;
  std::vector<uint8_t> wanted(Count(), 0xFF);
  wanted[0] = 0x00;  // one byte to program; the rest must end blank
  board.Flash() = old;
  driver->CheckDetected();
  std::vector<uint8_t> current(old.begin() + Address(), old.begin() + Address() + Count());
  board.ResetCounters();
  const TSmartWriteCounts c = SmartWrite(*driver, wanted.data(), current.data(), Address(), Count());
  EXPECT_EQ(c.provenBlank, Count() - 1);
  EXPECT_GE(board.ChipReads(), uint64_t{Count()} - 1);
  EXPECT_TRUE(Holds(wanted));
  // A protected sector keeps its bytes: the write itself names the first of
  // them, and claims nothing.
  board.Flash() = old;
  board.Faults().protectedSectors = 1u << (sector / kSector);
  driver->CheckDetected();
  EXPECT_THROW(SmartWrite(*driver, wanted.data(), current.data(), Address(), Count()), ESilentAbort);
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Last().text,
            Format("Error at flash address 0x%0.6x\r\n\r\nRead [%0.2x], Expecting [FF]", {sector, old[sector]}));
}

TEST_P(SmartWriteOn, ARangeTheBoardCannotEraseAloneIsRefusedBeforeAnythingChanges) {
  const std::vector<uint8_t> old = RandomBytes(board.FlashSize(), 6);
  board.Flash() = old;
  // A range that ends inside a sector (Pro) or is not the whole chip (Lite),
  // where a bit must go back to 1.
  const uint32_t address = Sectors() ? 0x40000 : 0x80000;
  const uint32_t count = Sectors() ? 0x8100 : 0x80000;
  std::vector<uint8_t> current(old.begin() + address, old.begin() + address + count);
  std::vector<uint8_t> wanted(count, 0xFF);
  driver->CheckDetected();
  board.ResetCounters();
  EXPECT_THROW(SmartWrite(*driver, wanted.data(), current.data(), address, count), EAldraError);
  EXPECT_EQ(board.Accesses(), 0u);
  EXPECT_TRUE(board.Flash() == old);
}

TEST_P(SmartWriteOn, TheVerifyNamesTheFirstByteThatDiffers) {
  const std::vector<uint8_t> wanted = RandomBytes(Count(), 7);
  std::copy(wanted.begin(), wanted.end(), board.Flash().begin() + Address());
  const uint32_t at = Address() + 0x2345;
  board.Flash()[at] ^= 0x5A;
  driver->CheckDetected();
  EXPECT_THROW(VerifyRange(*driver, wanted.data(), Address(), Count()), ESilentAbort);
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Last().text, Format("Error at flash address 0x%0.6x\r\n\r\nRead [%0.2x], Expecting [%0.2x]",
                                         {at, board.Flash()[at], wanted[at - Address()]}));
  EXPECT_EQ(observer.statuses.back(), Format("Verifying %0.0nKB at 0x%0.6x...", {Count() / 1024.0, Address()}));
}

TEST_P(SmartWriteOn, AChipThatReportsAFailedProgramIsResetAndNamed) {
  std::vector<uint8_t> wanted(Count(), 0xFF);
  const uint32_t at = Address() + 0x1234;
  wanted[at - Address()] = 0x5A;
  wanted[at - Address() + 1] = 0xA5;
  board.Faults().failAddress = at;
  EXPECT_THROW(Write(wanted), ESilentAbort);
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Last().text,
            ChipFailureText(at));
  EXPECT_EQ(messages.Last().kind, mkError);
  EXPECT_FALSE(board.ChipFailed()) << "the chip was left waiting for the reset command";
  EXPECT_EQ(board.Programs(), 1u) << "nothing is programmed after the failure";
}

// A write of the whole chip that must erase every sector erases the chip
// once (the datasheets' chip erase is shorter than its sectors one by one);
// one sector that needs none keeps the erase by sectors.
TEST(SmartWriteWholeChip, EverySectorToEraseIsOneChipErase) {
  for (const bool allSectors : {true, false}) {
    SCOPED_TRACE(allSectors ? "every sector" : "all but one");
    TVirtualBoard board(TBoardKind::OrvikPro);
    TPortScope scope(&board);
    TOrvikProFlasher driver;
    TRecordingObserver observer;
    driver.SetObserver(&observer);
    std::vector<uint8_t> old(board.FlashSize(), 0xFF);
    for (uint32_t s = allSectors ? 0 : 1; s < 32; ++s) old[s * kSector + 7] = 0x00;  // must go back to 0xFF
    board.Flash() = old;
    const std::vector<uint8_t> wanted(board.FlashSize(), 0xFF);
    driver.CheckDetected();
    const TSmartWriteCounts c = SmartWrite(driver, wanted.data(), old.data(), 0, board.FlashSize());
    EXPECT_EQ(c.unitsErased, allSectors ? 32u : 31u);
    EXPECT_EQ(board.ChipErases(), allSectors ? 1u : 0u);
    EXPECT_EQ(board.SectorErases(), allSectors ? 0u : 31u);
    EXPECT_EQ(observer.StepTotal(), int64_t{c.unitsErased} * kSector + board.FlashSize());
    EXPECT_EQ(board.Flash(), wanted);
    EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();
  }
}

// The point where a backup is kept: after the plan, before the first erase or
// program, with exactly the sectors the write changes.
TEST_P(SmartWriteOn, BeforeChangeSeesTheChangingSectorsBeforeTheBoardIsTouched) {
  std::vector<uint8_t> old = RandomBytes(board.FlashSize(), 5);
  BlankLiteFrom(old, 0x24000);
  board.Flash() = old;
  old[Address() + kSector + 0x100] = 0x00;
  old[Address() + 3 * kSector + 0x200] = 0xFF;
  board.Flash() = old;
  std::vector<uint8_t> wanted(old.begin() + Address(), old.begin() + Address() + Count());
  wanted[kSector + 0x100] = 0x01;      // sector 1 of the range: a 0 back to 1, an erase
  wanted[3 * kSector + 0x200] = 0x0F;  // sector 3: a program
  driver->CheckDetected();
  std::vector<uint8_t> current;
  ReadRange(*driver, Address(), Count(), current);
  board.ResetCounters();
  std::vector<TFlashSpan> seen;
  uint64_t changesBefore = ~0ull;
  SmartWrite(*driver, wanted.data(), current.data(), Address(), Count(), [&](const std::vector<TFlashSpan>& spans) {
    seen = spans;
    changesBefore = board.Programs() + board.SectorErases() + board.ChipErases();
  });
  EXPECT_EQ(changesBefore, 0u);
  EXPECT_TRUE(Holds(wanted));
  std::vector<uint32_t> starts;
  for (const TFlashSpan& s : seen) {
    starts.push_back(s.address);
    EXPECT_EQ(s.count, kSector);
  }
  if (Sectors()) {
    EXPECT_EQ(starts, (std::vector<uint32_t>{Address() + kSector, Address() + 3 * kSector}));
  } else {
    // The whole chip is erased: every sector changes.
    EXPECT_EQ(starts.size(), 16u);
  }
}

TEST_P(SmartWriteOn, ARefusalBeforeChangeLeavesTheBoardAsItWas) {
  std::vector<uint8_t> old = RandomBytes(board.FlashSize(), 6);
  BlankLiteFrom(old, 0x8000);
  board.Flash() = old;
  std::vector<uint8_t> wanted = RandomBytes(Count(), 7);
  BlankLiteFrom(wanted, 0x8000);
  driver->CheckDetected();
  std::vector<uint8_t> current;
  ReadRange(*driver, Address(), Count(), current);
  board.ResetCounters();
  EXPECT_THROW(SmartWrite(*driver, wanted.data(), current.data(), Address(), Count(),
                          [](const std::vector<TFlashSpan>&) { throw EAldraError("no backup"); }),
               EAldraError);
  EXPECT_EQ(board.Programs() + board.SectorErases() + board.ChipErases(), 0u);
  EXPECT_EQ(board.Flash(), old);
}

TEST_P(SmartWriteOn, BytesCorrectedBeforeChangeAreWhatThePlanUses) {
  // The first read saw a byte wrongly (a flaky cable); the check before the
  // change read it right. The write must go by the right one: here the board
  // already holds the file there, so nothing is erased.
  std::vector<uint8_t> old = RandomBytes(board.FlashSize(), 8);
  BlankLiteFrom(old, 0x8000);
  board.Flash() = old;
  std::vector<uint8_t> wanted(old.begin() + Address(), old.begin() + Address() + Count());
  driver->CheckDetected();
  std::vector<uint8_t> current;
  ReadRange(*driver, Address(), Count(), current);
  current[0x42] = static_cast<uint8_t>(~current[0x42]);  // as if misread
  board.ResetCounters();
  bool called = false;
  const TSmartWriteCounts c =
      SmartWrite(*driver, wanted.data(), current.data(), Address(), Count(), [&](const std::vector<TFlashSpan>&) {
        called = true;
        current[0x42] = wanted[0x42];
      });
  EXPECT_TRUE(called);
  EXPECT_FALSE(c.Changed());
  EXPECT_EQ(board.Programs() + board.SectorErases() + board.ChipErases(), 0u);
}

TEST_P(SmartWriteOn, AWriteThatChangesNothingNeverCallsBeforeChange) {
  std::vector<uint8_t> old = RandomBytes(board.FlashSize(), 9);
  BlankLiteFrom(old, 0x8000);
  board.Flash() = old;
  std::vector<uint8_t> wanted(old.begin() + Address(), old.begin() + Address() + Count());
  driver->CheckDetected();
  std::vector<uint8_t> current;
  ReadRange(*driver, Address(), Count(), current);
  bool called = false;
  SmartWrite(*driver, wanted.data(), current.data(), Address(), Count(),
             [&](const std::vector<TFlashSpan>&) { called = true; });
  EXPECT_FALSE(called);
}

// Every cycle of the smart write is well framed on every board, in either
// framing and on either chip revision, and the board ends holding the file.
TEST_P(SmartWriteOn, EveryCycleIsWellFramedInEitherFramingAndOnEitherRevision) {
  for (const bool bypass : {false, true}) {
    for (const TFraming framing : {TFraming::Described, TFraming::Fast}) {
      SCOPED_TRACE(std::string(bypass ? "unlock bypass chip, " : "standard chip, ") + FramingName(framing));
      board.SetUnlockBypass(bypass);
      // A new driver: what the session learnt of unlock bypass starts afresh.
      driver = GetParam().make();
      driver->SetObserver(&observer);
      board.Flash() = RandomBytes(board.FlashSize(), 20);
      std::vector<uint8_t> wanted = RandomBytes(Count(), 21);
      BlankLiteFrom(wanted, 0x8000);
      driver->SetFraming(framing);
      const TSmartWriteCounts c = Write(wanted);
      EXPECT_GT(c.programmed, 0u);
      EXPECT_TRUE(Holds(wanted));
      EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();
      EXPECT_EQ(board.FailedPrograms(), 0u);
      EXPECT_EQ(driver->UnlockBypass(), bypass ? TUnlockBypass::Present : TUnlockBypass::Absent);
      EXPECT_TRUE(messages.Messages().empty());
    }
  }
}

// A blank board proves nothing by reading. The write proves the fast framing
// on the proof's sample, programmed first and read back in the described
// framing, and writes the rest in it. A board that does not follow the fast
// framing stays described, and its write is just as right.
TEST_P(SmartWriteOn, ABlankBoardProvesTheFastFramingOnTheBytesWrittenFirst) {
  for (const bool follows : {true, false}) {
    SCOPED_TRACE(follows ? "a board that follows the fast framing" : "a board that does not");
    board.Faults() = TSimFaults{};
    if (!follows) {
      if (Sectors())
        board.Faults().noFastLatch = true;
      else
        board.Faults().threeWriteClock = true;
      faultInjected = true;  // the Lite's misframed proof cycles count as framing errors
    }
    board.Flash().assign(board.FlashSize(), 0xFF);
    driver = GetParam().make();
    driver->SetObserver(&observer);
    driver->CheckDetected();
    EXPECT_EQ(DecideFraming(*driver, TFramingChoice::Auto, Address(), Count()).framing, TFraming::Described);
    // A Pro board that shifts its latches still reads the device code right
    // (its address bits 1-0 are the low byte's), so only the write can show
    // it; the Lite's misframed clocks spoil the device code at once.
    EXPECT_EQ(driver->FramingProvableByWrite(), follows || Sectors());
    std::vector<uint8_t> wanted = RandomBytes(Count(), 30);
    BlankLiteFrom(wanted, 0x20000);
    const uint64_t proofErrors = ProofFramingErrors();
    const TSmartWriteCounts c = Write(wanted);
    EXPECT_EQ(c.framingProvenByWrite, follows);
    EXPECT_EQ(driver->Framing(), follows ? TFraming::Fast : TFraming::Described);
    EXPECT_TRUE(Holds(wanted));
    EXPECT_EQ(board.FramingErrors(), ProofFramingErrors() - proofErrors)
        << "a framing error outside the proof: " << board.LastFramingError();
    EXPECT_TRUE(messages.Messages().empty());
  }
}

// A program that never ends is a time-out that names its byte, the chip is
// told to reset, and nothing after it is programmed.
TEST_P(SmartWriteOn, AProgramThatNeverEndsIsATimeOutNamingItsByte) {
  std::vector<uint8_t> old = RandomBytes(board.FlashSize(), 40);
  const uint32_t at = Address() + 0x100;
  old[at] = 0xF0;
  board.Flash() = old;
  std::vector<uint8_t> wanted(old.begin() + Address(), old.begin() + Address() + Count());
  wanted[at - Address()] = 0x30;  // clears bits only: no erase
  driver->CheckDetected();
  std::vector<uint8_t> current;
  ReadRange(*driver, Address(), Count(), current);
  board.Faults().stuckBusy = true;
  EXPECT_THROW(SmartWrite(*driver, wanted.data(), current.data(), Address(), Count()), ESilentAbort);
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Last().text.rfind(Format("The chip stayed busy with a byte program at flash address 0x%0.6x",
                                              {at}),
                                       0),
            0u)
      << messages.Last().text;
  EXPECT_EQ(board.Programs(), 1u);
}
