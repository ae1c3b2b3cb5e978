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

#include "flasher_test_util.h"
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
