// SPDX-License-Identifier: GPL-3.0-or-later
// A run can end between the bus cycles of a command: killed, a cable pulled,
// a program stopped in the middle. The chip then waits for the rest of that
// command, and the next run's first cycles would complete it: a program left
// pending takes the first unlock cycle as its data. Every identification
// therefore first leaves the chip reading array data, and these tests put
// the chip in each state a killed run can leave, by the bus cycles that run
// would have sent, then identify it with the real driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "chip/uDetectAldra.h"
#include "flasher_test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

using namespace aldrabm;
using namespace aldrabm::test;

namespace {

// How a run left the chip: the cycles it sent before it ended.
struct TLeftState {
  const char* name;
  bool bypassRevision;  // the chip revision with unlock bypass
  std::function<void(TAldraFlasher&)> send;
};

void Unlock(TAldraFlasher& d) {
  d.WriteByte(0x5555, 0xAA);
  d.WriteByte(0x2AAA, 0x55);
}

const TLeftState kStates[] = {
    {"ReadMode", false, [](TAldraFlasher&) {}},
    {"FirstUnlockCycle", false, [](TAldraFlasher& d) { d.WriteByte(0x5555, 0xAA); }},
    {"BothUnlockCycles", false, Unlock},
    {"ProgramPending", false,
     [](TAldraFlasher& d) {
       Unlock(d);
       d.WriteByte(0x5555, 0xA0);
     }},
    {"EraseSetUp", false,
     [](TAldraFlasher& d) {
       Unlock(d);
       d.WriteByte(0x5555, 0x80);
     }},
    {"EraseSetUpAndUnlock", false,
     [](TAldraFlasher& d) {
       Unlock(d);
       d.WriteByte(0x5555, 0x80);
       Unlock(d);
     }},
    {"Identification", false,
     [](TAldraFlasher& d) {
       Unlock(d);
       d.WriteByte(0x5555, 0x90);
     }},
    {"UnlockBypass", true,
     [](TAldraFlasher& d) {
       Unlock(d);
       d.WriteByte(0x5555, 0x20);
     }},
    {"BypassProgramPending", true,
     [](TAldraFlasher& d) {
       Unlock(d);
       d.WriteByte(0x5555, 0x20);
       d.WriteByte(0, 0xA0);
     }},
    {"BypassResetHalfDone", true,
     [](TAldraFlasher& d) {
       Unlock(d);
       d.WriteByte(0x5555, 0x20);
       d.WriteByte(0, 0x90);
     }},
    {"FailedProgram", false,
     [](TAldraFlasher& d) {
       // A 1 over a 0: the chip gives up and toggles until the reset command.
       Unlock(d);
       d.WriteByte(0x5555, 0xA0);
       d.WriteByte(0x1234, 0xFF);
     }},
};

struct TStateCase {
  TBoardDriver board;
  TLeftState state;
};

std::vector<TStateCase> AllCases() {
  std::vector<TStateCase> cases;
  for (const TBoardDriver& b : kBoardDrivers)
    for (const TLeftState& s : kStates) cases.push_back({b, s});
  return cases;
}

struct TStateRow {
  TStateCase c;
  TBoardKind kind;
  std::function<std::unique_ptr<TAldraFlasher>()> make;
};

std::vector<TStateRow> Rows() {
  std::vector<TStateRow> rows;
  for (const TStateCase& c : AllCases()) rows.push_back({c, c.board.kind, c.board.make});
  return rows;
}

class LeftBehind : public DriverOnBoard<TStateRow> {
 protected:
  void SetUp() override {
    DriverOnBoard::SetUp();
    board.SetUnlockBypass(GetParam().c.state.bypassRevision);
    // No byte blank where the cycles above point: a byte that changed shows.
    board.Flash() = RandomBytes(board.FlashSize(), 7);
    board.Flash()[0x5555] = 0x3C;
    board.Flash()[0x0000] = 0x5A;
    board.Flash()[0x1234] = 0x00;
  }
};

}  // namespace

TEST_P(LeftBehind, TheNextIdentificationIsExactAndChangesNoByte) {
  const TStateRow& row = GetParam();
  driver->Open();
  row.c.state.send(*driver);
  const std::vector<uint8_t> before = board.Flash();
  EXPECT_EQ(driver->ReadDeviceCode(), driver->ExpectedDeviceCode());
  EXPECT_TRUE(board.Flash() == before) << "a byte changed";
  EXPECT_FALSE(board.ChipInBypass());
  EXPECT_FALSE(board.ChipInIdMode());
  EXPECT_FALSE(board.ChipFailed());
  EXPECT_FALSE(board.ChipBusy());
  EXPECT_TRUE(messages.Messages().empty());
  // And the chip takes commands again.
  const uint8_t wanted = static_cast<uint8_t>(before[0x40] & 0x0F);
  driver->ProgramByte(0x40, wanted);
  EXPECT_EQ(board.Flash()[0x40], wanted);
}

INSTANTIATE_TEST_SUITE_P(States, LeftBehind, ::testing::ValuesIn(Rows()), [](const auto& info) {
  return std::string(info.param.c.board.name) + "_" + info.param.c.state.name;
});

namespace {

class BusyLeftBehind : public DriverOnBoard<TBoardDriver> {};

void SectorErase(TAldraFlasher& d, uint32_t sector) {
  Unlock(d);
  d.WriteByte(0x5555, 0x80);
  Unlock(d);
  d.WriteByte(sector, 0x30);
}

}  // namespace

// A run that ended during an erase leaves a chip still busy with it. On the
// Pro boards nothing but time ends it: the identification waits and says so,
// and does not take the toggling status for "no board". The Aldra Lite's
// reset clocks stop the erase, so its identification needs no wait.
TEST_P(BusyLeftBehind, AnEraseStillRunningIsWaitedForAndSaid) {
  board.Timing().sectorEraseMicros = 50'000;
  board.Timing().chipEraseMicros = 200'000;
  const bool lite = GetParam().kind == TBoardKind::AldraLite;
  board.Flash() = RandomBytes(board.FlashSize(), 9);
  driver->Open();
  if (lite)
    driver->SendChipErase();
  else
    SectorErase(*driver, 0x20000);
  // Past the sector erase's time-out of 50 us, in which any write would
  // still call the erase off: the run ended while the chip was erasing.
  for (int i = 0; i < 4; ++i) driver->ReadByte(0);
  EXPECT_TRUE(board.ChipBusy());
  EXPECT_EQ(driver->ReadDeviceCode(), driver->ExpectedDeviceCode());
  EXPECT_FALSE(board.ChipBusy());
  EXPECT_TRUE(messages.Messages().empty());
  if (lite) {
    EXPECT_TRUE(observer.statuses.empty());
    return;
  }
  ASSERT_EQ(observer.statuses.size(), 1u);
  const std::string limit = GetParam().kind == TBoardKind::OrvikPro ? "512 s" : "256 s";
  EXPECT_EQ(observer.statuses[0],
            "The chip is still busy, most likely with an erase that a stopped run began: waiting up to " + limit +
                " for it to finish...");
  EXPECT_TRUE(std::all_of(board.Flash().begin() + 0x20000, board.Flash().begin() + 0x30000,
                          [](uint8_t b) { return b == 0xFF; }));
}

// A chip that never stops toggling is given up on at the chip erase's limit,
// as a time-out, never as a missing board.
TEST_P(BusyLeftBehind, AChipThatNeverSettlesIsATimeOut) {
  if (GetParam().kind == TBoardKind::AldraLite) GTEST_SKIP() << "the Lite's reset clocks stop any operation";
  faultInjected = true;
  board.Timing().accessMicros = 100'000;
  board.Faults().stuckBusy = true;
  driver->Open();
  SectorErase(*driver, 0x20000);
  try {
    driver->ReadDeviceCode();
    ADD_FAILURE() << "no failure";
  } catch (const ESilentAbort& e) {
    EXPECT_EQ(e.Kind(), fkTimeOut);
  }
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_TRUE(Contains(messages.Last().text, "The chip stayed busy with a chip erase")) << messages.Last().text;
  EXPECT_TRUE(Contains(messages.Last().text, "does not stop a chip that is still busy")) << messages.Last().text;
}

INSTANTIATE_TEST_SUITE_P(Boards, BusyLeftBehind, ::testing::ValuesIn(kBoardDrivers),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The same across two runs: a run on a board file is killed (the board
// dropped as a killed process drops it, nothing more written), and the next
// run starts on the same file and detects the board as a user's next command
// would, automatically.

namespace {

uint64_t g_wall = 1'800'000'000'000'000ull;  // moved by the tests, never waited on
uint64_t TestWall() { return g_wall; }

class KilledRun : public ::testing::TestWithParam<TBoardDriver> {
 protected:
  void SetUp() override {
    SetThousandsSeparator(",");
    image = RandomBytes(BoardFlashSize(GetParam().kind), 11);
    image[0x5555] = 0x3C;
    test::WriteAll(path, image);
  }
  // A run of the board on the file, its driver on the port.
  struct TRun {
    TRun(TBoardKind kind, const std::string& file, bool bypass) : board(kind) {
      board.SetWallClock(TestWall);
      board.SetUnlockBypass(bypass);
      board.Timing().chipEraseMicros = 4'000'000;  // 16 sectors of 250 ms on the 1 MB part
      board.AttachFile(file);
    }
    TVirtualBoard board;
    TPortScope scope{&board};
  };
  // What the next run's automatic detection finds, in the command line's order.
  uint8_t Detect(TAldraFlashDetector& detector, TRecordingObserver& observer) {
    for (TAldraFlasher* d : detector.Drivers()) d->SetObserver(&observer);
    detector.SetProbeOrder(2);
    return detector.Detect();
  }
  uint8_t Expected() const { return GetParam().kind == TBoardKind::AldraLite ? 3 : 2; }

  test::TempDir dir;
  std::string path = dir.File("board.bin");
  std::vector<uint8_t> image;
  TScriptedMessages messages;
};

}  // namespace

TEST_P(KilledRun, BetweenTheUnlockCyclesAndTheDataCycle) {
  {
    TRun run(GetParam().kind, path, false);
    std::unique_ptr<TAldraFlasher> driver = GetParam().make();
    driver->Open();
    driver->SendProgramCommand();  // the data byte never came
    run.board.Abandon();
  }
  TRun next(GetParam().kind, path, false);
  TAldraFlashDetector detector;
  TRecordingObserver observer;
  EXPECT_EQ(Detect(detector, observer), Expected());
  EXPECT_EQ(detector.LastFlashID(), detector.CurrentFlasher()->ExpectedDeviceCode());
  EXPECT_EQ(detector.CurrentFlasher()->Board().kind, GetParam().kind);
  EXPECT_EQ(next.board.Flash()[0x5555], 0x3C);
  EXPECT_TRUE(next.board.Flash() == image) << "a byte changed";
  EXPECT_TRUE(messages.Messages().empty());
}

TEST_P(KilledRun, InUnlockBypass) {
  {
    TRun run(GetParam().kind, path, true);
    std::unique_ptr<TAldraFlasher> driver = GetParam().make();
    driver->Open();
    driver->EnterUnlockBypass();
    driver->WriteByte(0x1000, 0xA0);  // a bypass program, killed before its data
    run.board.Abandon();
  }
  TRun next(GetParam().kind, path, true);
  TAldraFlashDetector detector;
  TRecordingObserver observer;
  EXPECT_EQ(Detect(detector, observer), Expected());
  EXPECT_EQ(detector.CurrentFlasher()->Board().kind, GetParam().kind);
  EXPECT_FALSE(next.board.ChipInBypass());
  EXPECT_TRUE(next.board.Flash() == image) << "a byte changed";
}

// Killed a second into a chip erase and detected at once: the Pro boards'
// chip is still erasing, so detection waits and says so, and finds the board
// with its chip erased whole; the Aldra Lite's reset clocks stop the erase,
// so it finds the board at once, with the sectors the erase had not reached
// as they were.
TEST_P(KilledRun, OneSecondIntoAChipErase) {
  const bool lite = GetParam().kind == TBoardKind::AldraLite;
  uint64_t erasing = 0;
  {
    TRun run(GetParam().kind, path, false);
    std::unique_ptr<TAldraFlasher> driver = GetParam().make();
    driver->Open();
    driver->SendChipErase();
    const uint64_t start = run.board.NowMicroseconds();
    while (run.board.NowMicroseconds() - start < 1'000'000) driver->ReadByte(0);
    EXPECT_TRUE(run.board.ChipBusy());
    erasing = run.board.NowMicroseconds() - start;
    run.board.Abandon();
  }
  TRun next(GetParam().kind, path, false);
  TAldraFlashDetector detector;
  TRecordingObserver observer;
  EXPECT_EQ(Detect(detector, observer), Expected());
  EXPECT_EQ(detector.CurrentFlasher()->Board().kind, GetParam().kind);
  EXPECT_FALSE(next.board.ChipBusy());
  EXPECT_TRUE(messages.Messages().empty());
  const std::vector<uint8_t>& flash = next.board.Flash();
  const uint32_t sectors = static_cast<uint32_t>(flash.size() / 0x10000);
  if (!lite) {
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
    ASSERT_FALSE(observer.statuses.empty());
    EXPECT_TRUE(Contains(observer.statuses.front(), "The chip is still busy")) << observer.statuses.front();
    return;
  }
  EXPECT_TRUE(observer.statuses.empty());
  // The sectors done by the time of the kill are blank, the rest untouched.
  const uint64_t done = erasing * sectors / 4'000'000;
  ASSERT_GE(done, 1u);
  ASSERT_LT(done, sectors);
  for (uint32_t s = 0; s < sectors; ++s) {
    const auto from = flash.begin() + s * 0x10000, to = from + 0x10000;
    if (s < done)
      EXPECT_TRUE(std::all_of(from, to, [](uint8_t b) { return b == 0xFF; })) << "sector " << s;
    else
      EXPECT_TRUE(std::equal(from, to, image.begin() + s * 0x10000)) << "sector " << s;
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, KilledRun, ::testing::ValuesIn(kBoardDrivers),
                         [](const auto& info) { return std::string(info.param.name); });
