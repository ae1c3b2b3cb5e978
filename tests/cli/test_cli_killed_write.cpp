// SPDX-License-Identifier: GPL-3.0-or-later
// A write killed at a chosen port access (the virtual board's kill/N, a real
// SIGKILL of the program at that instant), and what the user's next commands
// meet: the board detected as itself, the same write run again to its end,
// and the board holding the file. The kills fall among the program commands,
// where the chip is left inside a command sequence about half the time.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "cli_test_util.h"
#include "tests/support/board_file.h"
#include "tests/support/text.h"

using namespace clitest;

namespace {

using aldrabm::test::BoardFlash;
using aldrabm::test::Contains;

struct TKillCase {
  const char* name;
  const char* board;  // the virtual board's name
  const char* shown;  // what detect says of it
  size_t size;
  // Port accesses of the write below, where kills land: inside its programming.
  std::vector<uint64_t> killAt;
};

const TKillCase kCases[] = {
    {"AldraPro", "aldra-pro", "Aldra Pro detected", kMB, {34'000'017, 42'000'041}},
    {"OrvikPro", "orvik-pro", "Orvik Pro detected", 2 * kMB, {66'000'011, 82'000'007}},
    {"AldraLite", "aldra-lite", "Aldra Lite detected", kMB, {92'000'013, 108'000'019}},
};

class KilledWrite : public ::testing::TestWithParam<TKillCase> {};

// An image whose 64 KB sectors each differ from the board's in their first
// 8 KB and are blank after it: every sector is erased, little is programmed.
std::vector<uint8_t> Image(size_t size) {
  std::vector<uint8_t> image = BiosImage(size, kBank, 21);
  for (size_t s = 0; s < size; s += 0x10000)
    std::fill(image.begin() + static_cast<long>(s + 0x2000), image.begin() + static_cast<long>(s + 0x10000), 0xFF);
  return image;
}

}  // namespace

TEST_P(KilledWrite, TheNextRunFindsTheBoardAndTheSameWriteEndsIt) {
  const TKillCase& c = GetParam();
  const std::string options = std::string(c.board) + ",sector-erase=20000,chip-erase=100000";
  for (uint64_t at : c.killAt) {
    SCOPED_TRACE(at);
    TempHome home;
    const std::string state = home.File("board.bin"), file = home.File("new.bin");
    WriteBytes(state, BiosImage(c.size, kBank, 5));
    WriteBytes(file, Image(c.size));
    const std::string board = "sim:" + options + ":" + state;
    const RunResult killed = RunCli({"--port-backend", "sim:" + options + ",fault=kill/" + std::to_string(at) + ":" +
                                         state, "-q", "write", file, "--no-backup"},
                                    home.path);
    ASSERT_EQ(killed.code, 128 + SIGKILL) << killed.err;

    const RunResult detect = RunCli({"--port-backend", board, "detect"}, home.path);
    EXPECT_EQ(detect.code, 0) << detect.out << detect.err;
    EXPECT_TRUE(Contains(detect.out, c.shown)) << detect.out;

    const RunResult again = RunCli({"--port-backend", board, "-q", "write", file, "--no-backup"}, home.path);
    EXPECT_EQ(again.code, 0) << again.err;
    const RunResult verify = RunCli({"--port-backend", board, "-q", "verify", file}, home.path);
    EXPECT_EQ(verify.code, 0) << verify.err;
    EXPECT_TRUE(BoardFlash(state) == ReadBytes(file)) << "the board does not hold the file";
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, KilledWrite, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Killed a second into a chip erase on a Pro board (its chip goes on erasing
// without a program): the next command finds the chip busy, says so, waits
// for it and detects the board; Ctrl+C ends that wait as any other, and the
// board is left erasing.
TEST(KilledErase, TheNextDetectWaitsSaysSoAndStopsOnCtrlC) {
  TempHome home;
  const std::string state = home.File("board.bin");
  WriteBytes(state, BiosImage(kMB, kBank, 5));
  const RunResult killed =
      RunCli({"--port-backend", "sim:aldra-pro,fault=kill/1000000:" + state, "-q", "erase", "--no-backup"}, home.path);
  ASSERT_EQ(killed.code, 128 + SIGKILL) << killed.err;

  // On a board whose clock keeps pace with the wall clock, as a real one.
  aldrabm::test::TCliProcess waiting({"--port-backend", "sim:aldra-pro,pace=1:" + state, "detect"}, home.path);
  ASSERT_TRUE(waiting.ReadUntil("The chip is still busy, most likely with an erase that a stopped run began"))
      << waiting.result.err;
  waiting.Signal(SIGINT);
  const RunResult stopped = waiting.Wait();
  EXPECT_EQ(stopped.code, 4) << stopped.err;
  EXPECT_TRUE(Contains(stopped.err, "Stopped by the user")) << stopped.err;
  EXPECT_NE(ReadBytes(state).size(), kMB) << "the file lost the chip's state: it is still erasing";

  const RunResult detect = RunCli({"--port-backend", "sim:aldra-pro:" + state, "detect"}, home.path);
  EXPECT_EQ(detect.code, 0) << detect.err;
  EXPECT_TRUE(Contains(detect.out, "Aldra Pro detected, device code 0x01D5")) << detect.out;
  EXPECT_TRUE(Contains(detect.err, "waiting up to 256 s for it to finish")) << detect.err;
  EXPECT_TRUE(BoardFlash(state) == std::vector<uint8_t>(kMB, 0xFF)) << "the erase did not end";
}
