// SPDX-License-Identifier: GPL-3.0-or-later
// Faults of the virtual boards, and their flash file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "tests/sim/sim_test_hosts.h"
#include "tests/support/board_file.h"
#include "tests/support/temp_dir.h"
#include "sim/uVirtualBoard.h"

namespace aldrabm {
namespace {

using simtest::Program;
using simtest::ReadId;
using simtest::TLpcHost;
using simtest::TProHost;
using simtest::Unlock;

TEST(SimFaults, NoBoardFloatsEveryLine) {
  TVirtualBoard none(TBoardKind::None);
  TProHost host(none);
  host.Open();
  // With no board the status lines all read 1, so both identification bytes come out as 0xFF and
  // ReadId gives 0xFFFF.
  EXPECT_EQ(host.Status(), 0xFF);
  EXPECT_EQ(ReadId(host), 0xFFFF);

  TVirtualBoard lite(TBoardKind::AldraLite);
  lite.Faults().noBoard = true;
  TLpcHost lpc(lite);
  lpc.Reset();
  uint8_t sync = 0;
  EXPECT_EQ(lpc.Read(0, &sync), 0xFF);
  // Undriven lines read as nibble 1111, so the sync is 0xF where a working Lite answers 0, and the
  // cycle never reaches the chip.
  EXPECT_EQ(sync, 0x0F);
  EXPECT_EQ(lite.ChipReads(), 0u);
}

TEST(SimFaults, WrongDeviceCode) {
  TVirtualBoard board(TBoardKind::AldraPro);
  // An Aldra Pro otherwise answers 0x01D5, so reading 0x01AD back shows that the fault, not the
  // board kind, supplies the code.
  board.Faults().idCode = 0x01AD;
  TProHost host(board);
  host.Open();
  EXPECT_EQ(ReadId(host), 0x01AD);
}

TEST(SimFaults, BadSyncNibbleOnTheLite) {
  TVirtualBoard board(TBoardKind::AldraLite);
  // Only the sync nibble is replaced: the data byte still arrives intact, the write cycle reports
  // the same sync, and no framing error is counted because the host's own clocks are correct.
  board.Faults().syncNibble = 0x5;
  board.Flash()[7] = 0x3C;
  TLpcHost host(board);
  host.Reset();
  uint8_t sync = 0;
  EXPECT_EQ(host.Read(7, &sync), 0x3C);
  EXPECT_EQ(sync, 0x5);
  EXPECT_EQ(host.Write(7, 0x00), 0x5);
  EXPECT_EQ(board.FramingErrors(), 0u);
}

TEST(SimFaults, StuckStatusLine) {
  struct Case {
    int8_t line;
    uint8_t level;
    uint8_t cell, expected;
  };
  // Status bit 6 carries flash bit 7 (high nibble) and bit 3 (low nibble).
  for (Case c : {Case{6, 0, 0xFF, 0x77}, Case{3, 1, 0x00, 0x11}, Case{5, 0, 0xFF, 0xBB}}) {
    TVirtualBoard pro(TBoardKind::AldraPro);
    pro.Faults().stuckLine = c.line;
    pro.Faults().stuckLevel = c.level;
    pro.Flash()[0x10] = c.cell;
    TProHost host(pro);
    host.Open();
    EXPECT_EQ(host.Read(0x10), c.expected) << int(c.line);
  }
  TVirtualBoard lite(TBoardKind::AldraLite);
  lite.Faults().stuckLine = 4;
  lite.Faults().stuckLevel = 1;
  TLpcHost lpc(lite);
  lpc.Reset();
  uint8_t sync = 0;
  lite.Flash()[0] = 0x00;
  EXPECT_EQ(lpc.Read(0, &sync), 0x22);
  EXPECT_EQ(sync, 0x2);
}

TEST(SimFaults, StuckBusyToggleNeverSettlesUntilLifted) {
  TVirtualBoard board(TBoardKind::AldraPro);
  board.Faults().stuckBusy = true;
  TProHost host(board);
  host.Open();
  Program(host, 0, 0x00);
  // Selects the high nibble, which holds DQ6. PollToggle sends no address or nibble select of its
  // own, so this has to come before the polls.
  host.Data(1);
  uint8_t previous = host.PollToggle();
  for (int i = 0; i < 2000; ++i) {
    const uint8_t now = host.PollToggle();
    ASSERT_NE(now, previous) << "poll " << i;
    previous = now;
  }
  EXPECT_TRUE(board.ChipBusy());
  board.Faults().stuckBusy = false;
  host.PollToggle();
  EXPECT_FALSE(board.ChipBusy());
  EXPECT_EQ(host.Read(0), 0x00);
}

// The failed-program fault, on both framings: the program at its address
// ends as a 1 over a 0 does (DQ5 and a toggling DQ6 until F0), every other
// program works; on the Lite the flag is data bit 5 of the polled byte, and
// an LPC reset ends the failure as F0 does.
TEST(SimFaults, FailedProgramSetsDq5UntilTheResetCommand) {
  {
    TVirtualBoard board(TBoardKind::OrvikPro);
    board.Faults().failAddress = 0x1ABCDE;
    TProHost host(board);
    host.Open();
    // The neighbouring address is programmed first and must succeed, which shows that the fault
    // matches one exact address.
    Program(host, 0x1ABCDD, 0x12);
    for (int i = 0; i < 8; ++i) host.PollToggle();
    EXPECT_FALSE(board.ChipBusy());
    Program(host, 0x1ABCDE, 0x12);
    EXPECT_TRUE(board.ChipFailed());
    // While the failure lasts, a read returns chip status instead of the cell; 0x20 is DQ5.
    EXPECT_EQ(host.Read(0x1ABCDE) & 0x20, 0x20);
    // F0 needs no unlock pair before it, and its address does not matter: 0 here, 0x5555 in the
    // Lite half.
    host.Write(0, 0xF0);
    EXPECT_FALSE(board.ChipFailed());
    EXPECT_EQ(host.Read(0x1ABCDD), 0x12);
    EXPECT_EQ(board.FailedPrograms(), 1u);
    EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();
  }
  {
    TVirtualBoard board(TBoardKind::AldraLite);
    board.Faults().failAddress = 0x00123;
    TLpcHost lpc(board);
    lpc.Reset();
    Program(lpc, 0x00123, 0x5A);
    uint8_t previous = lpc.Read(0x00123);
    for (int i = 0; i < 100; ++i) {
      const uint8_t now = lpc.Read(0x00123);
      ASSERT_EQ(now & 0x20, 0x20) << "DQ5 at poll " << i;
      // DQ6 must differ between consecutive reads, so each poll is compared with the one before
      // it, not with a fixed value.
      ASSERT_NE(now & 0x40, previous & 0x40) << "DQ6 at poll " << i;
      previous = now;
    }
    lpc.Reset();
    EXPECT_FALSE(board.ChipFailed());
    // The failure is in the reported status: the erased cell still took the byte, 0xFF & 0x5A =
    // 0x5A.
    EXPECT_EQ(lpc.Read(0x00123), 0x5A);
    // A 1 over a 0 on the Lite too.
    Program(lpc, 0x00123, 0xFF);
    EXPECT_TRUE(board.ChipFailed());
    lpc.Write(0x5555, 0xF0);
    EXPECT_FALSE(board.ChipFailed());
    // Programming can clear bits but not set them, so 0xFF over 0x5A leaves 0x5A & 0xFF = 0x5A.
    EXPECT_EQ(lpc.Read(0x00123), 0x5A);
    EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();
  }
}

TEST(SimFaults, ProtectedSectorsKeepTheirContents) {
  TVirtualBoard board(TBoardKind::OrvikPro);
  // Zero durations let each command finish at once. Otherwise the next command would arrive while
  // the chip is busy and be ignored, as the test does not poll.
  board.Timing() = TSimTiming{0, 0, 0, 0};
  // Bit k protects the 64 KB sector at k * 0x10000: bit 1 covers 0x10000 to 0x1FFFF, bit 31 covers
  // 0x1F0000 to 0x1FFFFF, the last sector of the 2 MB chip.
  board.Faults().protectedSectors = (1u << 1) | (1u << 31);
  // 0x55 differs from both an erased 0xFF and a programmed 0x00, so either kind of change to a
  // protected sector would show.
  std::fill(board.Flash().begin(), board.Flash().end(), 0x55);
  TProHost host(board);
  host.Open();
  Program(host, 0x10000, 0x00);
  Program(host, 0x20000, 0x00);
  EXPECT_EQ(board.Flash()[0x10000], 0x55);
  EXPECT_EQ(board.Flash()[0x20000], 0x00);
  simtest::EraseSector(host, 0x1F0000);
  EXPECT_EQ(board.Flash()[0x1F0000], 0x55);
  // A chip erase skips the protected sectors and still clears the rest: 0x20000, programmed to
  // 0x00 above, returns to 0xFF.
  simtest::EraseChip(host);
  EXPECT_EQ(board.Flash()[0x1FFFFF], 0x55);
  EXPECT_EQ(board.Flash()[0x10000], 0x55);
  EXPECT_EQ(board.Flash()[0x20000], 0xFF);
  EXPECT_EQ(board.Flash()[0], 0xFF);
  Unlock(host);
  // In identification mode, offset 2 of a sector reads its protection flag: 1 for sector 31, 0 for
  // the unprotected sector 30.
  host.Write(0x5555, 0x90);
  EXPECT_EQ(host.Read(0x1F0002), 0x01);
  EXPECT_EQ(host.Read(0x1E0002), 0x00);
}

TEST(SimFaults, WeakByteProgramsWrong) {
  TVirtualBoard board(TBoardKind::AldraPro);
  board.Timing() = TSimTiming{0, 0, 0, 0};
  board.Faults().weakAddress = 0x1234;
  board.Faults().weakResult = 0xEF;
  TProHost host(board);
  host.Open();
  Program(host, 0x1234, 0x00);
  Program(host, 0x1235, 0x00);
  EXPECT_EQ(host.Read(0x1234), 0xEF);
  EXPECT_EQ(host.Read(0x1235), 0x00);
}

TEST(SimFaults, RandomWeakByteRepeatsUnderTheSeed) {
  TVirtualBoard a(TBoardKind::AldraLite, 0x378, 7), b(TBoardKind::AldraLite, 0x378, 7),
      c(TBoardKind::AldraLite, 0x378, 8);
  EXPECT_EQ(a.RandomWeakAddress(), b.RandomWeakAddress());
  EXPECT_NE(a.RandomWeakAddress(), c.RandomWeakAddress());
  EXPECT_LT(a.RandomWeakAddress(), a.FlashSize());
  a.Timing() = TSimTiming{0, 0, 0};
  // This value stands for the address drawn from the seed, so the byte that goes wrong is the one
  // RandomWeakAddress() reports.
  a.Faults().weakAddress = TSimFaults::kRandomAddress;
  a.Faults().weakResult = 0x7E;
  TLpcHost host(a);
  host.Reset();
  Program(host, a.RandomWeakAddress(), 0x00);
  EXPECT_EQ(a.Flash()[a.RandomWeakAddress()], 0x7E);
}

TEST(SimFaults, UnpluggedAfterNAccesses) {
  TVirtualBoard board(TBoardKind::AldraPro);
  board.Flash()[0] = 0x00;
  board.Faults().unplugAfter = 23 + 23;  // Open (16) and one read (23) pass, then part of the next
  TProHost host(board);
  host.Open();
  // 16 + 23 = 39 accesses are used after this read, leaving 7 of the 46. The next cycle is then
  // cut off while still latching its address, so both its nibbles read as 1111.
  EXPECT_EQ(host.Read(0), 0x00);
  EXPECT_EQ(host.Read(0), 0xFF);  // the board went away in the middle of this cycle
  EXPECT_EQ(host.Status(), 0xFF);
}

TEST(SimFaults, FlakyCableRepeatsUnderTheSeed) {
  auto readAll = [](uint32_t seed) {
    // A fresh board for each run restarts the random sequence, so equal seeds can give equal
    // errors.
    TVirtualBoard board(TBoardKind::AldraPro, 0x378, seed);
    board.Faults().flakyPpm = 100000;  // one status read in ten
    TProHost host(board);
    host.Open();
    std::vector<uint8_t> bytes;
    for (uint32_t a = 0; a < 200; ++a) bytes.push_back(host.Read(a));
    return bytes;
  };
  const std::vector<uint8_t> first = readAll(3), again = readAll(3), other = readAll(4);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  // The flash is blank, so a byte other than 0xFF must come from the cable. This guards against
  // both comparisons passing on almost no errors.
  EXPECT_GT(std::count_if(first.begin(), first.end(), [](uint8_t v) { return v != 0xFF; }), 10);
}

// ---- the flash file

class SimFile : public ::testing::Test {
 protected:
  aldrabm::test::TempDir tmp_{"aldrabm-sim"};
  // Refers into tmp_, so tmp_ has to outlive it. Googletest builds a new fixture for each test,
  // which gives each its own folder.
  const std::string& dir = tmp_.path;
};

TEST_F(SimFile, MissingFileGivesAnErasedChipAndCloseWritesItBack) {
  const std::string path = dir + "/board.bin";
  {
    TVirtualBoard board(TBoardKind::AldraLite);
    board.AttachFile(path);
    EXPECT_EQ(std::count(board.Flash().begin(), board.Flash().end(), 0xFF), 0x100000);
    // Attaching a missing path does not create the file.
    EXPECT_FALSE(FileExists(path));
    TLpcHost host(board);
    host.Reset();
    board.Timing() = TSimTiming{0, 0, 0, 0};
    Program(host, 0x8000, 0x42);
    board.Close();
  }
  const std::vector<uint8_t> saved = ReadWholeFile(path);
  ASSERT_EQ(saved.size(), 0x100000u);
  EXPECT_EQ(saved[0x8000], 0x42);
  TVirtualBoard again(TBoardKind::AldraLite);
  again.AttachFile(path);
  EXPECT_EQ(again.Flash()[0x8000], 0x42);
  // Only the file itself is left in the folder: no temporary beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

TEST_F(SimFile, FileOfTheWrongSizeIsAnErrorAndStaysAsItWas) {
  const std::string path = dir + "/small.bin";
  // 0x100000 bytes would fit a 1 MB Aldra chip but is half of what the Orvik Pro needs.
  AtomicWriteFile(path, std::string(0x100000, '\x11'));
  TVirtualBoard orvik(TBoardKind::OrvikPro);
  EXPECT_THROW(orvik.AttachFile(path), EFileError);
  EXPECT_EQ(orvik.Flash().size(), 0x200000u);
  EXPECT_EQ(orvik.AttachedFile(), "");
  // The failed attach left no file attached, so closing must not write the 2 MB image over the
  // small file.
  orvik.Close();
  EXPECT_EQ(ReadWholeFile(path).size(), 0x100000u);
}

TEST_F(SimFile, DestructorSavesWhenCloseWasNotCalled) {
  const std::string path = dir + "/pro.bin";
  {
    TVirtualBoard board(TBoardKind::AldraPro);
    board.AttachFile(path);
    // Changes the memory directly, without a program command, so the save at the end of the block
    // has to pick it up.
    board.Flash()[5] = 0x05;
  }
  EXPECT_EQ(ReadWholeFile(path)[5], 0x05);
}

// The file is written through: a program or an erase is in it before the
// board closes, as a killed process would leave it; a missing file is made
// whole at the first change, and a link keeps pointing at the file it names.
TEST_F(SimFile, EveryChangeReachesTheFileAsItHappens) {
  struct Case {
    const char* name;
    bool exists;
    bool link;
  };
  for (const Case c : {Case{"existing", true, false}, Case{"missing", false, false}, Case{"link", true, true}}) {
    SCOPED_TRACE(c.name);
    const std::string target = dir + "/" + c.name + ".bin";
    const std::string path = c.link ? dir + "/link-to-" + c.name : target;
    if (c.exists) AtomicWriteFile(target, std::string(0x100000, '\xFF'));
    if (c.link) std::filesystem::create_symlink(target, path);
    TVirtualBoard board(TBoardKind::AldraPro);
    board.Timing() = TSimTiming{0, 0, 0, 0};
    board.AttachFile(path);
    TProHost host(board);
    host.Open();
    Program(host, 0x12345, 0x42);
    std::vector<uint8_t> now = aldrabm::test::BoardFlash(path);
    ASSERT_EQ(now.size(), 0x100000u);
    EXPECT_EQ(now[0x12345], 0x42);
    // Exactly one byte may differ from the erased state; this also checks that the missing file
    // was created at full size and filled with 0xFF.
    EXPECT_EQ(std::count(now.begin(), now.end(), 0xFF), 0x100000 - 1);
    // EraseSector and EraseChip have no using-declaration in this file; the compiler finds them in
    // simtest through the type of host. The sector at 0x10000 contains 0x12345.
    EraseSector(host, 0x10000);
    EXPECT_EQ(aldrabm::test::BoardFlash(path)[0x12345], 0xFF);
    Program(host, 0x20000, 0x00);
    EraseChip(host);
    EXPECT_EQ(aldrabm::test::BoardFlash(path)[0x20000], 0xFF);
    Program(host, 0x30000, 0x24);
    EXPECT_EQ(aldrabm::test::BoardFlash(path)[0x30000], 0x24);
    // Saving by renaming a new file over path would replace the link with a regular file.
    EXPECT_EQ(std::filesystem::is_symlink(path), c.link);
    board.Close();
    EXPECT_EQ(aldrabm::test::BoardFlash(path)[0x30000], 0x24);
  }
}

}  // namespace
}  // namespace aldrabm
