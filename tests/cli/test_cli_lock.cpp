// SPDX-License-Identifier: GPL-3.0-or-later
// One board, one program at a time, as users meet it: two runs of aldrabm-cli
// on one virtual board, --wait, and a run that died holding the board.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chip/uPortBackends.h"
#include "port/uBoardLock.h"
#include "cli_test_util.h"
#include "tests/support/text.h"

using namespace clitest;

namespace {

using aldrabm::test::Contains;

std::string Sim(const std::string& state) { return "sim:aldra-pro:" + state; }

// The description line a write prints once it holds the board and found it.
const char kHoldsTheBoard[] = " bytes at 0x";

std::vector<uint8_t> Expected(std::vector<uint8_t> board, const std::vector<uint8_t>& bank, int number) {
  std::copy(bank.begin(), bank.end(), board.begin() + static_cast<long>((number - 1) * kBank));
  return board;
}

// An erased board file and two one-bank images to write at banks 1 and 2.
struct TTwoBankWrites {
  std::vector<uint8_t> erased, bank1, bank2;
};
TTwoBankWrites PrepareTwoBankWrites(const TempHome& home, uint32_t seed) {
  TTwoBankWrites w{std::vector<uint8_t>(kMB, 0xFF), BiosImage(kBank, kBank, seed), BiosImage(kBank, kBank, seed + 1)};
  WriteBytes(home.File("state.bin"), w.erased);
  WriteBytes(home.File("bank1.bin"), w.bank1);
  WriteBytes(home.File("bank2.bin"), w.bank2);
  return w;
}

TEST(CliLock, SecondWriteOnABusyBoardExitsTwoAndTheBoardHoldsExactlyTheFirst) {
  TempHome home;
  const auto [erased, bank1, bank2] = PrepareTwoBankWrites(home, 1);

  TCliProcess first({"--port-backend", Sim(home.File("state.bin")), "write", home.File("bank1.bin"), "--bank", "1"},
                    home.path);
  ASSERT_TRUE(first.ReadUntil(kHoldsTheBoard)) << first.result.err;
  // Held still in the middle of its write, however fast this machine is.
  kill(first.pid, SIGSTOP);
  RunResult second = RunCli({"--port-backend", Sim(home.File("state.bin")), "--trace", home.File("second.trace"),
                             "write", home.File("bank2.bin"), "--bank", "2"},
                            home.path);
  kill(first.pid, SIGCONT);
  RunResult done = first.Wait();

  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_TRUE(Contains(done.out, "Successfully verified")) << done.out;
  EXPECT_EQ(second.code, 2) << second.err;
  EXPECT_TRUE(Contains(second.err, "Error: The virtual board " + home.File("state.bin") +
                                       " is in use by another program (process " + std::to_string(first.pid) +
                                       ", aldrabm-cli). Use --wait SECONDS to wait for it."))
      << second.err;
  EXPECT_TRUE(second.out.empty()) << second.out;
  EXPECT_FALSE(fs::exists(home.File("second.trace"))) << "nothing traced";
  EXPECT_TRUE(ReadBytes(home.File("state.bin")) == Expected(erased, bank1, 1));
}

TEST(CliLock, WritesStartedTogetherNeverLoseOneThatReportedSuccess) {
  // The first report: two writes at the same moment, both "successful", one
  // lost. Whichever wins, every write that says it succeeded is on the board.
  TempHome home;
  const auto [erased, bank1, bank2] = PrepareTwoBankWrites(home, 3);
  TCliProcess a({"--port-backend", Sim(home.File("state.bin")), "write", home.File("bank1.bin"), "--bank", "1"},
                home.path);
  TCliProcess b({"--port-backend", Sim(home.File("state.bin")), "write", home.File("bank2.bin"), "--bank", "2"},
                home.path);
  RunResult ra = a.Wait(), rb = b.Wait();
  ASSERT_TRUE(ra.code == 0 || ra.code == 2) << ra.err;
  ASSERT_TRUE(rb.code == 0 || rb.code == 2) << rb.err;
  EXPECT_TRUE(ra.code == 0 || rb.code == 0) << "one of them gets the board";
  std::vector<uint8_t> expected = erased;
  if (ra.code == 0) expected = Expected(expected, bank1, 1);
  if (rb.code == 0) expected = Expected(expected, bank2, 2);
  EXPECT_TRUE(ReadBytes(home.File("state.bin")) == expected) << "codes " << ra.code << " " << rb.code;
  for (const RunResult* r : {&ra, &rb}) {
    if (r->code == 2) {
      EXPECT_TRUE(Contains(r->err, "is in use by another program (process ")) << r->err;
    }
  }
}

TEST(CliLock, WaitTakesTheBoardOnceTheOtherRunEnds) {
  TempHome home;
  const auto [erased, bank1, bank2] = PrepareTwoBankWrites(home, 5);
  TCliProcess first({"--port-backend", Sim(home.File("state.bin")), "write", home.File("bank1.bin"), "--bank", "1"},
                    home.path);
  ASSERT_TRUE(first.ReadUntil(kHoldsTheBoard)) << first.result.err;
  kill(first.pid, SIGSTOP);
  TCliProcess second({"--port-backend", Sim(home.File("state.bin")), "--wait", "600", "write", home.File("bank2.bin"),
                      "--bank", "2"},
                     home.path);
  // Told that it waits, and for whom, while the first still writes.
  ASSERT_TRUE(second.ReadUntil("Waiting for it up to 600 sec...")) << second.result.err;
  kill(first.pid, SIGCONT);
  EXPECT_TRUE(Contains(second.result.err, "(process " + std::to_string(first.pid) + ", aldrabm-cli)"))
      << second.result.err;
  RunResult r1 = first.Wait();
  RunResult r2 = second.Wait();
  EXPECT_EQ(r1.code, 0) << r1.err;
  EXPECT_EQ(r2.code, 0) << r2.err;
  EXPECT_TRUE(ReadBytes(home.File("state.bin")) == Expected(Expected(erased, bank1, 1), bank2, 2));
}

TEST(CliLock, WaitThatRunsOutOrIsStoppedTouchesNothing) {
  TempHome home;
  const std::string state = home.File("state.bin");
  WriteBytes(state, std::vector<uint8_t>(kMB, 0x5A));
  // This test holds the board as another program would.
  std::unique_ptr<aldrabm::TBoardLock> other =
      aldrabm::BoardLockFor(aldrabm::ParsePortSpec("sim:aldra-pro:" + state), 0x378);
  ASSERT_TRUE(other->TryAcquire());

  RunResult out = RunCli({"--port-backend", Sim(state), "--wait", "0.2", "read", home.File("read.bin")}, home.path);
  EXPECT_EQ(out.code, 2) << out.err;
  EXPECT_TRUE(Contains(out.err, "is in use by another program (process " + std::to_string(getpid())))
      << out.err;
  EXPECT_TRUE(Contains(out.err, "Gave up waiting.")) << out.err;
  EXPECT_FALSE(fs::exists(home.File("read.bin")));

  RunResult stopped = RunCli({"--port-backend", Sim(state), "--wait", "600", "erase"}, home.path, "Waiting for it");
  EXPECT_EQ(stopped.code, 4) << stopped.err;
  EXPECT_TRUE(Contains(stopped.err, "Stopped by the user while waiting for the board.")) << stopped.err;
  EXPECT_FALSE(Contains(stopped.err, "Error:")) << stopped.err;

  EXPECT_TRUE(ReadBytes(state) == std::vector<uint8_t>(kMB, 0x5A));
  other->Release();
  // A flash of one value other than 0xFF is taken as read only with --force.
  RunResult free = RunCli({"--port-backend", Sim(state), "read", home.File("read.bin"), "--force"}, home.path);
  EXPECT_EQ(free.code, 0) << free.err;
}

TEST(CliLock, RunKilledWhileHoldingTheBoardDoesNotBlockTheNext) {
  TempHome home;
  // A chip erase that never finishes keeps the first run inside its work:
  // its wait gives up only after twice the datasheet maximum (minutes of
  // port time, seconds here), long after the kill.
  TCliProcess first({"--port-backend", "sim:aldra-pro,fault=stuck-busy:" + home.File("state.bin"), "erase"},
                    home.path);
  ASSERT_TRUE(first.ReadUntil("Erasing...")) << first.result.err;
  RunResult busy = RunCli({"--port-backend", Sim(home.File("state.bin")), "detect"}, home.path);
  EXPECT_EQ(busy.code, 2) << busy.err;
  first.KillHard();
  EXPECT_EQ(first.result.code, 128 + SIGKILL);
  const std::vector<uint8_t> bank = BiosImage(kBank, kBank, 8);
  WriteBytes(home.File("bank.bin"), bank);
  RunResult next = RunCli({"--port-backend", Sim(home.File("state.bin")), "write", home.File("bank.bin"), "--bank", "1"},
                          home.path);
  EXPECT_EQ(next.code, 0) << next.err;
  EXPECT_TRUE(ReadBytes(home.File("state.bin")) == Expected(std::vector<uint8_t>(kMB, 0xFF), bank, 1));
}

TEST(CliLock, BoardsWithoutAFileAndOtherFilesRunSideBySide) {
  TempHome home;
  TCliProcess first({"--port-backend", "sim:aldra-pro,fault=stuck-busy:" + home.File("a.bin"), "erase"}, home.path);
  ASSERT_TRUE(first.ReadUntil("Erasing...")) << first.result.err;
  EXPECT_EQ(RunCli({"--port-backend", "sim:aldra-pro", "detect"}, home.path).code, 0);
  EXPECT_EQ(RunCli({"--port-backend", Sim(home.File("b.bin")), "detect"}, home.path).code, 0);
  first.KillHard();
}

TEST(CliLock, WaitMustBeASensibleNumberOfSeconds) {
  TempHome home;
  for (const char* bad : {"-1", "abc", "100000"}) {
    RunResult r = RunCli({"--port-backend", "sim:aldra-pro", "--wait", bad, "detect"}, home.path);
    EXPECT_EQ(r.code, 1) << bad << r.err;
    EXPECT_TRUE(Contains(r.err, "--wait")) << bad << r.err;
  }
  RunResult help = RunCli({"--help"}, home.path);
  EXPECT_TRUE(Contains(help.out, "--wait SECONDS")) << help.out;
  EXPECT_TRUE(Contains(help.out, "One board serves one program at a time")) << help.out;
}

}  // namespace
