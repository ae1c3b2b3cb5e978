// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual chip keeps time on the board's clock: an embedded operation is
// busy exactly while its time has not passed. Also the chip revision with
// unlock bypass, and the two faults of boards that do not follow a fast
// framing, each driven by hand from the boards' wiring.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sim/uVirtualBoard.h"
#include "tests/sim/sim_test_hosts.h"

namespace aldrabm {
namespace {

using simtest::EraseChip;
using simtest::EraseSector;
using simtest::Program;
using simtest::ReadId;
using simtest::TLpcHost;
using simtest::TProHost;
using simtest::Unlock;

// Moves the board's clock to `when` with one idle access (a control register
// read changes nothing on the bus), whatever the time per access.
void AdvanceTo(TVirtualBoard& board, uint64_t when) {
  ASSERT_GT(when, board.NowMicroseconds());
  const uint32_t saved = board.Timing().accessMicros;
  board.Timing().accessMicros = static_cast<uint32_t>(when - board.NowMicroseconds());
  (void)board.In(static_cast<uint16_t>(board.Base() + 2));
  board.Timing().accessMicros = saved;
  ASSERT_EQ(board.NowMicroseconds(), when);
}

enum class TOp { Program, SectorErase, ChipErase };

// On a Pro board the chip takes a write as the write strobe falls, four
// accesses before the host's Write returns; a whole read cycle reaches the
// chip at its fifteenth access.
constexpr uint64_t kAfterWrite = 4, kReadReachesChip = 15;

TEST(SimTime, ThePollsSeeBusyExactlyUntilTheOperationTimeHasPassed) {
  struct Case {
    TBoardKind kind;
    TOp op;
    uint64_t typical;  // the datasheet figure the board starts with
  };
  const Case cases[] = {
      {TBoardKind::AldraPro, TOp::Program, 7},
      {TBoardKind::OrvikPro, TOp::Program, 7},
      {TBoardKind::AldraPro, TOp::SectorErase, 1000000},
      {TBoardKind::OrvikPro, TOp::SectorErase, 1000000},
      {TBoardKind::AldraPro, TOp::ChipErase, 16000000},
      {TBoardKind::OrvikPro, TOp::ChipErase, 25000000},
  };
  for (const Case& c : cases) {
    for (const int64_t offset : {-1, 0}) {
      SCOPED_TRACE(std::string(BoardKindName(c.kind)) + " op " + std::to_string(static_cast<int>(c.op)) +
                   " offset " + std::to_string(offset));
      TVirtualBoard board(c.kind);
      uint64_t time = c.op == TOp::Program       ? board.Timing().programMicros
                      : c.op == TOp::SectorErase ? board.Timing().sectorEraseMicros
                                                 : board.Timing().chipEraseMicros;
      EXPECT_EQ(time, c.typical);
      // A read cycle outlasts a typical program: the program is checked at
      // the datasheets' maximum instead.
      if (c.op == TOp::Program) time = board.Timing().programMicros = 300;
      if (c.op != TOp::Program) std::fill(board.Flash().begin(), board.Flash().end(), 0x00);
      TProHost host(board);
      host.Open();
      // A program of 0x00 has bit 7 to clear: its busy status shows DQ7 = 1.
      if (c.op == TOp::Program) Program(host, 0x1234, 0x00);
      if (c.op == TOp::SectorErase) EraseSector(host, 0x1234);
      if (c.op == TOp::ChipErase) EraseChip(host);
      const uint64_t ends = board.NowMicroseconds() - kAfterWrite + time;
      AdvanceTo(board, static_cast<uint64_t>(static_cast<int64_t>(ends) + offset) - kReadReachesChip);
      EXPECT_TRUE(board.ChipBusy());
      const uint8_t read = host.Read(0x1234);
      const uint8_t final = c.op == TOp::Program ? 0x00 : 0xFF;
      if (offset < 0) {
        EXPECT_NE(read, final) << "a read 1 us before the end sees the status";
      } else {
        EXPECT_EQ(read, final) << "a read at the end sees the cell";
        EXPECT_FALSE(board.ChipBusy());
      }
      EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();
    }
  }
}

TEST(SimTime, ChipTimesAreTheBoardsOwnAndSettable) {
  TVirtualBoard lite(TBoardKind::AldraLite);
  EXPECT_EQ(lite.Timing().chipEraseMicros, 16000000u);
  EXPECT_EQ(BoardChipEraseMicros(TBoardKind::OrvikPro), 25000000u);
  // A long access time puts the whole operation inside one access: the next
  // poll sees the cell, as a stuck-chip test at us=N needs.
  TVirtualBoard board(TBoardKind::AldraPro);
  board.Timing().accessMicros = 1000;
  TProHost host(board);
  host.Open();
  Program(host, 0x10, 0x3C);
  EXPECT_EQ(host.Read(0x10), 0x3C);
  board.Timing().sectorEraseMicros = 50000;  // 50 accesses
  EraseSector(host, 0x10);
  EXPECT_TRUE(board.ChipBusy());
  int busyReads = 0;
  while (host.Read(0x10) != 0xFF) ++busyReads;
  EXPECT_EQ(busyReads, 2) << "reads of 23 accesses, the first reaching the chip 19 after the command";
}

// ---- unlock bypass

TEST(SimBypass, TheRevisionWithTheModeProgramsInTwoCyclesAndTheOtherIgnoresIt) {
  for (const bool revision : {true, false}) {
    SCOPED_TRACE(revision ? "with unlock bypass" : "without");
    TVirtualBoard board(TBoardKind::AldraPro);
    board.SetUnlockBypass(revision);
    board.Timing().accessMicros = 100;  // every program is over by the next access
    TProHost host(board);
    host.Open();
    Unlock(host);
    host.Write(0x5555, 0x20);
    EXPECT_EQ(board.ChipInBypass(), revision);
    host.Write(0x40100, 0xA0);
    host.Write(0x40100, 0x12);
    host.Write(0x0000, 0xA0);  // any address takes the A0
    host.Write(0x40200, 0x34);
    // Inside the mode the standard commands mean nothing: no identification.
    const uint16_t id = ReadId(host);
    host.Write(0, 0xF0);
    EXPECT_EQ(board.ChipInBypass(), revision) << "F0 does not leave the mode";
    host.Write(0x1234, 0x90);
    host.Write(0x5678, 0x00);
    EXPECT_FALSE(board.ChipInBypass());
    EXPECT_EQ(ReadId(host), 0x01D5);
    if (revision) {
      EXPECT_NE(id, 0x01D5);
      EXPECT_EQ(board.Flash()[0x40100], 0x12);
      EXPECT_EQ(board.Flash()[0x40200], 0x34);
      EXPECT_EQ(board.Programs(), 2u);
      EXPECT_EQ(board.BypassEntries(), 1u);
    } else {
      EXPECT_EQ(id, 0x01D5);
      EXPECT_EQ(std::count(board.Flash().begin(), board.Flash().end(), 0xFF), 0x100000);
      EXPECT_EQ(board.Programs(), 0u);
    }
    EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();
  }
}

TEST(SimBypass, AFailedProgramInTheModeWaitsForF0AndStaysInTheMode) {
  TVirtualBoard board(TBoardKind::OrvikPro);
  board.SetUnlockBypass(true);
  board.Flash()[0x300] = 0x00;
  TProHost host(board);
  host.Open();
  Unlock(host);
  host.Write(0x5555, 0x20);
  host.Write(0x300, 0xA0);
  host.Write(0x300, 0x01);  // a 0 that must become 1
  EXPECT_TRUE(board.ChipFailed());
  host.Write(0, 0xF0);
  EXPECT_FALSE(board.ChipFailed());
  EXPECT_TRUE(board.ChipInBypass());
  host.Write(0, 0x90);
  host.Write(0, 0x00);
  EXPECT_FALSE(board.ChipInBypass());
}

// ---- boards that do not follow a fast framing

TEST(SimFastFramingFaults, APartialLatchReadsElsewhereOnlyOnABoardThatShiftsItsAddressIn) {
  for (const bool fault : {false, true}) {
    SCOPED_TRACE(fault ? "no-fast-latch" : "clean");
    TVirtualBoard board(TBoardKind::OrvikPro);
    board.Faults().noFastLatch = fault;
    for (uint32_t i = 0; i < board.FlashSize(); ++i) board.Flash()[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    TProHost host(board);
    host.Open();
    // A whole address, high byte first, lands right either way.
    EXPECT_EQ(host.Read(0x123456), board.Flash()[0x123456]);
    // Then only the low byte, as a run of reads would latch it.
    host.Data(0x57);
    host.Strobe(7);
    host.Data(1);
    host.Strobe(1);
    host.Status();
    const uint8_t high = host.Status();
    host.Data(0);
    const uint8_t low = host.Status();
    host.Strobe(4);
    const uint32_t where = fault ? ((0x123456u << 8) | 0x57u) & 0x1FFFFF : 0x123457u;
    EXPECT_EQ(TProHost::Assemble(high, low), board.Flash()[where]);
    EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();
  }
}

// One LPC memory read with every clock written as two accesses: the host's
// lines with the clock low, then the clock high.
uint8_t TwoWriteRead(TLpcHost& host, uint32_t address) {
  auto clock = [&](uint8_t lines) {
    host.Data(static_cast<uint8_t>(lines & ~0x40));
    host.Data(static_cast<uint8_t>(lines | 0x40));
  };
  clock(0x10);
  clock(0x34);
  for (int shift = 28; shift >= 0; shift -= 4) clock(static_cast<uint8_t>(0x30 | ((address >> shift) & 0x0F)));
  clock(0x3F);
  clock(0xBF);
  uint8_t samples[3];
  for (uint8_t& s : samples) {
    host.Data(0xBF);
    s = TLpcHost::Nibble(host.Status());
    host.Data(0xFF);
  }
  clock(0xBF);
  clock(0x3F);
  return static_cast<uint8_t>((samples[2] << 4) | samples[1]);
}

TEST(SimFastFramingFaults, ATwoWriteClockMissesOnlyOnABoardThatSamplesBeforeTheFall) {
  for (const bool fault : {false, true}) {
    SCOPED_TRACE(fault ? "three-write-clock" : "clean");
    TVirtualBoard board(TBoardKind::AldraLite);
    board.Faults().threeWriteClock = fault;
    board.Flash()[0x4321] = 0x5A;
    TLpcHost host(board);
    host.Reset();
    EXPECT_EQ(host.Read(0x4321), 0x5A) << "the described clock works on both";
    EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();
    const uint8_t fast = TwoWriteRead(host, 0x4321);
    if (fault)
      EXPECT_TRUE(fast != 0x5A || board.FramingErrors() != 0) << "the fault went unseen";
    else
      EXPECT_EQ(fast, 0x5A);
    host.Reset();
    EXPECT_EQ(host.Read(0x4321), 0x5A) << "a reset brings the board back";
  }
}

}  // namespace
}  // namespace aldrabm
