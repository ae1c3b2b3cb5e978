// SPDX-License-Identifier: GPL-3.0-or-later
// The Pro boards (Orvik Pro, Aldra Pro) and the flash chip behind them, driven
// with port sequences written from the board's wiring.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/sim/sim_test_hosts.h"
#include "sim/uVirtualBoard.h"

namespace aldrabm {
namespace {

using simtest::EraseChip;
using simtest::EraseSector;
using simtest::Program;
using simtest::ReadId;
using simtest::TAccess;
using simtest::TProHost;
using simtest::Unlock;

// Runs a literal access list; reads return what the board answered.
std::vector<uint8_t> RunAccesses(TVirtualBoard& board, const std::vector<TAccess>& list, uint16_t base = 0x378) {
  std::vector<uint8_t> reads;
  for (const TAccess& a : list) {
    if (a.out)
      board.Out(static_cast<uint16_t>(base + a.offset), a.value);
    else
      reads.push_back(board.In(static_cast<uint16_t>(base + a.offset)));
  }
  return reads;
}

// A read cycle at 0x70002, access by access: three address latches (codes 5,
// 6, 7), high nibble select, read strobe, a settling read and the high nibble,
// low nibble select and the low nibble, end strobe.
const std::vector<TAccess> kReadAt70002 = {
    {true, 0, 0x07}, {true, 2, 0x0D}, {true, 2, 0x05}, {true, 2, 0x0D},
    {true, 0, 0x00}, {true, 2, 0x0E}, {true, 2, 0x06}, {true, 2, 0x0E},
    {true, 0, 0x02}, {true, 2, 0x0F}, {true, 2, 0x07}, {true, 2, 0x0F},
    {true, 0, 0x01}, {true, 2, 0x09}, {true, 2, 0x01}, {true, 2, 0x09},
    {false, 1, 0},   {false, 1, 0},   {true, 0, 0x00}, {false, 1, 0},
    {true, 2, 0x0C}, {true, 2, 0x04}, {true, 2, 0x0C},
};

TEST(ProBoard, ReadCycleOfTwentyThreeAccessesReturnsTheByteNibbleByNibble) {
  ASSERT_EQ(kReadAt70002.size(), 23u);
  struct Case {
    uint8_t cell, high, low;
  };
  for (Case c : {Case{0xFF, 0x78, 0x78}, Case{0x81, 0x40, 0x08}, Case{0x00, 0x00, 0x00}, Case{0x5A, 0x28, 0x50}}) {
    TVirtualBoard board(TBoardKind::AldraPro);
    board.Flash()[0x70002] = c.cell;
    board.Flash()[0x70003] = 0x00;  // a neighbour, to catch a wrong address
    const std::vector<uint8_t> reads = RunAccesses(board, kReadAt70002);
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[1], c.high) << std::hex << int(c.cell);
    EXPECT_EQ(reads[2], c.low) << std::hex << int(c.cell);
    EXPECT_EQ(TProHost::Assemble(reads[1], reads[2]), c.cell);
    EXPECT_EQ(board.Accesses(), 23u);
    EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();
  }
}

TEST(ProBoard, WriteCycleOfNineteenAccessesReachesTheChip) {
  TVirtualBoard board(TBoardKind::OrvikPro);
  TProHost host(board);
  host.Open();
  Unlock(host);
  host.Write(0x5555, 0xA0);
  const uint64_t before = board.Accesses();
  host.Write(0x123456, 0x3C);
  EXPECT_EQ(board.Accesses() - before, 19u);
  EXPECT_EQ(board.Flash()[0x123456], 0x3C);
  EXPECT_EQ(board.Programs(), 1u);
  EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();
}

TEST(ProBoard, IdentificationAnswersEachBoardsCodeAndLeavesReadMode) {
  struct Case {
    TBoardKind kind;
    uint16_t code;
  };
  for (Case c : {Case{TBoardKind::OrvikPro, 0x01AD}, Case{TBoardKind::AldraPro, 0x01D5}}) {
    TVirtualBoard board(c.kind);
    board.Flash()[0] = 0x12;
    board.Flash()[1] = 0x34;
    TProHost host(board);
    host.Open();
    EXPECT_EQ(ReadId(host), c.code);
    EXPECT_FALSE(board.ChipInIdMode());
    EXPECT_EQ(host.Read(0), 0x12);
    EXPECT_EQ(host.Read(1), 0x34);
    EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();
  }
}

TEST(ProBoard, FlashSizeAndAddressWrapFollowTheChip) {
  TVirtualBoard orvik(TBoardKind::OrvikPro), aldra(TBoardKind::AldraPro);
  EXPECT_EQ(orvik.Flash().size(), 0x200000u);
  EXPECT_EQ(aldra.Flash().size(), 0x100000u);
  // A 1 MB chip has no address line 20: 0x1xxxxx reaches 0x0xxxxx.
  aldra.Flash()[0x05432] = 0x77;
  TProHost host(aldra);
  host.Open();
  EXPECT_EQ(host.Read(0x105432), 0x77);
}

TEST(ProBoard, ProgramOnlyClearsBitsAndTheToggleBitSettlesAfterTheBusyTime) {
  TVirtualBoard board(TBoardKind::AldraPro);
  // At 1 us per access the polls reach the chip 6 us after the write and
  // then every 7 us: five of them fall inside 40 us.
  board.Timing().programMicros = 40;
  board.Flash()[0x40010] = 0xFC;
  TProHost host(board);
  host.Open();
  Program(host, 0x40010, 0x3C);
  // Polls with the high nibble selected, no address sent: DQ6 toggles while busy.
  host.Data(1);
  std::vector<uint8_t> polls;
  for (int i = 0; i < 9; ++i) polls.push_back(host.PollToggle());
  for (int i = 1; i < 5; ++i) EXPECT_NE(polls[i], polls[i - 1]) << "poll " << i;
  // Then the cell: bits 7 and 6 cleared, 0x3C, bit 6 = 0, stable.
  for (int i = 5; i < 9; ++i) EXPECT_EQ(polls[i], 0x00) << "poll " << i;
  EXPECT_EQ(host.Read(0x40010), 0x3C);
  EXPECT_EQ(board.FailedPrograms(), 0u);
  EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();
}

// A program that asks a 0 bit to become 1 fails as the datasheets describe:
// DQ5 ("exceeded timing limits") rises, DQ6 toggles for as long as nobody
// sends the reset command, and only F0 brings the chip back to reading. The
// bits the program could clear are cleared. The failure flag travels in the
// same read as the toggle bit: status bit 4 with the high nibble selected.
TEST(ProBoard, AOneOverAZeroSetsDq5AndTogglesUntilTheResetCommand) {
  TVirtualBoard board(TBoardKind::AldraPro);
  board.Flash()[0x40010] = 0x30;
  TProHost host(board);
  host.Open();
  Program(host, 0x40010, 0x1F);  // bits 0-3 ask 0 -> 1
  host.Data(1);
  uint8_t previous = 0xFF;
  for (int i = 0; i < 500; ++i) {
    host.Strobe(1);
    const uint8_t status = host.Status();
    host.Strobe(4);
    ASSERT_EQ(status & 0x10, 0x10) << "DQ5 at poll " << i;
    if (i > 0) {
      ASSERT_NE(status & 0x20, previous) << "DQ6 stopped toggling at poll " << i;
    }
    previous = status & 0x20;
  }
  EXPECT_TRUE(board.ChipFailed());
  EXPECT_EQ(board.FailedPrograms(), 1u);
  // Another program, even the unlock, is ignored; the reset command is not.
  Program(host, 0x50000, 0x00);
  EXPECT_EQ(board.Flash()[0x50000], 0xFF);
  EXPECT_TRUE(board.ChipFailed());
  host.Write(0x1234, 0xF0);
  EXPECT_FALSE(board.ChipFailed());
  EXPECT_FALSE(board.ChipBusy());
  EXPECT_EQ(host.Read(0x40010), 0x10);  // 0x30 & 0x1F: what could be cleared was
  // Programming what needs no 1 over a 0 works again, even where bits are already 0.
  Program(host, 0x40010, 0x00);
  for (int i = 0; i < 8; ++i) host.PollToggle();
  EXPECT_EQ(host.Read(0x40010), 0x00);
  EXPECT_EQ(board.FailedPrograms(), 1u);
  EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();
}

TEST(ProBoard, BusyStatusShowsDataPollingAndIgnoresWrites) {
  TVirtualBoard board(TBoardKind::AldraPro);
  // Whole read cycles of 23 us, the first reaching the chip 19 us after the
  // write, the write between them another 23 us: three reads fall inside 100 us.
  board.Timing().programMicros = 100;
  TProHost host(board);
  host.Open();
  Program(host, 0x100, 0x00);
  const uint8_t first = host.Read(0x100);
  EXPECT_EQ(first & 0x80, 0x80);  // DQ7: complement of the data being programmed
  host.Write(0x200, 0x00);        // ignored while busy
  EXPECT_EQ(board.WritesWhileBusy(), 1u);
  host.Read(0x100);
  host.Read(0x100);
  EXPECT_EQ(host.Read(0x100), 0x00);
  EXPECT_EQ(board.Flash()[0x200], 0xFF);
}

TEST(ProBoard, SectorEraseErasesOnlyTheSectorHoldingTheAddress) {
  TVirtualBoard board(TBoardKind::OrvikPro);
  board.Timing().sectorEraseMicros = 20;  // polls 7, 14 and 21 us after the erase command
  std::fill(board.Flash().begin(), board.Flash().end(), 0x00);
  TProHost host(board);
  host.Open();
  EraseSector(host, 0x5ABCD);
  host.Data(1);
  const uint8_t a = host.PollToggle(), b = host.PollToggle(), c = host.PollToggle();
  EXPECT_NE(a, b);
  EXPECT_EQ(c, 0x20);  // done: the erased cell's bit 6 is 1
  EXPECT_EQ(board.Flash()[0x4FFFF], 0x00);
  EXPECT_EQ(board.Flash()[0x50000], 0xFF);
  EXPECT_EQ(board.Flash()[0x5FFFF], 0xFF);
  EXPECT_EQ(board.Flash()[0x60000], 0x00);
  EXPECT_EQ(board.SectorErases(), 1u);
}

TEST(ProBoard, ChipEraseErasesEverything) {
  TVirtualBoard board(TBoardKind::OrvikPro);
  board.Timing().chipEraseMicros = 75;  // polls from 7 us on, 7 us apart: ten busy
  std::fill(board.Flash().begin(), board.Flash().end(), 0x00);
  TProHost host(board);
  host.Open();
  EraseChip(host);
  EXPECT_TRUE(board.ChipBusy());
  host.Data(1);
  std::vector<uint8_t> polls;
  for (int i = 0; i < 16; ++i) polls.push_back(host.PollToggle());
  for (int i = 1; i < 10; ++i) EXPECT_NE(polls[i], polls[i - 1]) << "busy poll " << i;
  for (int i = 10; i < 16; ++i) EXPECT_EQ(polls[i], 0x20) << "settled poll " << i;
  EXPECT_FALSE(board.ChipBusy());
  EXPECT_EQ(std::count(board.Flash().begin(), board.Flash().end(), 0xFF), 0x200000);
  EXPECT_EQ(board.ChipErases(), 1u);
}

TEST(ProBoard, BrokenSequencesReturnToReading) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TProHost host(board);
  host.Open();
  // Wrong second unlock address: the program command is not taken.
  host.Write(0x5555, 0xAA);
  host.Write(0x2AAB, 0x55);
  host.Write(0x5555, 0xA0);
  host.Write(0x1000, 0x00);
  EXPECT_EQ(board.Flash()[0x1000], 0xFF);
  EXPECT_EQ(board.Programs(), 0u);
  // Unlock pair in the wrong order.
  host.Write(0x2AAA, 0x55);
  host.Write(0x5555, 0xAA);
  host.Write(0x5555, 0xA0);
  host.Write(0x1000, 0x00);
  EXPECT_EQ(board.Flash()[0x1000], 0xFF);
  // An erase whose second unlock breaks erases nothing.
  std::fill(board.Flash().begin(), board.Flash().end(), 0x00);
  Unlock(host);
  host.Write(0x5555, 0x80);
  host.Write(0x5555, 0xAA);
  host.Write(0x5555, 0x55);
  host.Write(0x5555, 0x10);
  EXPECT_EQ(board.ChipErases(), 0u);
  EXPECT_EQ(board.Flash()[0], 0x00);
  // F0 leaves identification mode; so does a broken sequence.
  Unlock(host);
  host.Write(0x5555, 0x90);
  EXPECT_TRUE(board.ChipInIdMode());
  host.Write(0x1234, 0x00);
  EXPECT_FALSE(board.ChipInIdMode());
  Unlock(host);
  host.Write(0x5555, 0x90);
  host.Write(0, 0xF0);
  EXPECT_FALSE(board.ChipInIdMode());
  EXPECT_EQ(host.Read(0), 0x00);
}

TEST(ProBoard, ProtectionBitsReadAtSectorBasePlusTwo) {
  TVirtualBoard board(TBoardKind::AldraPro);
  board.Faults().protectedSectors = 1u << 3;
  TProHost host(board);
  host.Open();
  Unlock(host);
  host.Write(0x5555, 0x90);
  uint8_t mask = 0;
  for (int k = 7; k >= 0; --k) mask = static_cast<uint8_t>(mask | ((host.Read(k * 0x10000 + 2) & 1) << k));
  host.Write(0, 0xF0);
  EXPECT_EQ(mask, 0x08);
}

TEST(ProBoard, AnswersOnlyAtItsBaseAddress) {
  TVirtualBoard board(TBoardKind::AldraPro, 0x278);
  board.Flash()[0] = 0x42;
  TProHost wrong(board, 0x378), right(board, 0x278);
  wrong.Open();
  EXPECT_EQ(ReadId(wrong), 0xFFFF);
  EXPECT_EQ(board.Accesses(), 0u);
  EXPECT_EQ(board.In(0x37B), 0xFF);
  EXPECT_EQ(board.In(0x27B), 0xFF);  // beyond the three registers
  right.Open();
  EXPECT_EQ(ReadId(right), 0x01D5);
  EXPECT_EQ(right.Read(0), 0x42);
  board.SetBase(0x3BC);
  TProHost moved(board, 0x3BC);
  moved.Open();
  EXPECT_EQ(moved.Read(0), 0x42);
  EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();
}

TEST(ProBoard, ControlValuesWithTheStrobeHighOnlySetTheBankMode) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TProHost host(board);
  host.Open();
  for (uint8_t mode : {0x0C, 0x08, 0x09, 0x0A, 0x0B, 0x0E, 0x0F}) {
    host.Control(mode);
    EXPECT_EQ(board.RestingControl(), mode);
  }
  EXPECT_EQ(board.ChipWrites() + board.ChipReads(), 0u);
  EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();
}

// ---- wrong framings

TEST(ProFraming, SwappedNibbleSelectReturnsTheNibblesSwapped) {
  TVirtualBoard board(TBoardKind::AldraPro);
  board.Flash()[0x10] = 0x81;
  TProHost host(board);
  host.Open();
  host.Latch(0x10);
  host.Data(0);  // low nibble selected where the high one belongs
  host.Strobe(1);
  host.Status();
  const uint8_t first = host.Status();
  host.Data(1);
  const uint8_t second = host.Status();
  host.Strobe(4);
  EXPECT_EQ(TProHost::Assemble(first, second), 0x18);
}

TEST(ProFraming, StrobeCodesOutOfPlaceAreCounted) {
  struct Case {
    const char* what;
    std::vector<TAccess> list;
    TFramingError kind;
  };
  const std::vector<Case> cases = {
      {"code 0", {{true, 2, 0x08}, {true, 2, 0x00}, {true, 2, 0x08}}, TFramingError::ProUnknownCode},
      {"no set-up write", {{true, 2, 0x0C}, {true, 2, 0x07}, {true, 2, 0x0F}}, TFramingError::ProStrobeSetup},
      {"code changes under the strobe", {{true, 2, 0x0F}, {true, 2, 0x07}, {true, 2, 0x0E}},
       TFramingError::ProStrobeHold},
      {"write strobe inside a read cycle", {{true, 2, 0x09}, {true, 2, 0x01}, {true, 2, 0x09},
                                            {true, 2, 0x0A}, {true, 2, 0x02}, {true, 2, 0x0A}},
       TFramingError::ProCycleNotEnded},
      {"address latch inside a read cycle", {{true, 2, 0x09}, {true, 2, 0x01}, {true, 2, 0x09},
                                             {true, 2, 0x0F}, {true, 2, 0x07}, {true, 2, 0x0F}},
       TFramingError::ProCycleNotEnded},
      {"second write without the end strobe", {{true, 2, 0x0A}, {true, 2, 0x02}, {true, 2, 0x0A},
                                               {true, 2, 0x0A}, {true, 2, 0x02}, {true, 2, 0x0A}},
       TFramingError::ProCycleNotEnded},
      {"data changed under a latch", {{true, 0, 0x12}, {true, 2, 0x0F}, {true, 2, 0x07},
                                      {true, 0, 0x34}, {true, 2, 0x0F}},
       TFramingError::ProDataUnderStrobe},
  };
  for (const Case& c : cases) {
    TVirtualBoard board(TBoardKind::OrvikPro);
    RunAccesses(board, c.list);
    EXPECT_EQ(board.FramingErrors(c.kind), 1u) << c.what;
    EXPECT_EQ(board.FramingErrors(), 1u) << c.what << ": " << board.LastFramingError();
  }
}

TEST(ProFraming, AWriteStrobeDuringAReadNeverReachesTheChip) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TProHost host(board);
  host.Open();
  Unlock(host);
  host.Write(0x5555, 0xA0);
  host.Latch(0x10);
  host.Data(0x00);
  host.Strobe(1);  // outputs enabled ...
  host.Strobe(2);  // ... so the flash ignores this write
  host.Strobe(4);
  EXPECT_EQ(board.Flash()[0x10], 0xFF);
  EXPECT_GE(board.FramingErrors(TFramingError::ProCycleNotEnded), 1u);
}

TEST(ProFraming, ALiteSequenceOnAProBoardDoesNothing) {
  TVirtualBoard board(TBoardKind::AldraPro);
  simtest::TLpcHost lite(board);
  lite.Reset();
  uint8_t sync = 0;
  lite.Read(0, &sync);
  EXPECT_EQ(sync, 0x0F);  // nothing drives the status lines outside a read strobe
  EXPECT_EQ(board.ChipReads() + board.ChipWrites(), 0u);
  EXPECT_EQ(board.FramingErrors(), 0u);
}

}  // namespace
}  // namespace aldrabm
