// SPDX-License-Identifier: GPL-3.0-or-later
// A write that did not finish (killed, or the board gone in its middle), as
// the next detect and history name it: on stderr and at the top of the list,
// in detect's --json object, only for the board it was written to, and no
// longer once a write of that range has succeeded.
#include <gtest/gtest.h>
#include <signal.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "cli_test_util.h"
#include "tests/support/text.h"

using namespace clitest;

namespace {

using aldrabm::test::Contains;

const char* const kBroken = "did not finish: the board may be partly written";

struct TStopCase {
  const char* name;
  const char* fault;  // stops the write in its middle
  int code;           // how that write ends
};

// Port accesses of the bank write below: past its reads and the backup,
// among the erases and programs.
const TStopCase kStops[] = {
    {"Killed", "kill/12000000", 128 + SIGKILL},
    {"BoardGone", "unplug/12000000", 2},
};

void PrintTo(const TStopCase& c, std::ostream* os) { *os << c.name; }

class UnfinishedWrite : public ::testing::TestWithParam<TStopCase> {};

INSTANTIATE_TEST_SUITE_P(Stops, UnfinishedWrite, ::testing::ValuesIn(kStops),
                         [](const auto& info) { return std::string(info.param.name); });

// The backup files history --json lists, newest first.
std::vector<std::string> BackupNames(const std::string& json) {
  std::vector<std::string> names;
  const std::regex file("\"file\": \"([^\"]+)\"");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), file); it != std::sregex_iterator(); ++it)
    names.push_back((*it)[1].str());
  return names;
}

}  // namespace

TEST_P(UnfinishedWrite, DetectAndHistoryNameItUntilTheRangeIsWrittenAgain) {
  TempHome home;
  const std::string state = home.File("board.bin"), file = home.File("new.bin");
  WriteBytes(state, BiosImage(kMB, kBank, 5));
  WriteBytes(file, BiosImage(kBank, kBank, 9));
  const std::string board = "sim:aldra-pro:" + state;
  const RunResult stopped = RunCli({"--port-backend", std::string("sim:aldra-pro,fault=") + GetParam().fault + ":" + state,
                                    "-q", "write", file, "--bank", "2"},
                                   home.path);
  ASSERT_EQ(stopped.code, GetParam().code) << stopped.err;

  const RunResult listed = RunCli({"history", "--json"}, home.path);
  const std::vector<std::string> backups = BackupNames(listed.out);
  ASSERT_EQ(backups.size(), 1u) << listed.out;
  const std::string& backup = backups.front();
  const std::string what = "A write of " + file + " to 0x040000-0x07FFFF of the aldra-pro, begun ";

  // detect: the result line as ever, the warning on stderr.
  const RunResult detect = RunCli({"--port-backend", board, "detect"}, home.path);
  EXPECT_EQ(detect.code, 0) << detect.err;
  EXPECT_EQ(detect.out, "Aldra Pro detected, device code 0x01D5\n");
  EXPECT_TRUE(Contains(detect.err, "Warning: " + what)) << detect.err;
  EXPECT_TRUE(Contains(detect.err, kBroken)) << detect.err;
  EXPECT_TRUE(Contains(detect.err, "What that range held before is kept in the backup of ")) << detect.err;
  EXPECT_TRUE(Contains(detect.err, "aldrabm-cli restore " + backup)) << detect.err;

  const RunResult detectJson = RunCli({"--port-backend", board, "detect", "--json"}, home.path);
  EXPECT_EQ(detectJson.code, 0) << detectJson.err;
  EXPECT_TRUE(std::regex_search(
      detectJson.out,
      std::regex(R"re(^\{"detected": true, "board": "Aldra Pro", "device_code": "0x01D5", "unfinished": \[\{"time": )re"
                 R"re("[-0-9 :]+", "board": "aldra-pro", "first": "0x040000", "last": "0x07FFFF", "command": "write", )re"
                 R"re("source": ")re" + file + R"re(", "backup": ")re" + backup +
                 R"re(", "backup_time": "[-0-9 :]+", "text": "A write of [^"]*did not finish[^"]*"\}\]\}\n$)re")))
      << detectJson.out;

  // history, with no board at hand: the board the options name, on top.
  const RunResult history = RunCli({"--port-backend", board, "history"}, home.path);
  EXPECT_EQ(history.code, 0) << history.err;
  EXPECT_EQ(history.out.rfind(what, 0), 0u) << history.out;
  EXPECT_TRUE(Contains(history.out, "  To write back what the range held before: aldrabm-cli restore " + backup + "\n\n#"))
      << history.out;
  const RunResult historyJson = RunCli({"--port-backend", board, "history", "--json"}, home.path);
  // The list stays the array scripts read; the unfinished write is told beside it.
  EXPECT_EQ(historyJson.out.rfind("[\n {\"id\": 1, ", 0), 0u) << historyJson.out;
  EXPECT_EQ(historyJson.err.rfind("Warning: " + what, 0), 0u) << historyJson.err;
  EXPECT_EQ(BackupNames(historyJson.out), backups) << "the backups are listed as before";

  // Another board, with its own file, had no write stopped.
  const std::string other = home.File("other.bin");
  WriteBytes(other, BiosImage(kMB, kBank, 5));
  const RunResult elsewhere = RunCli({"--port-backend", "sim:aldra-pro:" + other, "detect", "--json"}, home.path);
  EXPECT_TRUE(Contains(elsewhere.out, "\"unfinished\": []}")) << elsewhere.out;
  EXPECT_FALSE(Contains(RunCli({"--port-backend", "sim:aldra-pro:" + other, "history"}, home.path).out, kBroken));

  // The same range written to its end settles it.
  const RunResult again = RunCli({"--port-backend", board, "-q", "write", file, "--bank", "2"}, home.path);
  ASSERT_EQ(again.code, 0) << again.err;
  const RunResult after = RunCli({"--port-backend", board, "detect", "--json"}, home.path);
  EXPECT_EQ(after.code, 0) << after.err;
  EXPECT_TRUE(Contains(after.out, "\"unfinished\": []}")) << after.out;
  EXPECT_FALSE(Contains(after.err, kBroken)) << after.err;
  const RunResult listedAfter = RunCli({"--port-backend", board, "history"}, home.path);
  EXPECT_EQ(listedAfter.out.rfind("#  Time", 0), 0u) << listedAfter.out;
  const RunResult jsonAfter = RunCli({"--port-backend", board, "history", "--json"}, home.path);
  EXPECT_FALSE(Contains(jsonAfter.err, kBroken)) << jsonAfter.err;
}

// An erase keeps no file to write again, and one run without a backup says
// that none holds what the range held.
TEST(UnfinishedErase, IsNamedWithoutABackup) {
  TempHome home;
  const std::string state = home.File("board.bin");
  WriteBytes(state, BiosImage(kMB, kBank, 5));
  const RunResult killed = RunCli(
      {"--port-backend", "sim:aldra-pro,fault=kill/1000000:" + state, "-q", "erase", "--bank", "3", "--no-backup"},
      home.path);
  ASSERT_EQ(killed.code, 128 + SIGKILL) << killed.err;
  const RunResult history = RunCli({"--port-backend", "sim:aldra-pro:" + state, "history"}, home.path);
  EXPECT_EQ(history.code, 0) << history.err;
  EXPECT_EQ(history.out.rfind("An erase of 0x080000-0x0BFFFF of the aldra-pro, begun ", 0), 0u) << history.out;
  EXPECT_TRUE(Contains(history.out, "No backup of what that range held before was kept.\n\nNo backups in "))
      << history.out;
  EXPECT_FALSE(Contains(history.out, "aldrabm-cli restore")) << history.out;
}

// history reads the index, never the board: it runs while the board is
// another program's, and touches no port.
TEST(UnfinishedWrite, HistoryLooksUpTheBoardWithoutOpeningItsPort) {
  TempHome home;
  const std::string state = home.File("board.bin"), trace = home.File("trace.txt");
  WriteBytes(state, BiosImage(kMB, kBank, 5));
  const RunResult history =
      RunCli({"--port-backend", "sim:aldra-pro:" + state, "--trace", trace, "history", "--json"}, home.path);
  EXPECT_EQ(history.code, 0) << history.err;
  EXPECT_EQ(history.out, "[]\n");
  EXPECT_FALSE(fs::exists(trace)) << "history opened the port";
  const RunResult detect = RunCli({"--port-backend", "sim:aldra-pro:" + state, "--trace", trace, "detect"}, home.path);
  EXPECT_EQ(detect.code, 0) << detect.err;
  EXPECT_TRUE(fs::exists(trace)) << "the trace shows no port access at all";
}
