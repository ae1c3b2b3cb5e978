// SPDX-License-Identifier: GPL-3.0-or-later
// On a virtual board every line that says how long a command took also says
// how long it takes on a real port, by the board's clock: the figure has to
// be there, parse, and follow the board's own times.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_util.h"

using namespace clitest;

namespace {

// A time line of a command: the wall time and, when the line has it, the
// real-port time it states.
struct TTimeLine {
  bool found = false;
  bool hasRealPort = false;
  double wall = 0;
  double realPort = 0;
  std::string line;
};

double Number(const std::string& text) { return text.empty() ? 0 : std::stod(text); }

// The first line of `out` that starts with `prefix`, followed by the wall time
// ("[M min, ]S.mmm sec") and, when it is there, " (about X on a real port)"
// right after it; any other form of the addition counts as none.
TTimeLine FindTimeLine(const std::string& out, const std::string& prefix) {
  static const std::regex kTime(
      R"(^(?:(\d+) min, )?(\d+\.\d{3}) sec( \(about (?:(\d+\.\d) s|(\d+) s|(\d+) min (\d+) s) on a real port\))?)");
  TTimeLine t;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    t.line = line;
    std::smatch m;
    const std::string rest = line.substr(prefix.size());
    if (!std::regex_search(rest, m, kTime)) return t;
    t.found = true;
    t.wall = 60 * Number(m[1]) + Number(m[2]);
    t.hasRealPort = m[3].matched;
    t.realPort = Number(m[4]) + Number(m[5]) + 60 * Number(m[6]) + Number(m[7]);
    return t;
  }
  return t;
}

struct TRow {
  const char* name;
  // The board holds IMAGE before the command runs.
  bool written;
  std::vector<std::string> args;
  const char* prefix;
  // The range the figure must fall in, from the board's times: a 1 MB flash
  // read takes at least one access of 1 us a byte, a write at least the 7 us
  // programming of each byte, an erase at least the chip erase.
  double atLeast, atMost;
};

TEST(CliRealPortTime, TimeLinesOnAVirtualBoardSayIt) {
  const TRow rows[] = {
      {"read", false, {"--port-backend", "sim:aldra-pro:STATE", "read", "FILE"},
       "Finished reading flash memory in ", 1.0, 120},
      {"write", false, {"--port-backend", "sim:aldra-pro:STATE", "write", "IMAGE"},
       "Successfully flashed memory in ", 7.3, 900},
      // The smart write reads its bytes back as it goes; the plain one verifies after.
      {"plain write's verify", false, {"--port-backend", "sim:aldra-pro:STATE", "write", "IMAGE", "--plain"},
       "Successfully verified flash memory in ", 1.0, 120},
      {"write of what the board holds", true, {"--port-backend", "sim:aldra-pro:STATE", "write", "IMAGE"},
       "Successfully verified flash memory in ", 1.0, 120},
      {"verify", true, {"--port-backend", "sim:aldra-pro:STATE", "verify", "IMAGE"},
       "Successfully verified flash memory in ", 1.0, 120},
      {"erase, 16 s chip erase", false, {"--port-backend", "sim:aldra-pro:STATE", "erase"},
       "Erase completed successfully in ", 16, 300},
      {"erase, 25 s chip erase", false, {"--port-backend", "sim:orvik-pro:STATE", "erase"},
       "Erase completed successfully in ", 25, 300},
      {"erase of two banks", true, {"--port-backend", "sim:aldra-pro:STATE", "erase", "--bank", "1", "--bank", "2"},
       "Erase completed successfully in ", 8, 300},
      {"erase with a chip erase of a minute", false,
       {"--port-backend", "sim:aldra-pro,chip-erase=60000000:STATE", "erase"}, "Erase completed successfully in ", 60,
       360},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TempHome home;
    WriteBytes(home.File("image.bin"), BiosImage(kMB, kBank, 7));
    if (row.written) {
      ASSERT_EQ(RunCli({"--port-backend", "sim:aldra-pro:" + home.File("state.bin"), "-q", "write", home.File("image.bin")},
                       home.path)
                    .code,
                0);
    }
    RunResult r = RunCli(RowArgs(row.args, home), home.path);
    ASSERT_EQ(r.code, 0) << r.err;
    const TTimeLine t = FindTimeLine(r.out, row.prefix);
    ASSERT_TRUE(t.found) << r.out;
    ASSERT_TRUE(t.hasRealPort) << t.line;
    EXPECT_GE(t.realPort, row.atLeast) << t.line;
    EXPECT_LE(t.realPort, row.atMost) << t.line;
  }
}

// A read is port accesses only: twice the time per access, twice the time.
TEST(CliRealPortTime, FollowsTheBoardsTimePerAccess) {
  double seconds[2] = {};
  for (int us : {1, 2}) {
    TempHome home;
    RunResult r = RunCli({"--port-backend", "sim:aldra-pro,us=" + std::to_string(us) + ":" + home.File("state.bin"),
                          "-q", "read", home.File("out.bin")},
                         home.path);
    ASSERT_EQ(r.code, 0) << r.err;
    const TTimeLine t = FindTimeLine(r.out, "Finished reading flash memory in ");
    ASSERT_TRUE(t.hasRealPort) << r.out;
    seconds[us - 1] = t.realPort;
  }
  ASSERT_GT(seconds[0], 0);
  EXPECT_NEAR(seconds[1] / seconds[0], 2.0, 0.1) << seconds[0] << " s, then " << seconds[1] << " s";
}

// A board kept at real-port speed still says it, and the wall time is then at
// least what the board's clock says (it never runs ahead by more than a few
// milliseconds; the figure is rounded to a tenth).
TEST(CliRealPortTime, APacedBoardSaysItToo) {
  TempHome home;
  const std::string state = home.File("state.bin"), bank = home.File("bank.bin");
  WriteBytes(bank, BiosImage(kBank, kBank, 3));
  ASSERT_EQ(RunCli({"--port-backend", "sim:aldra-pro:" + state, "-q", "write", bank, "--bank", "1"}, home.path).code, 0);
  RunResult r = RunCli({"--port-backend", "sim:aldra-pro,pace=1:" + state, "-q", "verify", bank, "--bank", "1"}, home.path);
  ASSERT_EQ(r.code, 0) << r.err;
  const TTimeLine t = FindTimeLine(r.out, "Successfully verified flash memory in ");
  ASSERT_TRUE(t.hasRealPort) << r.out;
  EXPECT_GT(t.realPort, 0.5) << t.line;
  EXPECT_GE(t.wall, t.realPort - 0.1) << t.line;
}

}  // namespace
