// SPDX-License-Identifier: GPL-3.0-or-later
// Port back ends: selection, the start-up check, the hardware back ends' logic
// on a fake /proc tree and fake system calls, the trace, the installed path.
#include <gtest/gtest.h>

#include <pwd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/uAtomicFile.h"
#include "base/uScriptedMessages.h"
#include "chip/uAldraPro.h"
#include "chip/uPortBackends.h"
#include "port/uPortDriver.h"
#include "sim/uVirtualBoard.h"
#include "tests/base/unprivileged_test_util.h"
#include "tests/chip/flasher_test_util.h"
#include "tests/support/env_scope.h"
#include "tests/support/fake_syscalls.h"
#include "tests/support/temp_dir.h"

namespace aldrabm {
namespace {

using test::TempDir;

// ---- the start-up check

TEST(PortDriverCheck, UnavailablePortShowsTheErrorBoxAndSaysExit) {
  // The recorder has to exist before the check runs, since the text, kind and buttons compared
  // below are read from what it collected.
  TScriptedMessages messages;
  TUnavailablePort none("direct: no port permission");
  EXPECT_FALSE(PortDriverCheck(&none));
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Last().text, "Port driver not available.");
  EXPECT_EQ(messages.Last().kind, mkError);
  EXPECT_EQ(messages.Last().buttons, mbsCancel);

  // A null back end counts as an unavailable port and raises the box again, which takes the count
  // of recorded messages from 1 to 2.
  EXPECT_FALSE(PortDriverCheck(nullptr));
  EXPECT_EQ(messages.Messages().size(), 2u);
}

TEST(PortDriverCheck, ReachablePortShowsNothing) {
  TScriptedMessages messages;
  TVirtualBoard board(TBoardKind::None);  // a port with nothing on it still is a port
  EXPECT_TRUE(PortDriverCheck(&board));
  EXPECT_TRUE(messages.Messages().empty());
}

// ---- fakes of the system calls

// Port I/O that answers 0x78 and fails the test on an access it did not grant.
struct FakeRawIo : test::TFakeRawIo {
  // The idle value differs from the 0xFF that a refused read returns, so a test can tell a read
  // that reached the fake from one the back end answered itself. The virtual boards below also
  // read 0x78 on their status register.
  FakeRawIo() {
    checkGranted = true;
    idle = 0x78;
  }
};

// The permission covers a window of three registers, and an access outside it moves the window
// instead of failing. The fake logs each permission call, so the length of io.calls shows when the
// window moved and when an access cost no system call.
TEST(DirectBackend, HoldsThePermissionOfTheThreeRegistersOfTheBaseInUse) {
  FakeRawIo io;
  TDirectPortBackend port(io);
  ASSERT_TRUE(port.Acquire(0x378));
  port.Out(0x378, 0x01);
  port.Out(0x37A, 0x0C);
  EXPECT_EQ(port.In(0x379), 0x78);
  ASSERT_EQ(io.calls.size(), 1u);  // no system call per access
  // The user picks 0x278: the first write there moves the window.
  port.Out(0x278, 0x00);
  EXPECT_EQ(port.In(0x279), 0x78);
  port.Out(0x27A, 0x04);
  // Call 0 granted 0x378, call 1 gives it back and call 2 grants 0x278 to 0x27A. The old window is
  // released before the new one is taken, and the read of 0x279 and the write to 0x27A add no
  // calls because they lie inside the new window.
  ASSERT_EQ(io.calls.size(), 3u);
  EXPECT_FALSE(io.calls[1].on);
  EXPECT_EQ(io.calls[1].from, 0x378);
  EXPECT_TRUE(io.calls[2].on);
  EXPECT_EQ(io.calls[2].from, 0x278);
  EXPECT_EQ(io.calls[2].count, 3);
  EXPECT_FALSE(io.granted[0x378]);
  // A status read first: its base is one below.
  port.In(0x3BD);
  // The base is worked out from the register touched: 0x3BD is a status register, so the window
  // starts at 0x3BD - 1 = 0x3BC. Taking the address itself as the base would leave the data
  // register outside the window.
  EXPECT_EQ(port.Base(), 0x3BC);
  port.Close();
  EXPECT_FALSE(io.granted[0x3BC]);
  EXPECT_FALSE(port.IsDriverInstalled());
}

TEST(DirectBackend, RefusedPermissionFloatsAndReportsUnavailable) {
  FakeRawIo io;
  io.refuse = true;
  TDirectPortBackend port(io);
  EXPECT_FALSE(port.Acquire(0x378));
  EXPECT_EQ(port.LastError(), EPERM);
  EXPECT_EQ(port.In(0x379), 0xFF);
  port.Out(0x378, 0x00);
  // Neither access may reach the raw port without permission: the read answers 0xFF by itself, the
  // write is dropped, and each adds one to Refused().
  EXPECT_TRUE(io.ins.empty());
  EXPECT_TRUE(io.outs.empty());
  EXPECT_EQ(port.Refused(), 2u);

  TPortEnvironment env;
  env.raw = &io;
  // A folder that does not exist keeps the parallel ports of the machine running the test out of
  // the result.
  env.procRoot = "/nonexistent-parport-root";
  auto chosen = CreatePortBackend(ParsePortSpec("direct"), env);
  EXPECT_FALSE(chosen->IsDriverInstalled());
  EXPECT_NE(dynamic_cast<TUnavailablePort*>(chosen.get())->Reason().find("permission"), std::string::npos);
}

TEST(DirectBackend, ReasonTellsMissingRightsFromAKernelWithoutPortIo) {
  struct TCase {
    int err;
    const char* spec;
    std::string reason;  // the start of the reason
  };
  // The system's part of each text comes from strerror, so the rows hold whatever wording the C
  // library uses. For auto the direct reason is followed by a semicolon and only opens the text,
  // which is why the comparison looks at the start alone.
  const TCase cases[] = {
      {EPERM, "direct", std::string("direct: no port permission (") + std::strerror(EPERM) + ")"},
      {ENOSYS, "direct", std::string("direct: this kernel offers no port I/O (") + std::strerror(ENOSYS) + ")"},
      {ENOSYS, "auto", std::string("direct: this kernel offers no port I/O (") + std::strerror(ENOSYS) + ");"},
  };
  for (const TCase& c : cases) {
    FakeRawIo io;
    io.refuse = true;
    io.refuseWith = c.err;
    TPortEnvironment env;
    env.raw = &io;
    env.procRoot = "/nonexistent-parport-root";
    auto chosen = CreatePortBackend(ParsePortSpec(c.spec), env);
    auto* none = dynamic_cast<TUnavailablePort*>(chosen.get());
    ASSERT_NE(none, nullptr) << c.spec;
    // Searching backwards from position 0 can match only at position 0, so this is a starts-with
    // test. A plain find would also accept the reason somewhere in the middle.
    EXPECT_EQ(none->Reason().rfind(c.reason, 0), 0u) << none->Reason();
  }
}

using FakePpdev = test::TFakePpdev;

using test::AddParport;

// The base address is the first number of the entry, in decimal: 888 is 0x378 and 632 is 0x278.
// The result is ordered by port number although parport1 is made first here. An entry without a
// readable address is left out without spoiling the others, and a missing folder gives an empty
// list.
TEST(PpdevBackend, ListsPortsByTheirBaseAddress) {
  TempDir dir;
  AddParport(dir.path, "parport1", "632\t0\n");
  AddParport(dir.path, "parport0", "888\t1912\n");
  AddParport(dir.path, "default", "");
  AddParport(dir.path, "parport2", "garbage\n");
  std::filesystem::create_directories(dir.path + "/parport3");  // no base-addr
  const std::vector<TParportInfo> ports = ListParports(dir.path, "/devx");
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].number, 0);
  EXPECT_EQ(ports[0].base, 0x378);
  EXPECT_EQ(ports[0].device, "/devx/parport0");
  EXPECT_EQ(ports[1].base, 0x278);
  EXPECT_EQ(ports[1].device, "/devx/parport1");
  EXPECT_TRUE(ListParports(dir.path + "/missing", "/dev").empty());
}

// Built directly, this back end opens nothing until the first access to a port, so it reports no
// driver before that. Each device is opened and claimed once and then kept, and Close releases and
// closes every one that was opened. The fake hands out descriptors from 10 up, so 10 is parport0
// and 11 is parport1.
TEST(PpdevBackend, RoutesRegistersToTheMatchingDeviceClaimedOnce) {
  FakePpdev io;
  TPpdevPortBackend port({{0, 0x378, "/d/parport0"}, {1, 0x278, "/d/parport1"}}, io);
  EXPECT_FALSE(port.IsDriverInstalled());
  port.Out(0x378, 0x12);
  port.Out(0x37A, 0x0D);
  EXPECT_EQ(port.In(0x379), 0x40);
  port.Out(0x378, 0x00);
  EXPECT_TRUE(port.IsDriverInstalled());
  ASSERT_EQ(io.opened.size(), 1u);
  EXPECT_EQ(io.claims[10], 1);
  port.Out(0x27A, 0x04);
  EXPECT_EQ(io.opened.size(), 2u);
  // The log holds values in decimal: 0x12 appears as 18 and 0x0D as 13. The second port is opened
  // only when 0x27A is written.
  EXPECT_EQ(io.log, (std::vector<std::string>{"/d/parport0 data 18", "/d/parport0 control 13",
                                               "/d/parport0 status", "/d/parport0 data 0",
                                               "/d/parport1 control 4"}));
  port.Close();
  EXPECT_EQ(io.releases[10], 1);
  EXPECT_EQ(io.releases[11], 1);
  EXPECT_EQ(io.closed.size(), 2u);
}

TEST(PpdevBackend, OtherOffsetsAndUnknownAddressesAreRefused) {
  FakePpdev io;
  TPpdevPortBackend port({{0, 0x378, "/d/parport0"}}, io);
  EXPECT_EQ(port.In(0x37B), 0xFF);   // beyond the three registers
  port.Out(0x37C, 1);
  EXPECT_EQ(port.In(0x378), 0xFF);   // the data register is write-only here
  EXPECT_EQ(port.In(0x37A), 0xFF);
  port.Out(0x379, 1);                // the status register takes no writes
  EXPECT_EQ(port.In(0x3BD), 0xFF);   // no port at 0x3BC
  // Each of the six accesses above counts once, whether the offset, the direction or the base was
  // wrong. The loop after this makes sure that none of them turned into a data write on the
  // device.
  EXPECT_EQ(port.Refused(), 6u);
  for (const std::string& line : io.log) EXPECT_EQ(line.find("data"), std::string::npos) << line;
}

TEST(PpdevBackend, DeviceThatWillNotOpenOrClaimIsUnavailable) {
  TempDir dir;
  AddParport(dir.path, "parport0", "888\n");
  AddParport(dir.path, "parport1", "632\n");
  FakePpdev io;
  // The two ports fail at different steps, parport0 when it is opened and parport1 when it is
  // claimed, so both ways to fail are covered in one choice. The keys must match the paths built
  // from devRoot and the entry's name.
  io.denied[dir.path + "/dev/parport0"] = 1;
  io.busy[dir.path + "/dev/parport1"] = 1;
  TPortEnvironment env;
  FakeRawIo raw;
  raw.refuse = true;
  env.raw = &raw;
  env.ppdev = &io;
  env.procRoot = dir.path;
  env.devRoot = dir.path + "/dev";
  auto chosen = CreatePortBackend(ParsePortSpec("ppdev"), env);
  EXPECT_FALSE(chosen->IsDriverInstalled());
  EXPECT_EQ(io.closed.size(), 1u);  // the busy one was opened, refused its claim, and closed
  TScriptedMessages messages;
  EXPECT_FALSE(PortDriverCheck(chosen.get()));
  EXPECT_EQ(messages.Last().text, "Port driver not available.");
}

// The three choices share one environment, and each step takes away what the step before relied
// on: first the raw permission, then the list of ports. The order of the steps matters, since auto
// stops at the first back end that works.
TEST(AutoBackend, PrefersDirectThenPpdevThenNothing) {
  TempDir dir;
  AddParport(dir.path, "parport0", "888\t1912\n");
  FakeRawIo raw;
  FakePpdev pp;
  TPortEnvironment env;
  env.raw = &raw;
  env.ppdev = &pp;
  env.procRoot = dir.path;
  env.devRoot = "/d";

  auto first = CreatePortBackend(ParsePortSpec("auto"), env);
  EXPECT_NE(dynamic_cast<TDirectPortBackend*>(first.get()), nullptr);
  EXPECT_TRUE(first->IsDriverInstalled());
  first->Close();

  raw.refuse = true;
  auto second = CreatePortBackend(ParsePortSpec("auto"), env);
  EXPECT_NE(dynamic_cast<TPpdevPortBackend*>(second.get()), nullptr);
  EXPECT_TRUE(second->IsDriverInstalled());
  // The device is already open although the test made no access: the choice itself has to open and
  // claim a port to know that ppdev works. A back end built by hand, as in the routing test above,
  // waits for its first access.
  EXPECT_EQ(pp.opened, std::vector<std::string>{"/d/parport0"});

  env.procRoot = dir.path + "/none";
  auto third = CreatePortBackend(ParsePortSpec("auto"), env);
  EXPECT_FALSE(third->IsDriverInstalled());
}

TEST(SystemBackEnds, MachineWithoutAPortReportsThemUnavailableCleanly) {
  // On a machine with a parallel port and the right to use it these come back
  // installed; everywhere else they must come back as a reasoned "unavailable".
  for (const char* text : {"direct", "ppdev", "auto"}) {
    // No environment is passed, so this asks the real system. The test therefore cannot fix which
    // answer comes back, only that IsDriverInstalled, the start-up check and the type of the
    // object agree with each other.
    auto chosen = CreatePortBackend(ParsePortSpec(text));
    ASSERT_NE(chosen, nullptr);
    TScriptedMessages messages;
    const bool reachable = chosen->IsDriverInstalled();
    EXPECT_EQ(PortDriverCheck(chosen.get()), reachable) << text;
    if (!reachable) {
      auto* none = dynamic_cast<TUnavailablePort*>(chosen.get());
      ASSERT_NE(none, nullptr) << text;
      EXPECT_FALSE(none->Reason().empty());
      RecordProperty(text, none->Reason());
      EXPECT_EQ(messages.Last().text, "Port driver not available.");
    }
    chosen->Close();
  }
}

// ---- the back-end text

TEST(PortSpec, ParsesTheBackEndsAndTheVirtualBoardsOptions) {
  // The name of a back end is matched without regard to case, as DIRECT shows.
  EXPECT_EQ(ParsePortSpec("auto").kind, TPortSpec::TKind::Auto);
  EXPECT_EQ(ParsePortSpec("DIRECT").kind, TPortSpec::TKind::Direct);
  EXPECT_EQ(ParsePortSpec("ppdev").kind, TPortSpec::TKind::Ppdev);

  TPortSpec s = ParsePortSpec("sim:aldra-lite");
  EXPECT_EQ(s.kind, TPortSpec::TKind::Sim);
  EXPECT_EQ(s.board, TBoardKind::AldraLite);
  EXPECT_EQ(s.base, 0x378);
  EXPECT_TRUE(s.file.empty());

  s = ParsePortSpec("sim:aldra-lite,fault=bad-sync");
  // Without an argument this fault takes 0xF. An argument replaces it, as bad-sync/3 does in the
  // session test below, and 16 is refused because it does not fit in four bits.
  EXPECT_EQ(s.faults.syncNibble, 0xF);

  // Options are separated by commas, fault= may be repeated, and the arguments of a fault follow
  // it after slashes. The first colon after the board ends the options, and the rest is the file
  // name, spaces included. A base is read as hexadecimal even without 0x, so 278 means 0x278,
  // while the 500 of unplug is decimal.
  s = ParsePortSpec(
      "sim:orvik-pro,base=278,seed=9,fault=wrong-id,fault=stuck-line/6/1,fault=protect/0x0F,"
      "fault=weak-byte/0x1234/0x7F,fault=unplug/500,fault=flaky/20,fault=stuck-busy:some dir/orvik.bin");
  EXPECT_EQ(s.board, TBoardKind::OrvikPro);
  EXPECT_EQ(s.base, 0x278);
  EXPECT_EQ(s.seed, 9u);
  EXPECT_EQ(s.faults.idCode, 0x01D5);
  EXPECT_EQ(s.faults.stuckLine, 6);
  EXPECT_EQ(s.faults.stuckLevel, 1);
  EXPECT_EQ(s.faults.protectedSectors, 0x0Fu);
  EXPECT_EQ(s.faults.weakAddress, 0x1234);
  EXPECT_EQ(s.faults.weakResult, 0x7F);
  EXPECT_EQ(s.faults.unplugAfter, 500u);
  EXPECT_EQ(s.faults.flakyPpm, 20u);
  EXPECT_TRUE(s.faults.stuckBusy);
  EXPECT_EQ(s.file, "some dir/orvik.bin");

  s = ParsePortSpec("sim:aldra-pro,base=0x3BC,fault=wrong-id/0x1234,fault=weak-byte,fault=no-board");
  EXPECT_EQ(s.base, 0x3BC);
  EXPECT_EQ(s.faults.idCode, 0x1234);
  // Given without arguments, weak-byte stores a marker for a random address instead of a fixed
  // one, and the byte reads 0xFF. The default of wrong-id depends on the board: 0x01AD for
  // aldra-pro, but 0x01D5 for the orvik-pro above.
  EXPECT_EQ(s.faults.weakAddress, TSimFaults::kRandomAddress);
  EXPECT_EQ(s.faults.weakResult, 0xFF);
  EXPECT_TRUE(s.faults.noBoard);
  EXPECT_EQ(ParsePortSpec("sim:aldra-pro,fault=wrong-id").faults.idCode, 0x01AD);
  EXPECT_EQ(ParsePortSpec("sim:none").board, TBoardKind::None);
  EXPECT_EQ(ParsePortSpec("sim:aldra-pro").accessMicros, 1u);
  EXPECT_EQ(ParsePortSpec("sim:aldra-pro,us=250").accessMicros, 250u);
}

TEST(PortSpec, ChipTimesRevisionAndFastFramingFaults) {
  TPortSpec s = ParsePortSpec("sim:orvik-pro,program=300,sector-erase=8000000,chip-erase=0x10,bypass=1,"
                              "fault=no-fast-latch");
  // The times accept decimal and 0x numbers alike, so chip-erase=0x10 is 16 microseconds. The same
  // values are then checked on the board itself, since parsing them would be of no use if
  // CreatePortBackend did not hand them on.
  EXPECT_EQ(s.programMicros, 300);
  EXPECT_EQ(s.sectorEraseMicros, 8000000);
  EXPECT_EQ(s.chipEraseMicros, 16);
  EXPECT_TRUE(s.unlockBypass);
  EXPECT_TRUE(s.faults.noFastLatch);
  EXPECT_FALSE(s.faults.threeWriteClock);
  auto backend = CreatePortBackend(s);
  auto* board = dynamic_cast<TVirtualBoard*>(backend.get());
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(board->Timing().programMicros, 300u);
  EXPECT_EQ(board->Timing().sectorEraseMicros, 8000000u);
  EXPECT_EQ(board->Timing().chipEraseMicros, 16u);
  EXPECT_TRUE(board->UnlockBypass());
  EXPECT_TRUE(board->Faults().noFastLatch);

  // Left out, each is the chip's own.
  s = ParsePortSpec("sim:aldra-lite,fault=three-write-clock,bypass=0");
  EXPECT_TRUE(s.faults.threeWriteClock);
  // This assignment destroys the first board, so the plain pointer to it is dead until the cast on
  // the next line sets it again.
  backend = CreatePortBackend(s);
  board = dynamic_cast<TVirtualBoard*>(backend.get());
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(board->Timing().programMicros, 7u);
  EXPECT_EQ(board->Timing().sectorEraseMicros, 1000000u);
  EXPECT_EQ(board->Timing().chipEraseMicros, 16000000u);
  EXPECT_FALSE(board->UnlockBypass());

  // Each text breaks one rule: bypass takes 0 or 1, a time must be a number, must not be empty and
  // must not be too large, and no-fast-latch takes no argument.
  for (const char* bad : {"sim:aldra-pro,bypass=2", "sim:aldra-pro,program=soon", "sim:aldra-pro,chip-erase=",
                          "sim:aldra-pro,sector-erase=99999999999", "sim:aldra-pro,fault=no-fast-latch/1"})
    EXPECT_THROW(ParsePortSpec(bad), EPortSpecError) << bad;
}

// The virtual board's clock is the time base of every chip wait: it must move
// with port accesses only, through a trace too, and never with the wall clock.
TEST(PortSpec, VirtualBoardClockAdvancesPerAccessThroughTheTrace) {
  TempDir dir;
  auto board = CreatePortBackend(ParsePortSpec("sim:aldra-pro,us=7"));
  const uint64_t start = board->NowMicroseconds();
  board->Out(0x378, 0x00);
  (void)board->In(0x379);
  (void)board->In(0x279);  // another address: still a bus cycle, still time
  // Three accesses at 7 microseconds each make 21. The fourth, made through the trace, brings it
  // to 28 on both clocks, because the trace passes the time of the board on and keeps none of its
  // own.
  EXPECT_EQ(board->NowMicroseconds() - start, 21u);
  TTracePortBackend trace(*board, dir.path + "/t.txt");
  (void)trace.In(0x379);
  EXPECT_EQ(trace.NowMicroseconds() - start, 28u);
  EXPECT_EQ(board->NowMicroseconds(), trace.NowMicroseconds());
  trace.Close();
}

// Paced, the board's clock never runs ahead of the wall clock by more than the
// slack it sleeps off: what a window test needs of a long operation.
TEST(PortSpec, APacedBoardsClockDoesNotRunAheadOfTheWallClock) {
  EXPECT_FALSE(ParsePortSpec("sim:aldra-pro").pace);
  // Thirty accesses of 1000 microseconds each make 30000 on the board's clock, which is long
  // enough for the pacing to have to sleep.
  auto board = CreatePortBackend(ParsePortSpec("sim:aldra-pro,us=1000,pace=1"));
  const auto start = std::chrono::steady_clock::now();
  const uint64_t clockStart = board->NowMicroseconds();
  for (int i = 0; i < 30; ++i) (void)board->In(0x379);
  const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  const uint64_t ran = board->NowMicroseconds() - clockStart;
  // At least its accesses' time; more only where the wall clock ran further.
  EXPECT_GE(ran, 30000u);
  // The board may be up to 3000 microseconds ahead. The slack is added to the wall time instead of
  // being taken from the board's, since an unsigned difference would wrap round to a huge number
  // if it went below zero.
  EXPECT_GE(static_cast<uint64_t>(wall.count()) + 3000, ran);
}

// Paced, the clock also follows the wall clock through time nobody drives
// the port (a window waiting on its user): a chip erase begun before is as
// far on as a real chip's, and one begun after takes its whole time.
TEST(PortSpec, APacedBoardsClockFollowsTheWallClockThroughIdleTime) {
  // Being static, the variable can be read by a lambda that captures nothing, and the test moves
  // the wall clock by assigning to it. No real time has to pass.
  static uint64_t now = 0;
  TVirtualBoard board(TBoardKind::AldraPro);
  board.Timing().pace = true;
  board.Timing().chipEraseMicros = 2000000;
  board.SetPaceClock([] { return now; });
  now = 1000000;
  aldrabm::test::TPortScope port(&board);
  TAldraProFlasher driver;
  driver.Open();
  driver.SendChipErase();
  EXPECT_TRUE(board.ChipBusy());
  now += 3000000;  // three seconds with the port idle
  (void)board.In(0x379);
  // The erase was sent with the wall clock at 1000000 and lasts 2000000, so it is over at about
  // 3000000, while the clock now stands at 4000000.
  EXPECT_FALSE(board.ChipBusy()) << "the erase did not go on while the port was idle";
  EXPECT_GE(board.NowMicroseconds(), 3000000u);
  // An erase begun now does not make up for the idle time: it is busy until
  // its own two seconds have passed on the wall clock.
  driver.SendChipErase();
  // The second erase starts at 4000000. At 5000000 half of it is left, and at 6100000 its two
  // seconds are over with a tenth of a second to spare. If the idle time were credited to it, the
  // first of the two checks would already find the chip ready.
  now += 1000000;
  (void)board.In(0x379);
  EXPECT_TRUE(board.ChipBusy());
  now += 1100000;
  (void)board.In(0x379);
  EXPECT_FALSE(board.ChipBusy());
}

TEST(PortSpec, RejectsWhatItCannotUseWithAClearMessage) {
  struct Case {
    const char* spec;
    const char* says;
  };
  // Only a fragment of each message is compared, so the text around it may change. An empty name
  // after sim: is reported as an unknown board, whereas an empty name after the second colon is
  // reported as a missing file name. The board none has no flash, so it can take no file.
  for (Case c : {Case{"lpt1", "Unknown port back end \"lpt1\""},
                 Case{"sim:aldra-max", "Unknown virtual board \"aldra-max\""},
                 Case{"sim:", "Unknown virtual board \"\""},
                 Case{"sim:aldra-pro,fault=melted", "unknown fault \"melted\""},
                 Case{"sim:aldra-pro,fault=stuck-line/2/0", "from 3 to 6"},
                 Case{"sim:aldra-pro,fault=stuck-line/6", "takes 2 argument(s)"},
                 Case{"sim:aldra-pro,fault=stuck-line/6/2", "out of range"},
                 Case{"sim:aldra-lite,fault=bad-sync/16", "out of range"},
                 Case{"sim:aldra-pro,fault=protect/lots", "needs a number"},
                 Case{"sim:aldra-pro,fault=unplug/0", "above 0"},
                 Case{"sim:aldra-pro,base=37g", "needs a number"},
                 Case{"sim:aldra-pro,colour=red", "unknown option \"colour\""},
                 Case{"sim:aldra-pro,seed", "needs a value"},
                 Case{"sim:aldra-pro,us=0", "us= takes 1 to 1000000"},
                 Case{"sim:aldra-pro,us=fast", "needs a number"},
                 Case{"sim:aldra-pro:", "file name after \":\" is empty"},
                 Case{"sim:none:/tmp/x.bin", "no flash to keep"}}) {
    // The try block is used because EXPECT_THROW would not let the test read the message.
    // ADD_FAILURE is reached only when the text was accepted.
    try {
      ParsePortSpec(c.spec);
      ADD_FAILURE() << c.spec << " was accepted";
    } catch (const EPortSpecError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.spec << ": " << e.what();
    }
  }
}

TEST(PortSpec, OptionThenEnvironmentThenAuto) {
  const char* saved = std::getenv("ALDRABM_PORT");
  // The value is copied because the pointer from getenv may no longer be valid once the
  // environment is changed. After this the pointer serves only to tell a variable that was set
  // from one that was not, so that the end can restore either state for the tests that follow.
  const std::string keep = saved ? saved : "";
  unsetenv("ALDRABM_PORT");
  EXPECT_EQ(ChoosePortSpec(""), "auto");
  setenv("ALDRABM_PORT", "sim:aldra-pro", 1);
  EXPECT_EQ(ChoosePortSpec(""), "sim:aldra-pro");
  EXPECT_EQ(ChoosePortSpec("ppdev"), "ppdev");
  if (saved)
    setenv("ALDRABM_PORT", keep.c_str(), 1);
  else
    unsetenv("ALDRABM_PORT");

  // Both spellings are covered, a value after a space and one after an equals sign. Arguments that
  // belong to the program, such as -debug and file.bin, are passed over without an error.
  const char* argv[] = {"prog", "-debug", "--port-backend", "sim:aldra-lite", "--trace=/tmp/t.txt", "file.bin"};
  const TPortOptions o = FindPortOptions(6, argv);
  EXPECT_EQ(o.spec, "sim:aldra-lite");
  EXPECT_EQ(o.trace, "/tmp/t.txt");
  const char* argv2[] = {"prog", "--port-backend=ppdev", "--trace"};
  // The last argument has no value after it. The search must stop at the count it was given
  // instead of reading past the end of the array, and it leaves the trace empty.
  const TPortOptions o2 = FindPortOptions(3, argv2);
  EXPECT_EQ(o2.spec, "ppdev");
  EXPECT_EQ(o2.trace, "");
}

// ---- trace and session

TEST(TraceBackend, WritesOneLinePerAccessInOrder) {
  TempDir dir;
  const std::string path = dir.path + "/trace.txt";
  TVirtualBoard board(TBoardKind::AldraPro);
  {
    TTracePortBackend trace(board, path);
    trace.Out(0x37A, 0x0D);
    EXPECT_EQ(trace.In(0x379), 0x78);
    trace.Out(0x378, 0x00);
    trace.Out(0x3BC, 0xAB);
    trace.Out(0x0005, 0x01);
    trace.Close();
  }
  // Addresses are written without padding, so 0x0005 becomes 0x5, while values always have two
  // digits here.
  EXPECT_EQ(ReadTextFile(path), "out 0x37a 0x0d\nin 0x379 0x78\nout 0x378 0x00\nout 0x3bc 0xab\nout 0x5 0x01\n");
  // All five accesses are in the trace, but the board counts only the three at its own base, 0x378
  // to 0x37A. Those to 0x3BC and 0x0005 pass through the trace and are not counted.
  EXPECT_EQ(board.Accesses(), 3u);
}

TEST(TraceBackend, UnwritableTraceFileIsAnError) {
  TVirtualBoard board(TBoardKind::AldraPro);
  // The file is opened in the constructor, so a bad path shows up before the first port access
  // instead of in the middle of a run.
  EXPECT_THROW(TTracePortBackend(board, "/nonexistent-folder/trace.txt"), EFileError);
}

// A trace file is written as it runs, in place; what stands at its name must
// still not make it block (a FIFO nobody reads) or write elsewhere (another
// user's link in a shared folder). A FIFO that a program reads takes the
// trace: that is how the accesses are counted without a file of gigabytes.
TEST(TraceBackend, TraceFileThatIsNoPlainFileOrAForeignLinkIsRefused) {
  TempDir dir;
  TVirtualBoard board(TBoardKind::AldraPro);
  const std::string fifo = dir.path + "/trace.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  try {
    TTracePortBackend trace(board, fifo);
    ADD_FAILURE() << "opened";
  } catch (const EFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write to \"" + fifo + "\". It is a FIFO that no program reads.");
  }
  {
    // Without O_NONBLOCK this open would wait for a writer, and the writer is opened only
    // afterwards in the same thread, so the test would hang. With a reader present, the same FIFO
    // that was refused above is accepted.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
      TTracePortBackend trace(board, fifo);
      (void)trace.In(0x379);
      trace.Close();
    }
    char line[64] = {};
    // The line is still in the pipe after the trace has closed, because the reader stayed open.
    // One byte of the buffer is left unread so that the text always ends in a zero.
    EXPECT_GT(read(reader, line, sizeof line - 1), 0);
    EXPECT_EQ(std::string(line).rfind("in 0x379 ", 0), 0u) << line;
    close(reader);
  }
  try {
    TTracePortBackend trace(board, dir.path);
    ADD_FAILURE() << "opened a folder";
  } catch (const EFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + dir.path + "\". It is neither a regular file nor a FIFO.");
  }
  // The checks above have already run by this point, so for an ordinary user only the part about
  // links is skipped.
  if (!aldrabm::test::RunningAsRoot()) GTEST_SKIP() << "links owned by another user can only be made as root";
  TempDir shared, files;
  chmod(shared.path.c_str(), 01777);
  const std::string victim = files.path + "/victim.conf";
  AtomicWriteFile(victim, std::string("root's own"));
  const std::string link = shared.path + "/trace.txt";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  // lchown changes the owner of the link itself. A plain chown would follow it and give away the
  // file it points to, and the link would still belong to root.
  ASSERT_EQ(lchown(link.c_str(), aldrabm::test::Nobody().uid, aldrabm::test::Nobody().gid), 0);
  EXPECT_THROW(TTracePortBackend(board, link), EFileError);
  EXPECT_EQ(ReadTextFile(victim), "root's own");
}

TEST(PortSession, InstallsTheVirtualBoardAndWritesItsFileWhenClosed) {
  TempDir dir;
  const std::string file = dir.path + "/lite.bin";
  const std::string trace = dir.path + "/trace.txt";
  {
    TPortSession session("sim:aldra-lite,fault=bad-sync/3:" + file, trace);
    ASSERT_NE(session.Board(), nullptr);
    EXPECT_EQ(session.Board()->Kind(), TBoardKind::AldraLite);
    EXPECT_EQ(session.Board()->Faults().syncNibble, 3);
    EXPECT_EQ(InstalledPortBackend(), session.Backend());
    // The flash is changed behind the driver's back, so the byte found in the file later can only
    // have come from the board's memory being saved at the end of the session.
    session.Board()->Flash()[0x10] = 0x10;
    PortOut(0x378, 0x7F);
    EXPECT_EQ(PortIn(0x379), 0x78);
    session.Close();
    EXPECT_EQ(InstalledPortBackend(), nullptr);
  }
  EXPECT_EQ(ReadWholeFile(file)[0x10], 0x10);
  EXPECT_EQ(ReadTextFile(trace), "out 0x378 0x7f\nin 0x379 0x78\n");

  // Without a trace nothing stands between PortIn/PortOut and the board.
  TPortSession plain("sim:orvik-pro");
  // This session is not closed by hand. Its destructor has to uninstall the board, since a pointer
  // to it would otherwise stay installed after the test, and the tests below expect none.
  EXPECT_EQ(plain.Backend(), static_cast<IPortBackend*>(plain.Board()));
  EXPECT_EQ(InstalledPortBackend(), plain.Backend());
}

TEST(PortSession, WrongSizedBoardFileStopsTheStartWithItsName) {
  TempDir dir;
  const std::string file = dir.path + "/pro.bin";
  AtomicWriteFile(file, std::string(1000, '\0'));
  try {
    TPortSession session("sim:aldra-pro:" + file);
    ADD_FAILURE() << "accepted a 1000-byte flash file";
  } catch (const EFileError& e) {
    EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
  }
  // A constructor that throws must leave nothing installed, because no destructor runs for a
  // session that was never finished. The file must also keep its 1000 bytes and not be filled up
  // to the size of a chip.
  EXPECT_EQ(InstalledPortBackend(), nullptr);
  EXPECT_EQ(ReadWholeFile(file).size(), 1000u);
}

TEST(PortSession, UnwritableTraceStopsTheStartAndLeavesTheBoardFileAlone) {
  TempDir dir;
  const std::string file = dir.path + "/pro.bin";
  // A board whose file does not exist yet normally creates it when it closes. Here the trace
  // cannot be opened, so the start fails and no such file may be left behind.
  EXPECT_THROW(TPortSession("sim:aldra-pro:" + file, dir.path + "/missing/trace.txt"), EFileError);
  EXPECT_FALSE(FileExists(file));
  EXPECT_EQ(InstalledPortBackend(), nullptr);
}

// InstallPortBackend returns the back end that was installed before, which is null the first time
// and the board the second. The board is a local object, so it has to be uninstalled before the
// test ends. The unchanged count of 2 shows that later accesses no longer reach it.
TEST(PortDriver, PortInAndPortOutReachTheInstalledBackEndOnly) {
  TVirtualBoard board(TBoardKind::AldraPro);
  EXPECT_EQ(InstallPortBackend(&board), nullptr);
  PortOut(0x37A, 0x0C);
  EXPECT_EQ(PortIn(0x379), 0x78);
  EXPECT_EQ(board.Accesses(), 2u);
  EXPECT_EQ(InstallPortBackend(nullptr), &board);
  EXPECT_EQ(PortIn(0x379), 0xFF);  // nothing installed: floating lines
  PortOut(0x378, 0);
  EXPECT_EQ(board.Accesses(), 2u);
}

}  // namespace
}  // namespace aldrabm

namespace aldrabm {
namespace {

using TEnvScope = test::TScopedEnv;

}  // namespace

// The shell leaves "~" alone after "sim:aldra-pro:"; the back end expands it
// as the shell would have.
TEST(PortSpec, TildeAtTheStartOfABoardFileIsTheHomeFolder) {
  TEnvScope home("HOME", "/home/tester");
  // The home folder of root is looked up because it is not the same on every system.
  const std::string rootHome = getpwnam("root") ? getpwnam("root")->pw_dir : "/root";
  const struct {
    const char* spec;
    std::string file;
  } cases[] = {
      {"sim:aldra-pro:~/b.bin", "/home/tester/b.bin"},
      {"sim:aldra-pro:~", "/home/tester"},
      {"sim:orvik-pro,base=278:~/boards/o.bin", "/home/tester/boards/o.bin"},
      {"sim:aldra-pro:~root/b.bin", rootHome + "/b.bin"},
      {"sim:aldra-pro:a~/b.bin", "a~/b.bin"},  // only at the start
      {"sim:aldra-pro:./~/b.bin", "./~/b.bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParsePortSpec(c.spec).file, c.file) << c.spec;
  try {
    // An unknown user is an error, since keeping the text as it stands would create a file in a
    // folder literally named after the tilde. The message quotes the part up to the first slash,
    // which is what could not be expanded.
    ParsePortSpec("sim:aldra-pro:~no-such-user-here/b.bin");
    ADD_FAILURE() << "unknown user accepted";
  } catch (const EPortSpecError& e) {
    EXPECT_EQ(std::string(e.what()), "Port back end \"sim:aldra-pro:~no-such-user-here/b.bin\": cannot expand "
                                     "\"~no-such-user-here\" in the file name (no such user).");
  }
}

// A board file that could not be saved at the end is refused when the back
// end opens, before any port access: a write must never be reported done
// and then lost with the file.
TEST(PortSpec, BoardFileIsCheckedWhenTheBackEndOpens) {
  TempDir dir;
  const std::string d = dir.path;
  std::filesystem::create_directory(d + "/folder.bin");
  AtomicWriteFile(d + "/short.bin", std::string(1000, '\xFF'));
  // 0x200000 is 2097152 bytes, the size of an orvik-pro and twice that of an aldra-pro, so this
  // one file serves both as a wrong size and as a good one.
  AtomicWriteFile(d + "/orvik.bin", std::string(0x200000, '\xFF'));
  ASSERT_EQ(mkfifo((d + "/fifo.bin").c_str(), 0644), 0);
  const struct {
    std::string spec;
    std::string message;  // empty: opens
  } cases[] = {
      {"sim:aldra-pro:" + d + "/missing/b.bin",
       "Virtual board file \"" + d + "/missing/b.bin\": the folder \"" + d + "/missing\" does not exist."},
      {"sim:aldra-pro:" + d + "/short.bin/b.bin",
       "Virtual board file \"" + d + "/short.bin/b.bin\": \"" + d + "/short.bin\" is not a folder."},
      {"sim:aldra-pro:" + d + "/short.bin",
       "Virtual board file \"" + d + "/short.bin\" holds 1000 bytes; an aldra-pro board needs 1048576."},
      {"sim:aldra-pro:" + d + "/orvik.bin",
       "Virtual board file \"" + d + "/orvik.bin\" holds 2097152 bytes; an aldra-pro board needs 1048576."},
      {"sim:aldra-pro:" + d + "/folder.bin", "Cannot write to file \"" + d + "/folder.bin\". " + std::strerror(EISDIR)},
      {"sim:aldra-pro:" + d + "/fifo.bin",
       "Cannot write to file \"" + d + "/fifo.bin\". It is a FIFO, not a regular file"},
      {"sim:orvik-pro:" + d + "/orvik.bin", ""},
      {"sim:aldra-lite:" + d + "/new.bin", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    std::string message;
    try {
      // The back end returned is not kept, so it is destroyed at the end of this statement. A
      // board that opened saves its file at that moment, which is how new.bin comes to exist. When
      // nothing is thrown the message stays empty, as the last two rows expect.
      CreatePortBackend(ParsePortSpec(c.spec));
    } catch (const EFileError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
  }
  // The checks made and left nothing; the boards that opened saved their files.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(d)) names.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared. An exact list also catches a temporary file left over from a check or a save.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fifo.bin", "folder.bin", "new.bin", "orvik.bin", "short.bin"}));

  // A folder the user may not write.
  TempDir locked;
  chmod(locked.path.c_str(), 0555);
  const std::string file = locked.path + "/b.bin";
  // Root is not held back by the mode 0555, so the attempt is made as an unprivileged user; as
  // root the board would simply open.
  EXPECT_TRUE(aldrabm::test::RunUnprivileged([&] {
    try {
      CreatePortBackend(ParsePortSpec("sim:aldra-pro:" + file));
      ADD_FAILURE() << "opened";
    } catch (const EFileError& e) {
      EXPECT_EQ(std::string(e.what()), "Virtual board file \"" + file + "\": the folder \"" + locked.path +
                                           "\" is not writable. " + std::strerror(EACCES));
    }
  }));
  chmod(locked.path.c_str(), 0755);
}

}  // namespace aldrabm
