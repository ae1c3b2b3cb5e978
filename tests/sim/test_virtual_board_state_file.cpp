// SPDX-License-Identifier: GPL-3.0-or-later
// A virtual board's file keeps what a real chip keeps between two runs: the
// command sequence it stands in, its modes, an embedded operation going on
// by the board's own clock while no program runs it. Every run here is
// ended as a kill ends it (Abandon, or a real SIGKILL through kill/N) and
// the next one starts on the same file; the bus cycles come from the boards'
// framing (sim_test_hosts.h), never from our drivers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "chip/uPortBackends.h"
#include "sim/uVirtualBoard.h"
#include "tests/base/unprivileged_test_util.h"
#include "tests/sim/sim_test_hosts.h"
#include "tests/support/board_file.h"
#include "tests/support/temp_dir.h"

namespace aldrabm {
namespace {

using simtest::EraseChip;
using simtest::EraseSector;
using simtest::Program;
using simtest::TLpcHost;
using simtest::TProHost;
using simtest::Unlock;
using test::BoardFlash;
using test::ReadBytes;
using test::WriteAll;

constexpr uint32_t kSector = 0x10000;

// The wall clock of every board here: moved by the tests, never waited on.
uint64_t g_wall = 1700000000000000ull;
uint64_t TestWall() { return g_wall; }

// Moves the board's clock to `when` with one idle access (a control register
// read changes nothing on the bus).
void AdvanceTo(TVirtualBoard& board, uint64_t when) {
  if (when <= board.NowMicroseconds()) return;
  const uint32_t saved = board.Timing().accessMicros;
  board.Timing().accessMicros = static_cast<uint32_t>(when - board.NowMicroseconds());
  (void)board.In(static_cast<uint16_t>(board.Base() + 2));
  board.Timing().accessMicros = saved;
}

struct TStat {
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  bool operator==(const TStat&) const = default;
};
TStat StatOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_size, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

class SimStateFile : public ::testing::Test {
 protected:
  test::TempDir tmp_{"aldrabm-sim-state"};
  std::string File(const std::string& name) const { return tmp_.File(name); }

  // A board of `kind` on `path`, on the tests' wall clock.
  static std::unique_ptr<TVirtualBoard> Open(TBoardKind kind, const std::string& path, bool bypass = false) {
    auto board = std::make_unique<TVirtualBoard>(kind);
    board->SetWallClock(TestWall);
    board->SetUnlockBypass(bypass);
    board->Timing().programMicros = 1000;  // a program outlasts a few reads
    board->AttachFile(path);
    return board;
  }
};

// ---- every command state survives a kill

struct TStateCase {
  const char* name;
  int sequence;  // ChipSequence() the set-up leaves
  std::function<void(TProHost&)> setUp;
};

// The same bus cycles on the board that was killed and reopened and on one
// that never was: a real chip answers them alike.
std::vector<uint8_t> Probe(TProHost& h) {
  std::vector<uint8_t> seen;
  for (uint32_t a : {0x1234u, 0x10001u, 0x0u, 0x1u}) seen.push_back(h.Read(a));
  h.Write(0x1234, 0x12);  // programs when a program is pending; breaks any other sequence
  for (uint32_t a : {0x1234u, 0x0u}) seen.push_back(h.Read(a));
  h.Write(0, 0x90);  // the way out of unlock bypass
  h.Write(0, 0x00);
  for (uint32_t a : {0x1234u, 0x1235u}) seen.push_back(h.Read(a));
  return seen;
}

TEST_F(SimStateFile, EveryCommandStateRoundTripsThroughTheFileAndTheNextCyclesSeeIt) {
  auto cycles = [](std::initializer_list<std::pair<uint32_t, uint8_t>> list) {
    return [writes = std::vector<std::pair<uint32_t, uint8_t>>(list)](TProHost& h) {
      for (auto [a, d] : writes) h.Write(a, d);
    };
  };
  const TStateCase cases[] = {
      {"after AA", 1, cycles({{0x5555, 0xAA}})},
      {"after AA/55", 2, [](TProHost& h) { Unlock(h); }},
      {"program pending", 3, cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xA0}})},
      {"erase set-up", 4, cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}})},
      {"erase set-up, AA", 5, cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xAA}})},
      {"erase set-up, AA/55", 6,
       cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xAA}, {0x2AAA, 0x55}})},
      {"unlock bypass", 0, cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x20}})},
      {"bypass program pending", 7, cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x20}, {0, 0xA0}})},
      {"bypass leave pending", 8, cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x20}, {0, 0x90}})},
      {"autoselect", 0, cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x90}})},
      {"busy program", 0, [](TProHost& h) { Program(h, 0x1234, 0x0F); }},
      {"sector erase time-out", 0, [](TProHost& h) { EraseSector(h, 0x10000); }},
      {"busy sector erase", 0,
       [](TProHost& h) {
         EraseSector(h, 0x10000);
         (void)h.Read(0x10000);
         (void)h.Read(0x10000);
         (void)h.Read(0x10000);  // past the time-out
       }},
      {"busy chip erase", 0, [](TProHost& h) { EraseChip(h); }},
      {"DQ5 failed", 0,
       [](TProHost& h) {
         Program(h, 0x1234, 0x01);  // bit 0 cannot come back from 0
       }},
  };
  for (const TStateCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    std::replace(name.begin(), name.end(), '/', '-');
    const std::string path = File(name + ".bin");
    ASSERT_FALSE(std::filesystem::exists(path));
    std::vector<uint8_t> image(0x100000, 0xFF);
    image[0x1234] = 0x00;
    image[0x10001] = 0x5A;
    WriteAll(path, image);

    auto killed = Open(TBoardKind::AldraPro, path, true);
    TVirtualBoard reference(TBoardKind::AldraPro);
    reference.SetUnlockBypass(true);
    reference.Timing().programMicros = 1000;
    reference.Flash() = image;
    TProHost hk(*killed), hr(reference);
    hk.Open();
    hr.Open();
    c.setUp(hk);
    c.setUp(hr);
    ASSERT_EQ(killed->ChipSequence(), c.sequence);
    const bool busy = killed->ChipBusy(), bypass = killed->ChipInBypass(), id = killed->ChipInIdMode(),
               failed = killed->ChipFailed();
    const auto op = killed->ChipOperation();
    killed->Abandon();
    killed.reset();

    auto next = Open(TBoardKind::AldraPro, path, true);
    EXPECT_EQ(next->ChipSequence(), c.sequence);
    EXPECT_EQ(next->ChipBusy(), busy);
    EXPECT_EQ(next->ChipOperation(), op);
    EXPECT_EQ(next->ChipInBypass(), bypass);
    EXPECT_EQ(next->ChipInIdMode(), id);
    EXPECT_EQ(next->ChipFailed(), failed);
    // No wall time passed, and the clock pair is no older than the
    // operation: the reopened board is at most behind, never ahead.
    ASSERT_LE(next->NowMicroseconds(), reference.NowMicroseconds());
    AdvanceTo(*next, reference.NowMicroseconds());
    TProHost hn(*next);
    EXPECT_EQ(Probe(hn), Probe(hr));
    EXPECT_TRUE(next->Flash() == reference.Flash());
    EXPECT_EQ(next->ChipSequence(), reference.ChipSequence());
    EXPECT_EQ(next->ChipInBypass(), reference.ChipInBypass());
    EXPECT_EQ(next->FramingErrors(), 0u) << next->LastFramingError();
  }
}

TEST_F(SimStateFile, WhatTheNextRunMeetsIsWhatARealChipDoesNext) {
  const std::string path = File("next.bin");
  {
    auto board = Open(TBoardKind::AldraPro, path);
    TProHost h(*board);
    h.Open();
    Unlock(h);
    h.Write(0x5555, 0xA0);
    board->Abandon();
  }
  {
    // Program pending: the first write cycle programs.
    auto board = Open(TBoardKind::AldraPro, path, true);
    TProHost h(*board);
    h.Open();
    h.Write(0x4000, 0x42);
    EXPECT_EQ(board->Programs(), 1u);
    AdvanceTo(*board, board->NowMicroseconds() + 2000);
    EXPECT_EQ(h.Read(0x4000), 0x42);
    // Into unlock bypass, and killed there.
    Unlock(h);
    h.Write(0x5555, 0x20);
    board->Abandon();
  }
  {
    // Bypass: a normal command (here a chip erase) is ignored; only (x, 90), (x, 00) leaves.
    auto board = Open(TBoardKind::AldraPro, path, true);
    TProHost h(*board);
    h.Open();
    EraseChip(h);
    EXPECT_FALSE(board->ChipBusy());
    EXPECT_EQ(h.Read(0x4000), 0x42);
    EXPECT_TRUE(board->ChipInBypass());
    h.Write(0, 0x90);
    h.Write(0, 0x00);
    EXPECT_FALSE(board->ChipInBypass());
    Unlock(h);
    h.Write(0x5555, 0x90);
    board->Abandon();
  }
  {
    // Autoselect: reads give the ID bytes until the reset command.
    auto board = Open(TBoardKind::AldraPro, path);
    TProHost h(*board);
    h.Open();
    EXPECT_EQ(h.Read(0) * 256 + h.Read(1), 0x01D5);
    h.Write(0, 0xF0);
    EXPECT_EQ(h.Read(0), 0xFF);
    EXPECT_EQ(h.Read(0x4000), 0x42);
    board->Close();
  }
  // Left at rest by a clean close: a plain image again, the same file.
  EXPECT_EQ(StatOf(path).size, 0x100000);
}

// ---- time goes on between runs

TEST_F(SimStateFile, AChipEraseKilledAtOneSecondGoesOnByTheWallTimeThatPassed) {
  const std::string path = File("erase.bin");
  WriteAll(path, std::vector<uint8_t>(0x100000, 0x00));
  uint64_t start = 0;
  {
    auto board = Open(TBoardKind::AldraPro, path);  // 16 sectors, 16 s: one a second
    TProHost h(*board);
    h.Open();
    EraseChip(h);
    start = board->NowMicroseconds() - 4;  // the chip takes the write four accesses before it returns
    AdvanceTo(*board, start + 1000000 - 10);
    EXPECT_NE(h.Read(0), 0xFF);  // busy: the status byte
    EXPECT_EQ(board->ErasedSectors(), 1u) << "sector 0 ends at 1 s";
    board->Abandon();
  }
  EXPECT_EQ(BoardFlash(path)[0], 0xFF) << "the killed run's file holds what its erase did";
  EXPECT_EQ(BoardFlash(path)[kSector], 0x00);

  // Five seconds of the wall later: the chip has gone on by itself for them.
  g_wall += 5000000;
  auto board = Open(TBoardKind::AldraPro, path);
  EXPECT_GE(board->NowMicroseconds(), start + 5000000);
  EXPECT_LT(board->NowMicroseconds(), start + 5000000 + 1000);
  EXPECT_TRUE(board->ChipBusy());
  TProHost h(*board);
  h.Open();
  const uint8_t first = h.Read(0x20000), second = h.Read(0x20000);
  EXPECT_EQ(first & 0x80, 0) << "DQ7 0 while erasing";
  EXPECT_EQ(first & 0x08, 0x08) << "DQ3 1: the erase has begun";
  EXPECT_NE(first & 0x40, second & 0x40) << "DQ6 toggles";
  EXPECT_NE(first & 0x04, second & 0x04) << "DQ2 toggles inside the sectors being erased";
  // Sectors 0..4 end by 5 s; sector 5 ends at 6 s.
  EXPECT_EQ(board->ErasedSectors(), 5u);
  const std::vector<uint8_t>& flash = board->Flash();
  for (uint32_t s = 0; s < 16; ++s)
    EXPECT_EQ(flash[s * kSector + 7], s < 5 ? 0xFF : 0x00) << "sector " << s;
  EXPECT_TRUE(BoardFlash(path) == flash) << "the file as of the last access";
  // On its own clock to the end: then reading, all of it erased.
  AdvanceTo(*board, start + 16000000);
  EXPECT_EQ(h.Read(0xFFFFF), 0xFF);
  EXPECT_FALSE(board->ChipBusy());
  EXPECT_EQ(std::count(board->Flash().begin(), board->Flash().end(), 0xFF), 0x100000);
  board->Close();
  EXPECT_EQ(BoardFlash(path), std::vector<uint8_t>(0x100000, 0xFF));
}

TEST_F(SimStateFile, AChipLeftBusyAtACleanCloseKeepsItsClockPairAndAWallGoingBackStopsNothing) {
  const std::string path = File("busy.bin");
  WriteAll(path, std::vector<uint8_t>(0x100000, 0x00));
  uint64_t closedAt = 0;
  {
    auto board = Open(TBoardKind::AldraPro, path);
    TProHost h(*board);
    h.Open();
    EraseChip(h);
    AdvanceTo(*board, board->NowMicroseconds() + 2500000);
    g_wall += 2500000;  // the run took the wall time it took
    closedAt = board->NowMicroseconds();
    board->Close();
  }
  EXPECT_EQ(StatOf(path).size, 0x100000 + kBoardRecordBytes) << "a busy chip keeps its record";
  // The wall clock set back an hour: the chip neither waits nor jumps.
  g_wall -= 3600000000ull;
  auto board = Open(TBoardKind::AldraPro, path);
  EXPECT_EQ(board->NowMicroseconds(), closedAt);
  EXPECT_TRUE(board->ChipBusy());
  EXPECT_EQ(board->ErasedSectors(), 2u);
  g_wall += 3600000000ull;
}

TEST_F(SimStateFile, ABusyChipsClockPairFollowsItsAccessesWithoutAPoll) {
  const std::string path = File("pair.bin");
  uint64_t killedAt = 0;
  {
    auto board = Open(TBoardKind::OrvikPro, path);
    TProHost h(*board);
    h.Open();
    EraseChip(h);
    // A driver that waits on the clock alone, reading nothing from the chip.
    board->Timing().accessMicros = 10;
    for (int i = 0; i < 100000; ++i) (void)board->In(static_cast<uint16_t>(board->Base() + 2));
    killedAt = board->NowMicroseconds();
    board->Abandon();
  }
  auto board = Open(TBoardKind::OrvikPro, path);
  EXPECT_LE(board->NowMicroseconds(), killedAt);
  EXPECT_GE(board->NowMicroseconds() + 4096 * 10, killedAt) << "at most a few thousand accesses' time is lost";
  EXPECT_TRUE(board->ChipBusy());
}

// The desktop program holds the board only for each use; a chip it left
// busy goes on between its uses as between two runs.
TEST_F(SimStateFile, AChipLeftBusyBetweenTwoUsesGoesOnByTheWallClock) {
  const std::string path = File("uses.bin");
  WriteAll(path, std::vector<uint8_t>(0x100000, 0x00));
  TBoardSharing each;
  each.mode = TBoardSharing::TMode::EachUse;
  TPortSession session("sim:aldra-pro:" + path, "", {}, each);
  session.Board()->SetWallClock(TestWall);
  {
    TBoardUse use(0x378);
    TProHost h(*session.Board());
    h.Open();
    EraseChip(h);
  }
  EXPECT_EQ(StatOf(path).size, 0x100000 + kBoardRecordBytes);
  g_wall += 8000000;
  {
    TBoardUse use(0x378);
    EXPECT_TRUE(session.Board()->ChipBusy());
    const std::vector<uint8_t>& flash = session.Board()->Flash();
    EXPECT_EQ(session.Board()->ErasedSectors(), 8u);
    EXPECT_EQ(flash[7 * kSector], 0xFF);
    EXPECT_EQ(flash[8 * kSector], 0x00);
  }
  g_wall += 8000000;
  {
    TBoardUse use(0x378);
    TProHost h(*session.Board());
    h.Open();
    EXPECT_EQ(h.Read(0xFFFFF), 0xFF);
  }
  session.Close();
  EXPECT_EQ(ReadBytes(path), std::vector<uint8_t>(0x100000, 0xFF));
}

// ---- erases over their time, and what stops them

TEST_F(SimStateFile, TheLiteResetLineStopsAnEraseWhereItStandsAndTheResetCommandDoesNot) {
  const std::string path = File("lite.bin");
  WriteAll(path, std::vector<uint8_t>(0x100000, 0x00));
  auto lite = Open(TBoardKind::AldraLite, path);
  TLpcHost h(*lite);
  h.Reset();
  EraseChip(h);
  const uint64_t start = lite->NowMicroseconds();
  AdvanceTo(*lite, start + 3500000);
  (void)h.Read(0);
  EXPECT_EQ(lite->ErasedSectors(), 3u);
  h.Reset();  // LRESET# low: as every Open does
  EXPECT_FALSE(lite->ChipBusy());
  EXPECT_EQ(h.Read(0x20000), 0xFF);
  EXPECT_EQ(h.Read(0x30000), 0x00) << "a sector the erase had not finished stays as it was";
  AdvanceTo(*lite, start + 20000000);
  EXPECT_EQ(h.Read(0xF0000), 0x00);
  lite->Close();
  const std::vector<uint8_t> file = BoardFlash(path);
  for (uint32_t s = 0; s < 16; ++s) EXPECT_EQ(file[s * kSector + 3], s < 3 ? 0xFF : 0x00) << "sector " << s;
  EXPECT_EQ(StatOf(path).size, 0x100000) << "left at rest";

  // A Pro board has no reset line, and (x, F0) does not stop an embedded erase.
  TVirtualBoard pro(TBoardKind::AldraPro);
  std::fill(pro.Flash().begin(), pro.Flash().end(), 0x00);
  TProHost p(pro);
  p.Open();
  EraseChip(p);
  p.Write(0, 0xF0);
  EXPECT_TRUE(pro.ChipBusy());
  EXPECT_EQ(pro.WritesWhileBusy(), 1u);
  AdvanceTo(pro, pro.NowMicroseconds() + 16000000);
  EXPECT_EQ(p.Read(0xFFFF0), 0xFF);
}

TEST_F(SimStateFile, ProtectedSectorsStayAndTheOthersEraseOneByOne) {
  TVirtualBoard board(TBoardKind::AldraPro);
  board.Faults().protectedSectors = 0x0003;  // sectors 0 and 1: 14 left, 16/14 s each
  std::fill(board.Flash().begin(), board.Flash().end(), 0x00);
  TProHost h(board);
  h.Open();
  EraseChip(h);
  const uint64_t start = board.NowMicroseconds() - 4;
  const uint64_t each = 16000000 / 14;
  AdvanceTo(board, start + each - 30);
  (void)h.Read(0x20000);
  EXPECT_EQ(board.Flash()[0x20000], 0x00) << "sector 2 is the first, done at 1/14 of the time";
  AdvanceTo(board, start + each);
  EXPECT_EQ(board.Flash()[0x20000], 0xFF);
  EXPECT_EQ(board.Flash()[0x30000], 0x00);
  AdvanceTo(board, start + 16000000);
  EXPECT_EQ(h.Read(0), 0x00);
  EXPECT_EQ(h.Read(0x1FFFF), 0x00);
  EXPECT_EQ(h.Read(0x20000), 0xFF);
  EXPECT_EQ(std::count(board.Flash().begin(), board.Flash().end(), 0xFF), 14 * 0x10000);
}

// ---- the status bits

TEST(SimStatusBits, Dq2AndDq3FollowTheWriteOperationStatusTable) {
  TVirtualBoard board(TBoardKind::AldraPro);
  board.Timing().programMicros = 1000;
  std::fill(board.Flash().begin(), board.Flash().end(), 0x00);
  TProHost h(board);
  h.Open();

  // Program: DQ7 the complement of bit 7, DQ5 0, DQ3 0, DQ2 standing still.
  std::fill(board.Flash().begin(), board.Flash().begin() + 16, 0xFF);
  Program(h, 0x8, 0x7F);
  std::vector<uint8_t> reads;
  for (int i = 0; i < 4; ++i) reads.push_back(h.Read(i % 2 ? 0x8 : 0x50000));
  for (size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i] & 0xBC, 0x80) << "read " << i;  // DQ7 1, DQ5 0, DQ4 0, DQ3 0, DQ2 ...
    if (i > 0) {
      EXPECT_NE(reads[i] & 0x40, reads[i - 1] & 0x40);
      EXPECT_EQ(reads[i] & 0x04, reads[0] & 0x04) << "DQ2 does not toggle in a program";
    }
  }
  AdvanceTo(board, board.NowMicroseconds() + 1000);

  // Sector erase of sector 1: DQ3 0 in the time-out, DQ2 toggling inside it only.
  EraseSector(h, 0x10000);
  const uint64_t command = board.NowMicroseconds() - 4;
  const uint8_t t1 = h.Read(0x10000), t2 = h.Read(0x10004);
  // A read reaches the chip eight accesses before it returns.
  ASSERT_LE(board.NowMicroseconds(), command + 50);
  EXPECT_EQ(t1 & 0x88, 0x00) << "DQ7 0, DQ3 0 in the time-out";
  EXPECT_EQ(t2 & 0x08, 0x00);
  EXPECT_NE(t1 & 0x04, t2 & 0x04);
  AdvanceTo(board, command + 50);
  const uint8_t a = h.Read(0x10000), b = h.Read(0x20000), c = h.Read(0x3FFFF), d = h.Read(0x1FFFF);
  for (uint8_t s : {a, b, c, d}) EXPECT_EQ(s & 0xA8, 0x08) << "DQ7 0, DQ5 0, DQ3 1 once the erase has begun";
  EXPECT_EQ(a & 0x04, b & 0x04) << "outside the sector DQ2 stands still";
  EXPECT_EQ(b & 0x04, c & 0x04);
  EXPECT_NE(c & 0x04, d & 0x04) << "inside it, it toggles";
  AdvanceTo(board, command + 1000000);

  // Chip erase: DQ3 1 at once, DQ2 toggling everywhere.
  EraseChip(h);
  const uint8_t e1 = h.Read(0x0), e2 = h.Read(0xF0000);
  EXPECT_EQ(e1 & 0x08, 0x08);
  EXPECT_NE(e1 & 0x04, e2 & 0x04);
  EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();
}

TEST(SimStatusBits, TheSectorEraseTimeOutTakesMoreSectorsOrEndsTheErase) {
  {
    TVirtualBoard board(TBoardKind::AldraPro);
    std::fill(board.Flash().begin(), board.Flash().end(), 0x00);
    TProHost h(board);
    h.Open();
    EraseSector(h, 0x10000);
    h.Write(0x30000, 0x30);  // inside the 50 us: sector 3 too, the time-out starts again
    const uint64_t last = board.NowMicroseconds() - 4;
    EXPECT_EQ(board.EraseSectors(), 0x000Au);
    EXPECT_EQ(board.SectorErases(), 2u);
    AdvanceTo(board, last + 1100000);
    (void)h.Read(0);
    EXPECT_TRUE(board.ChipBusy()) << "two sectors take two sector times";
    EXPECT_EQ(board.Flash()[0x10000], 0xFF);
    EXPECT_EQ(board.Flash()[0x30000], 0x00);
    AdvanceTo(board, last + 2000000);
    EXPECT_EQ(h.Read(0x30000), 0xFF);
    EXPECT_EQ(h.Read(0x20000), 0x00);
    EXPECT_EQ(h.Read(0x0), 0x00);
  }
  {
    // Any other command in the time-out: no erase, the chip reads again.
    TVirtualBoard board(TBoardKind::AldraPro);
    std::fill(board.Flash().begin(), board.Flash().end(), 0x00);
    TProHost h(board);
    h.Open();
    EraseSector(h, 0x10000);
    h.Write(0, 0xF0);
    EXPECT_FALSE(board.ChipBusy());
    EXPECT_EQ(h.Read(0x10000), 0x00);
    AdvanceTo(board, board.NowMicroseconds() + 2000000);
    EXPECT_EQ(h.Read(0x10000), 0x00);
    EXPECT_EQ(board.WritesWhileBusy(), 0u);
  }
  {
    // A (sector, 30) once the erase has begun is a write while busy: ignored.
    TVirtualBoard board(TBoardKind::AldraPro);
    std::fill(board.Flash().begin(), board.Flash().end(), 0x00);
    TProHost h(board);
    h.Open();
    EraseSector(h, 0x10000);
    AdvanceTo(board, board.NowMicroseconds() + 100);
    h.Write(0x30000, 0x30);
    EXPECT_EQ(board.EraseSectors(), 0x0002u);
    EXPECT_EQ(board.WritesWhileBusy(), 1u);
  }
}

// ---- the file itself

TEST_F(SimStateFile, ARunThatOnlyReadsLeavesTheFileAsItWas) {
  const std::string plain = File("plain.bin"), left = File("left.bin");
  std::vector<uint8_t> image(0x100000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  WriteAll(plain, image);
  {
    // A file whose chip a killed run left in autoselect: it keeps answering IDs.
    WriteAll(left, image);
    auto board = Open(TBoardKind::AldraPro, left);
    TProHost h(*board);
    h.Open();
    Unlock(h);
    h.Write(0x5555, 0x90);
    board->Abandon();
  }
  for (const std::string& path : {plain, left}) {
    SCOPED_TRACE(path);
    const TStat before = StatOf(path);
    const std::vector<uint8_t> bytes = ReadBytes(path);
    auto board = Open(TBoardKind::AldraPro, path);
    TProHost h(*board);
    h.Open();
    for (uint32_t a = 0; a < 64; ++a) (void)h.Read(a * 0x3FFF);
    board->Close();
    board.reset();
    EXPECT_TRUE(ReadBytes(path) == bytes);
    EXPECT_EQ(StatOf(path), before) << "same inode, size and time";
  }

  // Also through a port session of a whole run, as aldrabm-cli holds one.
  const TStat before = StatOf(plain);
  {
    TBoardSharing run;
    run.mode = TBoardSharing::TMode::WholeRun;
    TPortSession session("sim:aldra-pro:" + plain, "", {}, run);
    TProHost h(*session.Board());
    h.Open();
    for (uint32_t a = 0; a < 64; ++a) (void)h.Read(a);
    session.Close();
  }
  EXPECT_EQ(StatOf(plain), before);
  EXPECT_TRUE(ReadBytes(plain) == image);
}

TEST_F(SimStateFile, AHardLinkIsTheSameBoardAndTheFileKeepsItsInode) {
  const std::string path = File("a.bin"), other = File("b.bin");
  WriteAll(path, std::vector<uint8_t>(0x100000, 0xFF));
  ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
  const ino_t ino = StatOf(path).ino;
  {
    auto board = Open(TBoardKind::AldraPro, path);
    board->Timing().programMicros = 0;
    TProHost h(*board);
    h.Open();
    Program(h, 0x100, 0x11);
    Unlock(h);
    h.Write(0x5555, 0xA0);
    board->Abandon();
  }
  {
    auto board = Open(TBoardKind::AldraPro, other);
    EXPECT_EQ(board->Flash()[0x100], 0x11);
    EXPECT_EQ(board->ChipSequence(), 3) << "the other name's board waits for the same data cycle";
    board->Timing().programMicros = 0;
    TProHost h(*board);
    h.Open();
    h.Write(0x200, 0x22);
    board->Close();
  }
  EXPECT_EQ(BoardFlash(path)[0x200], 0x22);
  EXPECT_EQ(StatOf(path).ino, ino);
  EXPECT_EQ(StatOf(other).ino, ino);
  // A desktop-style session, between its uses, sees what another run left.
  TBoardSharing each;
  each.mode = TBoardSharing::TMode::EachUse;
  TPortSession session("sim:aldra-pro:" + other, "", {}, each);
  {
    TBoardUse use(0x378);
    EXPECT_EQ(session.Board()->ChipSequence(), 0);
  }
  {
    auto board = Open(TBoardKind::AldraPro, path);
    TProHost h(*board);
    h.Open();
    Unlock(h);
    board->Abandon();
  }
  {
    TBoardUse use(0x378);
    EXPECT_EQ(session.Board()->ChipSequence(), 2) << "a change of the record alone is a change";
    TProHost h(*session.Board());
    h.Open();
    h.Write(0x5555, 0xA0);
    h.Write(0x300, 0x33);
  }
  session.Close();
  EXPECT_EQ(BoardFlash(path)[0x300], 0x33);
  EXPECT_EQ(StatOf(path).ino, ino);
}

TEST_F(SimStateFile, APlainImageIsAChipAtRestAndOtherSizesOrRecordsAreRefused) {
  const std::string path = File("plain.bin");
  std::vector<uint8_t> image(0x100000, 0x00);
  WriteAll(path, image);
  {
    auto board = Open(TBoardKind::AldraPro, path);
    EXPECT_EQ(board->ChipSequence(), 0);
    EXPECT_FALSE(board->ChipBusy());
    TProHost h(*board);
    h.Open();
    h.Write(0x1234, 0xFF);  // read mode: no program pending
    EXPECT_EQ(board->Programs(), 0u);
    EXPECT_EQ(h.Read(0x1234), 0x00);
    board->Close();
  }
  EXPECT_EQ(StatOf(path).size, 0x100000);

  const std::string odd = File("odd.bin");
  for (size_t size : {size_t{0x100000 - 1}, size_t{0x100001}, size_t{0x100000 + kBoardRecordBytes + 1},
                      size_t{0x100000 + 2 * kBoardRecordBytes}, size_t{0x200000 + kBoardRecordBytes}}) {
    SCOPED_TRACE(size);
    WriteAll(odd, std::vector<uint8_t>(size, 0xFF));
    TVirtualBoard board(TBoardKind::AldraPro);
    EXPECT_THROW(board.AttachFile(odd), EFileError);
    EXPECT_EQ(board.AttachedFile(), "");
    EXPECT_THROW(CreatePortBackend(ParsePortSpec("sim:aldra-pro:" + odd)), EFileError);
    EXPECT_EQ(StatOf(odd).size, static_cast<off_t>(size)) << "left as it was";
  }
  // The right size, but what follows the flash is no chip state.
  WriteAll(odd, std::vector<uint8_t>(0x100000 + kBoardRecordBytes, 0x00));
  TVirtualBoard board(TBoardKind::AldraPro);
  try {
    board.AttachFile(odd);
    ADD_FAILURE() << "loaded";
  } catch (const EFileError& e) {
    EXPECT_NE(std::string(e.what()).find("no chip state"), std::string::npos) << e.what();
  }
}

TEST_F(SimStateFile, AWriteThatFailsIsReportedByClose) {
  // A full file system, as a file size limit makes one: the record is
  // written before it is mapped, so the failure is an error, not a fault.
  const std::string path = File("full.bin");
  WriteAll(path, std::vector<uint8_t>(0x100000, 0xFF));
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 1;
    try {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{0x100000, 0x100000};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      TVirtualBoard board(TBoardKind::AldraPro);
      board.AttachFile(path);
      TProHost h(board);
      h.Open();
      Unlock(h);
      // The board that could not keep its state is gone: its lines float.
      const bool gone = board.In(0x379) == 0xFF && board.In(0x379) == 0xFF;
      try {
        board.Close();
        code = 2;
      } catch (const EFileError& e) {
        code = std::string(e.what()).find(std::strerror(EFBIG)) != std::string::npos ? 0 : 3;
      }
      if (code == 0 && !gone) code = 5;
    } catch (...) {
      code = 4;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(StatOf(path).size, 0x100000) << "nothing half-written";

  // A file this user may not write: refused at the start, or reported by Close.
  const std::string locked = File("locked.bin");
  WriteAll(locked, std::vector<uint8_t>(0x100000, 0xFF));
  ::chmod(locked.c_str(), 0444);
  EXPECT_TRUE(test::RunUnprivileged(
      [&] {
    EXPECT_THROW(CreatePortBackend(ParsePortSpec("sim:aldra-pro:" + locked)), EFileError);
    TVirtualBoard board(TBoardKind::AldraPro);
    board.AttachFile(locked);
    TProHost h(board);
    h.Open();
    (void)h.Read(0);
    Unlock(h);
    try {
      board.Close();
      ADD_FAILURE() << "a write that failed was not reported";
    } catch (const EFileError& e) {
      EXPECT_NE(std::string(e.what()).find(std::strerror(EACCES)), std::string::npos) << e.what();
    }
      },
      {tmp_.path}));
  EXPECT_EQ(StatOf(locked).size, 0x100000);
}

// The second user of a board file in a shared sticky folder, whom the file's
// mode lets write it, uses it in place: nothing is replaced, so the folder's
// sticky bit has nothing to refuse.
TEST_F(SimStateFile, ASecondUserTheFileLetsWriteUsesItInASharedFolder) {
  const std::string shared = tmp_.Dir("shared");
  ::chmod(tmp_.path.c_str(), 0711);
  ::chmod(shared.c_str(), 01777);
  const std::string path = shared + "/board.bin";
  WriteAll(path, std::vector<uint8_t>(0x100000, 0xFF));
  ::chmod(path.c_str(), 0666);
  const TStat before = StatOf(path);
  EXPECT_TRUE(test::RunUnprivileged([&] {
    TBoardSharing run;
    run.mode = TBoardSharing::TMode::WholeRun;
    TPortSession session("sim:aldra-pro,program=0:" + path, "", {}, run);
    TProHost h(*session.Board());
    h.Open();
    Program(h, 0x10, 0x01);
    EXPECT_NO_THROW(session.Close());
  }));
  EXPECT_EQ(BoardFlash(path)[0x10], 0x01);
  EXPECT_EQ(StatOf(path).ino, before.ino);

  // Nor need the folder be writable at all, once the file exists.
  const std::string closed = tmp_.Dir("closed");
  const std::string inside = closed + "/board.bin";
  WriteAll(inside, std::vector<uint8_t>(0x100000, 0xFF));
  ::chmod(inside.c_str(), 0666);
  ::chmod(closed.c_str(), 0755);
  EXPECT_TRUE(test::RunUnprivileged([&] {
    TPortSession session("sim:aldra-pro,program=0:" + inside, "", {}, {});
    TProHost h(*session.Board());
    h.Open();
    Program(h, 0x20, 0x02);
    EXPECT_NO_THROW(session.Close());
  }));
  EXPECT_EQ(BoardFlash(inside)[0x20], 0x02);
}

// ---- kill/N

TEST_F(SimStateFile, KillEndsTheProcessAtExactlyThatAccessAndLeavesATruthfulFile) {
  // Where the access count stands when the chip takes the (5555, A0) cycle.
  TVirtualBoard counted(TBoardKind::AldraPro);
  TProHost hc(counted);
  hc.Open();
  Program(hc, 0x77, 0x00);
  Unlock(hc);
  hc.Write(0x5555, 0xA0);
  const uint64_t taken = counted.Accesses() - 4;  // the write strobe falls four accesses before the end

  for (const auto& [at, sequence] : {std::pair{taken - 1, 2}, std::pair{taken, 3}}) {
    SCOPED_TRACE(at);
    const std::string path = File("kill-" + std::to_string(at) + ".bin");
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto backend = CreatePortBackend(ParsePortSpec("sim:aldra-pro,fault=kill/" + std::to_string(at) + ":" + path));
      auto& board = dynamic_cast<TVirtualBoard&>(*backend);
      TProHost h(board);
      h.Open();
      Program(h, 0x77, 0x00);
      Unlock(h);
      h.Write(0x5555, 0xA0);
      h.Write(0x78, 0x00);
      _exit(0);  // not killed
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    auto board = Open(TBoardKind::AldraPro, path);
    EXPECT_EQ(board->Flash()[0x77], 0x00);
    EXPECT_EQ(board->Flash()[0x78], 0xFF);
    EXPECT_EQ(board->ChipSequence(), sequence);
  }
  EXPECT_THROW(ParsePortSpec("sim:aldra-pro,fault=kill/0"), EPortSpecError);
  EXPECT_EQ(ParsePortSpec("sim:aldra-pro,fault=kill/1234").faults.killAt, 1234u);
}

}  // namespace
}  // namespace aldrabm
