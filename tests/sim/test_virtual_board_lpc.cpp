// SPDX-License-Identifier: GPL-3.0-or-later
// The Aldra Lite board: LPC cycles clocked on the data register, written from
// the bus's clock-by-clock protocol.
#include <gtest/gtest.h>

#include <vector>

#include "tests/sim/sim_test_hosts.h"
#include "sim/uVirtualBoard.h"

namespace aldrabm {
namespace {

using simtest::EraseChip;
using simtest::Program;
using simtest::ReadId;
using simtest::TLpcHost;
using simtest::Unlock;

class LpcBoard : public ::testing::Test {
 protected:
  LpcBoard() : board(TBoardKind::AldraLite), host(board) { host.Reset(); }
  void ExpectClean() { EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError(); }
  TVirtualBoard board;
  TLpcHost host;
};

TEST_F(LpcBoard, ReadCycleOfFiftySevenAccessesReturnsTheByteWithSyncZero) {
  board.Flash()[0x5555] = 0xA7;
  board.Flash()[0x5554] = 0x00;
  const uint64_t before = board.Accesses();
  uint8_t sync = 0xEE;
  EXPECT_EQ(host.Read(0x5555, &sync), 0xA7);
  EXPECT_EQ(board.Accesses() - before, 57u);
  EXPECT_EQ(sync, 0x0);
  EXPECT_EQ(board.ChipReads(), 1u);
  ExpectClean();
}

TEST_F(LpcBoard, StatusShowsTheBoardsNibblesClockByClock) {
  board.Flash()[0x12] = 0x81;
  // Literal cycle: start, type 4, address 0000 0012, turnaround, then the board's clocks.
  const uint8_t head[] = {0x50, 0x10, 0x50, 0x74, 0x34, 0x74};
  for (uint8_t v : head) host.Data(v);
  for (uint8_t n : {0, 0, 0, 0, 0, 0, 1, 2}) host.Clock(n);
  host.Clock(0xF);
  host.ClockReleased(0xF);
  host.Data(0xFF);
  host.Data(0xBF);
  EXPECT_EQ(host.Status(), 0x00);  // sync 0000
  host.Data(0xFF);
  host.Data(0xFF);
  host.Data(0xBF);
  EXPECT_EQ(host.Status(), 0x08);  // low nibble 0001
  host.Data(0xFF);
  host.Data(0xFF);
  host.Data(0xBF);
  EXPECT_EQ(host.Status(), 0x40);  // high nibble 1000
  host.TurnaroundBack();
  EXPECT_EQ(host.Status(), 0x78);  // the host drives 1111 again
  ExpectClean();
}

TEST_F(LpcBoard, WriteCycleOfFiftyFiveAccessesPrograms) {
  Unlock(host);
  host.Write(0x5555, 0xA0);
  const uint64_t before = board.Accesses();
  EXPECT_EQ(host.Write(0xABCDE, 0x5A), 0x0);
  EXPECT_EQ(board.Accesses() - before, 55u);
  EXPECT_EQ(board.Flash()[0xABCDE], 0x5A);
  EXPECT_EQ(board.Programs(), 1u);
  ExpectClean();
}

TEST_F(LpcBoard, IdentificationAnswers01D5) {
  EXPECT_EQ(ReadId(host), 0x01D5);
  EXPECT_FALSE(board.ChipInIdMode());
  ExpectClean();
}

TEST_F(LpcBoard, ResetSequenceResetsTheBoardAndTheChip) {
  EXPECT_EQ(board.BoardResets(), 1u);
  Unlock(host);
  host.Write(0x5555, 0x90);
  EXPECT_TRUE(board.ChipInIdMode());
  host.Reset();
  EXPECT_EQ(board.BoardResets(), 2u);
  EXPECT_FALSE(board.ChipInIdMode());
  // A reset in the middle of a cycle abandons it without complaint.
  host.Start();
  host.Clock(4);
  host.Reset();
  board.Flash()[0x20] = 0x99;
  EXPECT_EQ(host.Read(0x20), 0x99);
  ExpectClean();
}

TEST_F(LpcBoard, TogglePollingReadsTheAddressedByteWithDq6Toggling) {
  // A read cycle is 57 accesses (57 us) and reaches the chip less than a
  // cycle after the write: four polls fall inside 228 us.
  board.Timing().programMicros = 4 * 57;
  Program(host, 0x300, 0x12);
  std::vector<uint8_t> polls;
  for (int i = 0; i < 8; ++i) polls.push_back(host.Read(0x300) & 0x40);
  for (int i = 1; i < 4; ++i) EXPECT_NE(polls[i], polls[i - 1]);
  for (int i = 4; i < 8; ++i) EXPECT_EQ(polls[i], 0x00);
  EXPECT_EQ(host.Read(0x300), 0x12);
  board.Timing().chipEraseMicros = 3 * 57;
  EraseChip(host);
  EXPECT_TRUE(board.ChipBusy());
  for (int i = 0; i < 3; ++i) host.Read(0);
  EXPECT_EQ(host.Read(0x300), 0xFF);
  ExpectClean();
}

// ---- wrong framings

TEST_F(LpcBoard, SwappedDataNibblesProgramTheWrongByte) {
  Unlock(host);
  host.Write(0x5555, 0xA0);
  host.Start();
  host.Clock(6);
  host.Address(0x400);
  host.Clock(0xA);  // high nibble first
  host.Clock(0x5);
  host.Clock(0xF);
  host.ClockReleased(0xF);
  host.Data(0xFF);
  host.Data(0xBF);
  host.TurnaroundBack();
  EXPECT_EQ(board.Flash()[0x400], 0x5A);
}

TEST_F(LpcBoard, MissingTurnaroundGivesABadSyncAndIsCounted) {
  board.Flash()[0x10] = 0x00;
  host.Start();
  host.Clock(4);
  host.Address(0x10);
  host.Clock(0xF);  // the released turnaround clock is missing
  host.Data(0xFF);
  host.Data(0xBF);
  const uint8_t sync = TLpcHost::Nibble(host.Status());
  EXPECT_EQ(sync, 0x0F);  // the board is still in its turnaround: nobody drives
  host.Data(0xFF);
  host.Data(0xFF);
  host.Data(0xBF);
  host.Status();
  host.Data(0xFF);
  host.Data(0xFF);
  host.Data(0xBF);
  host.Status();
  host.TurnaroundBack();  // now the host drives in the board's last data clock
  EXPECT_GE(board.FramingErrors(TFramingError::LpcContention), 1u);
}

TEST_F(LpcBoard, HostDrivingInTheSecondTurnaroundIsCounted) {
  host.Start();
  host.Clock(4);
  host.Address(0);
  host.Clock(0xF);
  host.Clock(0xF);  // should have released the bus
  EXPECT_EQ(board.FramingErrors(TFramingError::LpcTurnaround), 1u);
}

TEST_F(LpcBoard, HostDrivingWhileTheBoardDrivesIsCountedAndCorruptsTheRead) {
  board.Flash()[0] = 0xFF;
  host.Start();
  host.Clock(4);
  host.Address(0);
  host.Clock(0xF);
  host.ClockReleased(0xF);
  host.Data(0x7F);  // drives 1111 ... while the board drives sync 0000
  host.Data(0x3F);
  EXPECT_EQ(board.FramingErrors(TFramingError::LpcContention), 1u);
  EXPECT_EQ(TLpcHost::Nibble(host.Status()), 0x0);
}

TEST_F(LpcBoard, CyclesCutShortAreCounted) {
  struct Case {
    const char* what;
    int dataClocks;  // write data nibbles sent before the new start
    TFramingError kind;
  };
  for (Case c : {Case{"write before its data", 0, TFramingError::LpcWriteIncomplete},
                 Case{"write with one data nibble", 1, TFramingError::LpcWriteIncomplete},
                 Case{"write after its data", 2, TFramingError::LpcCycleCutShort}}) {
    TVirtualBoard b(TBoardKind::AldraLite);
    TLpcHost h(b);
    h.Reset();
    Unlock(h);
    h.Write(0x5555, 0xA0);
    h.Start();
    h.Clock(6);
    h.Address(0x40);
    for (int i = 0; i < c.dataClocks; ++i) h.Clock(0x0);
    h.Start();
    EXPECT_EQ(b.FramingErrors(c.kind), 1u) << c.what;
    EXPECT_EQ(b.FramingErrors(), 1u) << c.what << ": " << b.LastFramingError();
    EXPECT_EQ(b.Flash()[0x40], c.dataClocks == 2 ? 0x00 : 0xFF) << c.what;
  }
}

TEST_F(LpcBoard, ForeignStartsAreIgnoredAndUnknownCycleTypesCounted) {
  host.Data(0x52);  // LFRAME# low with LAD 0010
  host.Data(0x12);
  host.Data(0x52);
  EXPECT_EQ(board.FramingErrors(TFramingError::LpcBadStart), 1u);
  EXPECT_EQ(board.FramingErrors(), 0u);  // another device's cycle, not an error
  host.Start();
  host.Clock(0x0);  // an I/O read
  EXPECT_EQ(board.FramingErrors(TFramingError::LpcBadCycleType), 1u);
  // The board ignores the rest of that cycle.
  host.Address(0);
  EXPECT_EQ(board.ChipReads(), 0u);
}

TEST_F(LpcBoard, AProbeFramedForAProBoardLeavesItUsable) {
  simtest::TProHost pro(board);
  pro.Open();
  EXPECT_NE(ReadId(pro), 0x01D5);
  EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();
  host.Reset();
  EXPECT_EQ(ReadId(host), 0x01D5);
  ExpectClean();
}

TEST_F(LpcBoard, ControlRegisterIsNotWiredOnTheLite) {
  simtest::TProHost pro(board);
  pro.Open();
  board.Flash()[0] = 0x00;
  pro.Strobe(1);
  EXPECT_EQ(pro.Status(), 0x00);  // what the host itself drives on LAD (data 0)
  pro.Strobe(4);
  EXPECT_EQ(board.ChipReads() + board.ChipWrites(), 0u);
}

}  // namespace
}  // namespace aldrabm
