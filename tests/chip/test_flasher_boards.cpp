// SPDX-License-Identifier: GPL-3.0-or-later
// Whole operations of the three drivers against the virtual boards, and the
// faults a board can show. Every test runs over the table of boards; a board
// without an injected fault must count no framing error.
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
#include "chip/uFlasher.h"
#include "chip/uOrvikPro.h"
#include "flasher_test_util.h"
#include "sim/uVirtualBoard.h"
#include "tests/support/port_tap.h"

using namespace aldrabm;
using namespace aldrabm::test;

namespace {

struct TBoardCase {
  const char* name;
  TBoardKind kind;
  std::function<std::unique_ptr<TAldraFlasher>()> make;
  uint32_t flashSize;
  const char* notDetected;
  // What the driver shows when no board answers: floating lines give the Pro
  // boards the code 0xFFFF, and the LPC board the sync nibble 1111.
  const char* noBoard;
  TMessageKind noBoardKind;
  TMessageButtons noBoardButtons;
};

const TBoardCase kBoards[] = {
    {"OrvikPro", TBoardKind::OrvikPro, [] { return std::make_unique<TOrvikProFlasher>(); }, 0x200000,
     "Orvik not detected.", "Orvik not detected.", mkError, mbsCancel},
    {"AldraPro", TBoardKind::AldraPro, [] { return std::make_unique<TAldraProFlasher>(); }, 0x100000,
     "Aldra Pro not detected.", "Aldra Pro not detected.", mkError, mbsCancel},
    {"AldraLite", TBoardKind::AldraLite, [] { return std::make_unique<TAldraLiteFlasher>(); }, 0x100000,
     "Aldra Lite not detected.", "Error: SYNC=0x0F\r\nThis is usually caused by a bad parallel cable.", mkWarning, mbsOK},
};

class OnBoard : public DriverOnBoard<TBoardCase> {
 protected:

  bool SectorErase() const { return GetParam().kind != TBoardKind::AldraLite; }
  uint32_t Size() const { return GetParam().flashSize; }

  // Programs data at address the way the main window does: a board without
  // sector erase has the whole chip erased first.
  void Program(const std::vector<uint8_t>& data, uint32_t address) {
    if (!driver->SupportsSectorErase()) driver->EraseRange(0, Size());
    driver->ProgramBlock(data.data(), data.size(), address, static_cast<uint32_t>(data.size()));
  }

  // Expects the silent abort after exactly one box.
  template <class F>
  void ExpectBox(F&& operation, const std::string& text, TMessageKind kind, TMessageButtons buttons) {
    messages.Clear();
    EXPECT_THROW(operation(), ESilentAbort);
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Last().text, text);
    EXPECT_EQ(messages.Last().kind, kind);
    EXPECT_EQ(messages.Last().buttons, buttons);
  }
  // The board answered with another device code.
  template <class F>
  void ExpectNotDetected(F&& operation) {
    ExpectBox(operation, GetParam().notDetected, mkError, mbsCancel);
  }
  // Nothing answered at all.
  template <class F>
  void ExpectNoBoard(F&& operation) {
    ExpectBox(operation, GetParam().noBoard, GetParam().noBoardKind, GetParam().noBoardButtons);
  }
};

INSTANTIATE_TEST_SUITE_P(Boards, OnBoard, ::testing::ValuesIn(kBoards),
                         [](const auto& info) { return std::string(info.param.name); });

bool AllSteps256(const std::vector<int32_t>& steps) {
  return std::all_of(steps.begin(), steps.end(), [](int32_t s) { return s == 256; });
}

}  // namespace

// ---------------------------------------------------------------------------
// Whole operations

TEST_P(OnBoard, ReadDeviceCodeAndCheckDetected) {
  EXPECT_EQ(driver->ReadDeviceCode(), driver->ExpectedDeviceCode());
  EXPECT_EQ(driver->ReadDeviceCode(), BoardDeviceCode(GetParam().kind));
  driver->CheckDetected();
  EXPECT_TRUE(messages.Messages().empty());
  EXPECT_FALSE(board.ChipInIdMode());
}

TEST_P(OnBoard, ReadProtectionMaskOfSector30000) {
  board.Faults().protectedSectors = 1u << 3;
  EXPECT_EQ(driver->ReadProtectionMask(), 0x08);
  EXPECT_FALSE(board.ChipInIdMode());
}

TEST_P(OnBoard, ReadsTheFullFlash) {
  board.Flash() = RandomBytes(Size(), 7);
  TMemoryStream stream;
  stream.Write("old", 3);
  driver->ReadToStream(stream, 0, Size());
  EXPECT_EQ(stream.Bytes(), board.Flash());
  EXPECT_EQ(stream.Position(), Size());
  EXPECT_EQ(observer.events, (std::vector<std::string>{"SetPosition 0", "SetMax " + std::to_string(Size())}));
  EXPECT_EQ(observer.statuses, std::vector<std::string>{"Reading flash memory..."});
  EXPECT_EQ(observer.steps.size(), Size() / 256);
  EXPECT_TRUE(AllSteps256(observer.steps));
  EXPECT_EQ(observer.abortChecks, Size() / 256);
}

TEST_P(OnBoard, ReadOfNothingStillChecksTheBoard) {
  TMemoryStream stream;
  stream.Write("old", 3);
  driver->ReadToStream(stream, 0, 0);
  EXPECT_EQ(stream.Size(), 0u);
  EXPECT_EQ(observer.max, 0);
  EXPECT_GT(board.Accesses(), 0u);
  board.Faults().idCode = 0x1234;
  faultInjected = true;
  ExpectNotDetected([&] { driver->ReadToStream(stream, 0, 0); });
}

// The whole flash, programmed over old contents, then read back through the
// driver by the verify. A byte program's 7 us have passed by the first poll,
// as on a real port: a whole Aldra Lite is still some 250 million port
// accesses, and the sanitizer build runs this test too.
TEST_P(OnBoard, ProgramsAFullRandomImageAndVerifiesIt) {
  board.Flash() = RandomBytes(Size(), 3);
  const std::vector<uint8_t> image = RandomBytes(Size(), 11);
  Program(image, 0);
  EXPECT_EQ(board.Flash(), image);
  EXPECT_EQ(board.ChipErases(), 1u);
  EXPECT_EQ(board.SectorErases(), 0u);
  EXPECT_EQ(board.Programs(), Size());  // every byte, 0xFF included
  // Erase and program each advance by the whole size.
  EXPECT_EQ(observer.StepTotal(), 2 * int64_t{Size()});
  const std::string kilobytes = Size() == 0x200000 ? "2,048KB" : "1,024KB";
  EXPECT_EQ(observer.statuses, (std::vector<std::string>{"Erasing...", "Flashing " + kilobytes + " at 0x000000..."}));

  observer = TRecordingObserver();
  const uint64_t readsBefore = board.ChipReads();
  driver->VerifyBlock(image.data(), image.size(), 0, Size());
  EXPECT_TRUE(messages.Messages().empty());
  EXPECT_GE(board.ChipReads() - readsBefore, uint64_t{Size()});
  EXPECT_EQ(observer.statuses, std::vector<std::string>{"Verifying " + kilobytes + " at 0x000000..."});
  EXPECT_EQ(observer.steps.size(), Size() / 256);
  EXPECT_TRUE(AllSteps256(observer.steps));
  EXPECT_EQ(observer.StepTotal(), int64_t{Size()});
}

TEST_P(OnBoard, ProgramsOneBankWithProgressInSteps) {
  // A 256 KB bank at 0x40000 on the Pro boards; the Aldra Lite, which is always
  // erased and programmed whole, gets a shorter block at 0 (its whole flash is
  // programmed in the test above).
  const std::vector<uint8_t> bank = RandomBytes(SectorErase() ? 0x40000 : 0x10000, 5);
  const uint32_t address = SectorErase() ? 0x40000 : 0;
  Program(bank, address);
  EXPECT_TRUE(std::equal(bank.begin(), bank.end(), board.Flash().begin() + address));
  std::vector<int32_t> programSteps(observer.steps.end() - static_cast<long>(bank.size() / 256), observer.steps.end());
  EXPECT_TRUE(AllSteps256(programSteps));
  EXPECT_EQ(observer.StepTotal(), int64_t{SectorErase() ? 2 * 0x40000 : Size() + 0x10000});
  if (SectorErase()) {
    EXPECT_EQ(board.SectorErases(), 4u);
    EXPECT_EQ(observer.statuses.back(), "Flashing 256KB at 0x040000...");
  }
}

TEST_P(OnBoard, ProgramBlockStopsAtCountEvenWithMoreData) {
  std::vector<uint8_t> data = RandomBytes(0x20000, 9);
  if (!SectorErase()) driver->EraseRange(0, Size());
  observer = TRecordingObserver();
  driver->ProgramBlock(data.data(), data.size(), 0, 0x10000);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 0x10000, board.Flash().begin()));
  EXPECT_TRUE(std::all_of(board.Flash().begin() + 0x10000, board.Flash().end(), [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(board.Programs(), 0x10000u);
}

TEST_P(OnBoard, VerifyReportsTheFirstDifferenceWithItsMessage) {
  const std::vector<uint8_t> image = RandomBytes(Size(), 13);
  board.Flash() = image;
  const uint32_t bad = 0x0C0000;
  board.Flash()[bad] = 0xFF;
  std::vector<uint8_t> expected = image;
  expected[bad] = 0x12;
  EXPECT_THROW(driver->VerifyBlock(expected.data(), expected.size(), 0, Size()), ESilentAbort);
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Last().text, "Error at flash address 0x0C0000\r\n\r\nRead [FF], Expecting [12]");
  EXPECT_EQ(messages.Last().kind, mkError);
  EXPECT_EQ(messages.Last().buttons, mbsCancel);
  EXPECT_EQ(messages.broughtToFront, 1);
  // The whole range is read before a difference counts: only over the range
  // can a stuck line be told from it.
  EXPECT_EQ(observer.StepTotal(), int64_t{Size()});
  // Every byte once, two more reads of the bad one that agree (it is no
  // flipped line), then the identification that confirms the board still
  // answers before the difference is reported.
  EXPECT_EQ(board.ChipReads(), Size() + 2 + kChipReadsOfADeviceCode);
}

TEST_P(OnBoard, EraseOfTheWholeChipStepsHalfBeforeAndHalfAfter) {
  board.Flash() = RandomBytes(Size(), 17);
  std::vector<uint64_t> erasesAtStep;
  struct TStepWatch : TRecordingObserver {
    std::function<void()> onStep;
    void StepBy(int32_t delta) override {
      TRecordingObserver::StepBy(delta);
      onStep();
    }
  } watch;
  watch.onStep = [&] { erasesAtStep.push_back(board.ChipErases()); };
  driver->SetObserver(&watch);
  driver->EraseRange(0, Size());
  EXPECT_EQ(watch.steps, (std::vector<int32_t>{int32_t(Size() / 2), int32_t(Size() / 2)}));
  EXPECT_EQ(erasesAtStep, (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(watch.statuses, std::vector<std::string>{"Erasing..."});
  EXPECT_FALSE(board.ChipBusy());
  EXPECT_TRUE(std::all_of(board.Flash().begin(), board.Flash().end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_P(OnBoard, SectorEraseRanges) {
  const std::vector<uint8_t> before = RandomBytes(Size(), 19);
  board.Flash() = before;
  driver->EraseRange(0x40000, 0x40000);
  if (SectorErase()) {
    EXPECT_EQ(board.SectorErases(), 4u);
    EXPECT_EQ(observer.steps, (std::vector<int32_t>{0x10000, 0x10000, 0x10000, 0x10000}));
    for (uint32_t a = 0; a < Size(); ++a) {
      const uint8_t want = (a >= 0x40000 && a < 0x80000) ? 0xFF : before[a];
      ASSERT_EQ(board.Flash()[a], want) << std::hex << a;
    }
    observer = TRecordingObserver();
    driver->EraseRange(0x80000, 0x80000);
    EXPECT_EQ(board.SectorErases(), 12u);
    EXPECT_EQ(observer.steps.size(), 8u);
  } else {
    // Away from address 0 the Aldra Lite does nothing at all.
    EXPECT_EQ(board.Accesses(), 0u);
    EXPECT_TRUE(observer.statuses.empty());
    EXPECT_TRUE(observer.steps.empty());
    EXPECT_EQ(board.Flash(), before);
  }
}

TEST_P(OnBoard, EraseFromZeroOfLessThanTheChip) {
  const std::vector<uint8_t> before = RandomBytes(Size(), 23);
  board.Flash() = before;
  driver->EraseRange(0, 0x80000);
  EXPECT_EQ(observer.statuses, std::vector<std::string>{"Erasing..."});
  EXPECT_EQ(board.ChipErases(), 0u);
  if (SectorErase()) {
    EXPECT_EQ(board.SectorErases(), 8u);
    EXPECT_EQ(observer.StepTotal(), 0x80000);
  } else {
    // The Aldra Lite checks the board, resets it, shows its text and erases nothing.
    EXPECT_EQ(board.SectorErases(), 0u);
    EXPECT_GT(board.BoardResets(), 0u);
    EXPECT_TRUE(observer.steps.empty());
    EXPECT_EQ(board.Flash(), before);
  }
}

TEST_P(OnBoard, ProgramOfNothingChecksTheBoardAndErasesNothing) {
  driver->ProgramBlock(nullptr, 0, 0x40000, 0);
  EXPECT_EQ(board.Programs(), 0u);
  EXPECT_EQ(board.SectorErases(), 0u);
  EXPECT_EQ(board.ChipErases(), 0u);
  EXPECT_GT(board.Accesses(), 0u);
  EXPECT_EQ(observer.StepTotal(), 0);
}

// ---------------------------------------------------------------------------
// Faults

TEST_P(OnBoard, NoBoardStopsEveryOperationBeforeItsOwnCycles) {
  faultInjected = true;
  board.Faults().noBoard = true;
  std::vector<uint8_t> data(0x40000, 0x00);
  TMemoryStream stream;
  ExpectNoBoard([&] { driver->CheckDetected(); });
  ExpectNoBoard([&] { driver->ProgramBlock(data.data(), data.size(), 0, 0x40000); });
  ExpectNoBoard([&] { driver->ReadToStream(stream, 0, 0x40000); });
  ExpectNoBoard([&] { driver->EraseRange(0, Size()); });
  EXPECT_TRUE(observer.steps.empty());
  // Only the LPC board's sync check reports to the observer.
  for (const auto& s : observer.statuses) EXPECT_EQ(s, "Error: SYNC=0x0F");
}

// A device code read wrong once (a line that flipped) is read again before
// the board counts as missing, at the start of an operation as at its end;
// one that stays wrong is missing after three identifications that agree.
TEST_P(OnBoard, ADeviceCodeReadWrongOnceIsReadAgainBeforeItCounts) {
  board.ResetCounters();
  driver->ReadDeviceCode();
  const uint64_t one = board.Accesses();
  // The wrong code for the first identification only.
  struct TWrongAtFirst : TPortTap {
    TWrongAtFirst(TVirtualBoard& b, uint64_t accesses) : TPortTap(&b), board(b), left(accesses) {}
    void After() override {
      if (left != 0 && --left == 0) board.Faults().idCode = -1;
    }
    TVirtualBoard& board;
    uint64_t left;
  } tap(board, one);
  const int32_t wrong = GetParam().kind == TBoardKind::OrvikPro ? 0x01AC : 0x01D4;
  board.Faults().idCode = wrong;
  board.ResetCounters();
  {
    TPortScope scope(&tap);
    driver->CheckDetected();
  }
  EXPECT_TRUE(messages.Messages().empty());
  EXPECT_EQ(board.Accesses(), 4 * one) << "the wrong identification, then three that agree";

  board.Faults().idCode = wrong;
  board.ResetCounters();
  ExpectNotDetected([&] { driver->CheckDetected(); });
  EXPECT_EQ(board.Accesses(), 3 * one);
  faultInjected = true;
}

TEST_P(OnBoard, WrongDeviceCodeProgramsAndErasesNothing) {
  faultInjected = true;
  board.Faults().idCode = GetParam().kind == TBoardKind::OrvikPro ? 0x01D5 : 0x01AD;
  std::vector<uint8_t> data(0x40000, 0x00);
  TMemoryStream stream;
  ExpectNotDetected([&] { driver->ProgramBlock(data.data(), data.size(), 0, 0x40000); });
  ExpectNotDetected([&] { driver->EraseRange(0, Size()); });
  ExpectNotDetected([&] { driver->ReadToStream(stream, 0, 0x40000); });
  EXPECT_EQ(board.Programs(), 0u);
  EXPECT_EQ(board.ChipErases() + board.SectorErases(), 0u);
  // Only the identification queries reached the chip: each check reads the
  // wrong code three times before it counts.
  EXPECT_EQ(board.ChipReads(), kChipReadsOfADeviceCode * 3u * 3u);
  EXPECT_TRUE(observer.steps.empty());
  EXPECT_TRUE(observer.statuses.empty());
}

// The user's abort ends a wait before its time limit does (the limit counts
// only past the polls a finished chip needs).
TEST_P(OnBoard, StuckBusyEndsThroughTheAbortBeforeItsLimit) {
  faultInjected = true;
  std::vector<uint8_t> data(0x100, 0x00);
  if (!SectorErase()) driver->EraseRange(0, Size());
  board.Faults().stuckBusy = true;
  observer.abortAt = observer.abortChecks + 10;
  EXPECT_THROW(driver->ProgramBlock(data.data(), data.size(), 0, 0x100), ESilentAbort);
  EXPECT_EQ(observer.abortAt, 0u);  // the abort was asked for and taken
  EXPECT_TRUE(messages.Messages().empty());
}

TEST_P(OnBoard, StuckBusyEraseEndsOnlyThroughTheAbort) {
  faultInjected = true;
  board.Faults().stuckBusy = true;
  observer.abortAt = 3000;
  EXPECT_THROW(driver->EraseRange(0, Size()), ESilentAbort);
  EXPECT_EQ(observer.abortChecks, 3000u);
  EXPECT_EQ(observer.steps, std::vector<int32_t>{int32_t(Size() / 2)});
}

// A board unplugged during a transfer: the LPC framing sees the bad sync at
// once; the Pro framing cannot tell floating lines from data (and polls end as
// soon as the lines stand still), so the board check at the end of every
// operation is what keeps it from ending as a success.
TEST_P(OnBoard, UnpluggedDuringAnOperationNeverReportsSuccess) {
  faultInjected = true;
  const std::vector<uint8_t> image = RandomBytes(0x40000, 29);
  const std::vector<uint8_t> erased(0x40000, 0xFF);  // what floating lines read back as
  TMemoryStream stream;
  struct TUnplugCase {
    const char* name;
    uint64_t after;  // port accesses into the operation
    std::function<void()> operation;
  };
  const TUnplugCase cases[] = {
      {"program", 3'000'000, [&] { driver->ProgramBlock(image.data(), image.size(), 0, 0x40000); }},
      {"read", 1'000'000, [&] { driver->ReadToStream(stream, 0, 0x40000); }},
      {"verify erased", 1'000'000, [&] { driver->VerifyBlock(erased.data(), erased.size(), 0, 0x40000); }},
      {"erase chip", 1'000, [&] { driver->EraseRange(0, Size()); }},
      {"erase sectors", 1'000, [&] { driver->EraseRange(SectorErase() ? 0x40000 : 0, 0x40000); }},
  };
  for (const TUnplugCase& c : cases) {
    SCOPED_TRACE(c.name);
    TVirtualBoard fresh(GetParam().kind);  // an erased board, nothing left busy by the row before
    TPortScope freshScope(&fresh);
    uint64_t after = c.after;
    // The Aldra Lite erases no part of its chip: it only checks the board.
    if (std::string(c.name) == "erase sectors" && !SectorErase()) after = 1;
    fresh.Faults().unplugAfter = fresh.Accesses() + after;
    ExpectNoBoard(c.operation);
    if (std::string(c.name) == "program") {
      EXPECT_NE(std::vector<uint8_t>(fresh.Flash().begin(), fresh.Flash().begin() + 0x40000), image);
    }
  }
}

TEST_P(OnBoard, ProtectedSectorMakesVerifyReportItsFirstDifference) {
  faultInjected = true;
  board.Faults().protectedSectors = 1u << 5;  // 0x50000 - 0x5FFFF
  std::fill(board.Flash().begin() + 0x50000, board.Flash().begin() + 0x60000, 0x00);
  // Two sectors from 0x40000: the second one is protected.
  std::vector<uint8_t> image = RandomBytes(0x20000, 31);
  image[0x10000] = 0x00;  // same as the protected contents: the first difference is later
  image[0x10001] = 0x00;
  image[0x10002] = 0x3C;
  // Programming reads each byte back and stops at the first one the sector
  // kept; a verify afterwards finds the same one.
  EXPECT_THROW(Program(image, 0x40000), ESilentAbort);
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Last().text, "Error at flash address 0x050002\r\n\r\nRead [00], Expecting [3C]");
  EXPECT_THROW(driver->VerifyBlock(image.data(), image.size(), 0x40000, 0x20000), ESilentAbort);
  ASSERT_EQ(messages.Messages().size(), 2u);
  EXPECT_EQ(messages.Last().text, "Error at flash address 0x050002\r\n\r\nRead [00], Expecting [3C]");
}

TEST_P(OnBoard, PortAddressElsewhereFindsNoBoard) {
  faultInjected = true;  // the board sees nothing, and counts nothing
  driver->SetPortAddress(0x278);
  ExpectNoBoard([&] { driver->CheckDetected(); });
  EXPECT_EQ(board.Accesses(), 0u);
}

// ---------------------------------------------------------------------------
// The LPC board's cable

TEST(LiteCable, BadSyncWarnsUnlessQuiet) {
  TVirtualBoard board(TBoardKind::AldraLite);
  TPortScope scope(&board);
  TScriptedMessages messages;
  TRecordingObserver observer;
  TAldraLiteFlasher driver;
  driver.SetObserver(&observer);
  board.Faults().syncNibble = 0x5;

  EXPECT_THROW(driver.CheckDetected(), ESilentAbort);
  EXPECT_EQ(observer.statuses, std::vector<std::string>{"Error: SYNC=0x05"});
  ASSERT_EQ(messages.Messages().size(), 1u);  // the cable warning comes before any code comparison
  EXPECT_EQ(messages.Last().text, "Error: SYNC=0x05\r\nThis is usually caused by a bad parallel cable.");
  EXPECT_EQ(messages.Last().kind, mkWarning);
  EXPECT_EQ(messages.Last().buttons, mbsOK);

  observer.statuses.clear();
  messages.Clear();
  driver.SetQuiet(true);
  driver.ReadDeviceCode();
  EXPECT_TRUE(messages.Messages().empty());
  EXPECT_FALSE(observer.statuses.empty());
  for (const auto& s : observer.statuses) EXPECT_EQ(s, "Error: SYNC=0x05");
}

TEST(LiteCable, NoBoardReadsSync0F) {
  TVirtualBoard board(TBoardKind::AldraLite);
  TPortScope scope(&board);
  TScriptedMessages messages;
  TRecordingObserver observer;
  TAldraLiteFlasher driver;
  driver.SetObserver(&observer);
  board.Faults().noBoard = true;
  EXPECT_THROW(driver.CheckDetected(), ESilentAbort);
  EXPECT_EQ(observer.statuses, std::vector<std::string>{"Error: SYNC=0x0F"});
  EXPECT_EQ(messages.Last().kind, mkWarning);
}
