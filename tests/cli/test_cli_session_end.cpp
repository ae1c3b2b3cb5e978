// SPDX-License-Identifier: GPL-3.0-or-later
// Long operations and the ways a real session ends: a terminal that hangs up,
// a reader that closes the pipe, Ctrl+C, a kill, a failed chip, a flaky or
// stuck cable, a chip that never leaves busy, an output that cannot be
// written. Each case runs the real program on a virtual board whose state
// file is written through, and ends by checking what a user would find: the
// board and the rescue file together hold the whole flash as it was meant to
// be, or the board holds its old contents.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/cli/cli_test_util.h"
#include "tests/support/board_file.h"
#include "tests/support/text.h"

using namespace clitest;

namespace {

using aldrabm::test::Contains;

// aldrabm-cli beside the test, signalled once stderr shows a chosen text.
using TRun = TCliProcess;

// A BIOS image of size bytes (banks of blockSize) that is blank but for its
// first `filled` bytes of every block and its signatures: a Lite rewrite of
// the whole chip stays quick, and every data bit is still seen at both levels.
std::vector<uint8_t> SparseImage(size_t size, size_t blockSize, uint32_t seed, size_t filled = 0x2000) {
  std::vector<uint8_t> bytes = BiosImage(size, blockSize, seed);
  for (size_t block = 0; block < size; block += blockSize)
    std::fill(bytes.begin() + static_cast<long>(block + filled),
              bytes.begin() + static_cast<long>(block + blockSize - 32), 0xFF);
  return bytes;
}

// The words after "write it back with: " up to the end of that line, run as
// given (no word of a temporary path holds a blank).
std::vector<std::string> RescueCommand(const std::string& err) {
  const std::string marker = "write it back with: aldrabm-cli ";
  const size_t at = err.find(marker);
  if (at == std::string::npos) return {};
  const size_t end = err.find('\n', at);
  std::istringstream words(err.substr(at + marker.size(), end - at - marker.size()));
  std::vector<std::string> args;
  for (std::string w; words >> w;) args.push_back(w);
  return args;
}

// A Lite holding a BIOS image on each 512 KB half; the file for bank 3 (the
// second half) is another image.
struct LiteBankWrite {
  LiteBankWrite() {
    old = SparseImage(kMB, 2 * kBank, 11);
    half = SparseImage(2 * kBank, 2 * kBank, 12, 0x8000);
    intended = old;
    std::copy(half.begin(), half.end(), intended.begin() + static_cast<long>(2 * kBank));
    WriteBytes(state, old);
    WriteBytes(file, half);
  }
  std::vector<std::string> Args(const std::string& options = "") const {
    return {"--port-backend", "sim:aldra-lite" + options + ":" + state, "write", file, "--bank", "3"};
  }
  TempHome home;
  std::string state = home.File("state.bin"), file = home.File("half.bin");
  std::string rescue = file + ".whole-flash.bin";
  std::vector<uint8_t> old, half, intended;
};

// Each signal at a chosen step of a Lite bank write: what the program must
// do, and what the board and the rescue file hold afterwards.
struct SignalCase {
  const char* name;
  int signal;          // 0: the reader of stdout goes away at once instead
  const char* when;    // stderr text that marks the step
  int code;            // expected exit code (128 + signal for a kill)
  bool boardWritten;   // the board holds the intended flash
  bool rescueKept;     // the rescue file holds it
  bool debugLog;       // the outcome went to debug_log.txt
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class LiteBankWriteSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(LiteBankWriteSignals, BoardAndRescueFileHoldTheWholeFlash) {
  const SignalCase& c = GetParam();
  LiteBankWrite w;
  TRun run(w.Args(), w.home.path, c.signal == 0);
  if (c.signal != 0) {
    ASSERT_TRUE(run.ReadUntil(c.when)) << run.result.err;
    run.Signal(c.signal);
  }
  const RunResult r = run.Wait();
  const std::string log = "stdout:\n" + r.out + "stderr:\n" + r.err;
  EXPECT_EQ(r.code, c.code) << log;

  const std::vector<uint8_t> board = aldrabm::test::BoardFlash(w.state);
  ASSERT_EQ(board.size(), kMB);
  if (c.boardWritten) {
    EXPECT_TRUE(board == w.intended) << log;
  }
  EXPECT_EQ(fs::exists(w.rescue), c.rescueKept) << log;
  if (c.rescueKept) {
    EXPECT_TRUE(ReadBytes(w.rescue) == w.intended) << "the rescue file is not the whole flash as meant";
    EXPECT_FALSE(board == w.intended) << "the fixture stopped nothing";
  }
  const std::string debugLog = w.home.File("debug_log.txt");
  EXPECT_EQ(fs::exists(debugLog), c.debugLog) << log;
  if (c.debugLog) {
    const std::string text = ReadText(debugLog);
    EXPECT_TRUE(Contains(text, "write " + w.file + " --bank 3")) << text;
    EXPECT_TRUE(Contains(text, "exit code " + std::to_string(c.code))) << text;
  }
  if (c.signal == SIGINT) {
    EXPECT_TRUE(Contains(r.err, "Stopped by the user: the board may be left partly erased or programmed")) << log;
    // The note gives the whole command that mends the board: run it.
    const std::vector<std::string> again = RescueCommand(r.err);
    ASSERT_FALSE(again.empty()) << log;
    EXPECT_TRUE(Contains(r.err, "--port-backend sim:aldra-lite:" + w.state + " --board aldra-lite write " + w.rescue))
        << log;
    const RunResult mended = RunCli(again, w.home.path);
    EXPECT_EQ(mended.code, 0) << mended.err;
    EXPECT_TRUE(aldrabm::test::BoardFlash(w.state) == w.intended);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiteBankWriteSignals,
    ::testing::Values(
        // A hang-up never stops the work: the write ends, verified, and the
        // rescue file it made goes again.
        SignalCase{"HangUpAfterErase", SIGHUP, "Programming", 0, true, false, true},
        SignalCase{"HangUpWhileReading", SIGHUP, "again to check", 0, true, false, true},
        // The reader of stdout is gone before the result line: the write
        // still completes; the lost output makes it exit 1.
        SignalCase{"ClosedOutput", 0, "", 1, true, false, true},
        // Ctrl+C stops at the next safe point: the rescue file stays.
        SignalCase{"InterruptWhileProgramming", SIGINT, "Programming", 4, false, true, false},
        // A kill leaves the rescue file whole: it was saved before the erase.
        SignalCase{"KillWhileProgramming", SIGKILL, "Programming", 128 + SIGKILL, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A chip that fails after the chip erase: the rescue file holds the whole
// flash, and a second try of the same command is refused instead of reading
// the half-written board as "the other banks" or replacing the only copy.
TEST(LiteBankWrite, RescueFileOutlivesAFailureAndBlocksTheRetry) {
  LiteBankWrite w;
  // The program at 0x81000 (inside the new bank) fails with the chip's flag.
  // Chip erases of 20 ms here and below: the rescue file is under test, not
  // the chip's times.
  const RunResult first = RunCli(w.Args(",fault=dq5/" + std::to_string(0x81000) + ",chip-erase=20000"), w.home.path);
  const std::string log = first.out + first.err;
  ASSERT_EQ(first.code, 6) << log;
  EXPECT_TRUE(Contains(first.err, "partly erased or programmed")) << log;
  ASSERT_TRUE(fs::exists(w.rescue)) << log;
  EXPECT_TRUE(ReadBytes(w.rescue) == w.intended);
  const std::vector<uint8_t> halfWritten = aldrabm::test::BoardFlash(w.state);
  EXPECT_FALSE(halfWritten == w.intended);

  const RunResult retry = RunCli(w.Args(), w.home.path);
  EXPECT_EQ(retry.code, 1) << retry.err;
  EXPECT_TRUE(Contains(retry.err, w.rescue + " holds the whole flash from a stopped write")) << retry.err;
  EXPECT_TRUE(Contains(retry.err, "Write it back first with: aldrabm-cli --port-backend sim:aldra-lite:" + w.state +
                                      " write " + w.rescue))
      << retry.err;
  EXPECT_TRUE(aldrabm::test::BoardFlash(w.state) == halfWritten) << "a refused write touched the board";
  EXPECT_TRUE(ReadBytes(w.rescue) == w.intended) << "a refused write replaced the rescue file";

  // The note names the failing back end too; the board is mended without it.
  EXPECT_TRUE(Contains(first.err, "write it back with: aldrabm-cli --port-backend sim:aldra-lite,fault=dq5/")) << log;
  const RunResult mended =
      RunCli({"--port-backend", "sim:aldra-lite,chip-erase=20000:" + w.state, "write", w.rescue}, w.home.path);
  EXPECT_EQ(mended.code, 0) << mended.err;
  EXPECT_TRUE(aldrabm::test::BoardFlash(w.state) == w.intended);
}

// A Pro bank write is never spliced: a stop or a kill leaves the other banks
// as they were and the bank's own file as the copy; a hang-up lets it end.
TEST(ProBankWrite, SignalsLeaveTheOtherBanksAndAHangUpLetsItEnd) {
  struct Case {
    int signal;
    int code;
  };
  for (const Case c : {Case{SIGHUP, 0}, Case{SIGINT, 4}, Case{SIGKILL, 128 + SIGKILL}}) {
    SCOPED_TRACE(c.signal);
    TempHome home;
    const std::string state = home.File("state.bin"), file = home.File("bank2.bin");
    const std::vector<uint8_t> old = BiosImage(kMB, kBank, 21);
    const std::vector<uint8_t> bank = BiosImage(kBank, kBank, 22);
    WriteBytes(state, old);
    WriteBytes(file, bank);
    TRun run({"--port-backend", "sim:aldra-pro:" + state, "write", file, "--bank", "2"}, home.path);
    ASSERT_TRUE(run.ReadUntil("Programming")) << run.result.err;
    run.Signal(c.signal);
    const RunResult r = run.Wait();
    EXPECT_EQ(r.code, c.code) << r.err;
    const std::vector<uint8_t> now = aldrabm::test::BoardFlash(state);
    ASSERT_EQ(now.size(), kMB);
    EXPECT_TRUE(Slice(now, 0, kBank) == Slice(old, 0, kBank));
    EXPECT_TRUE(Slice(now, 2 * kBank, 2 * kBank) == Slice(old, 2 * kBank, 2 * kBank));
    EXPECT_EQ(Slice(now, kBank, kBank) == bank, c.code == 0);
    EXPECT_FALSE(fs::exists(file + ".whole-flash.bin"));
  }
}

// The written-through state file: a kill in the middle of programming
// leaves some of the bank programmed, as a real board would be left.
TEST(VirtualBoardFile, AKillLeavesWhatWasProgrammed) {
  TempHome home;
  const std::string state = home.File("state.bin"), file = home.File("bank2.bin");
  std::vector<uint8_t> erased(kMB, 0xFF);
  WriteBytes(state, erased);
  const std::vector<uint8_t> bank = BiosImage(kBank, kBank, 31);
  WriteBytes(file, bank);
  TRun run({"--port-backend", "sim:aldra-pro:" + state, "write", file, "--bank", "2"}, home.path);
  ASSERT_TRUE(run.ReadUntil("Programming")) << run.result.err;
  ASSERT_TRUE(run.ReadUntil(" 20%", run.result.err.find("Programming"))) << run.result.err;
  run.Signal(SIGKILL);
  run.Wait();
  const std::vector<uint8_t> now = aldrabm::test::BoardFlash(state);
  ASSERT_EQ(now.size(), kMB);
  size_t programmed = 0;
  for (size_t i = 0; i < kBank; ++i) programmed += now[kBank + i] == bank[i] && bank[i] != 0xFF;
  EXPECT_GT(programmed, kBank / 10) << "the kill left nothing of what was programmed";
  EXPECT_FALSE(Slice(now, kBank, kBank) == bank);
}

// Reads prove their bytes: over a flaky cable a read ends with the chip's
// bytes and says how many it read again; a line stuck at one level fails the
// read (exit 5, the bit named) and leaves no file; a write does not trust a
// first read that a stuck line made.
TEST(ProvenReads, FlakyCableReadsRightAndStuckLineFails) {
  TempHome home;
  const std::string state = home.File("state.bin"), out = home.File("out.bin");
  const std::vector<uint8_t> chip = BiosImage(kMB, kBank, 41);
  WriteBytes(state, chip);

  const RunResult flaky = RunCli({"--port-backend", "sim:aldra-pro,fault=flaky/300:" + state, "read", out}, home.path);
  ASSERT_EQ(flaky.code, 0) << flaky.err;
  EXPECT_TRUE(ReadBytes(out) == chip) << "a flaky read was saved with wrong bytes";
  EXPECT_FALSE(Contains(flaky.out, ", 0 bytes read again")) << flaky.out;
  EXPECT_TRUE(Contains(flaky.out, " read again")) << flaky.out;
  fs::remove(out);

  const RunResult single =
      RunCli({"--port-backend", "sim:aldra-pro:" + state, "read", out, "--single-read"}, home.path);
  EXPECT_EQ(single.code, 0) << single.err;
  EXPECT_TRUE(Contains(single.out, ", 0 bytes read again")) << single.out;
  EXPECT_FALSE(Contains(single.err, "again to compare")) << single.err;
  fs::remove(out);

  const RunResult stuck =
      RunCli({"--port-backend", "sim:aldra-pro,fault=stuck-line/4/0:" + state, "read", out}, home.path);
  EXPECT_EQ(stuck.code, 5) << stuck.err;
  EXPECT_TRUE(Contains(stuck.err, "Data bit 1 read only as 0")) << stuck.err;
  EXPECT_FALSE(fs::exists(out));

  // Every byte a flaky cable gives differently: no three reads agree.
  const RunResult broken =
      RunCli({"--port-backend", "sim:aldra-pro,fault=flaky/1000000:" + state, "--board", "aldra-pro", "read", out},
             home.path);
  EXPECT_NE(broken.code, 0) << broken.err;
  EXPECT_FALSE(fs::exists(out));
}

TEST(ProvenReads, AWriteOverAStuckLineChangesNothing) {
  // The case of a Pro board whose line 4 is stuck at 0: detection passes, and
  // an erased bank reads as one value that is not 0xFF.
  for (const char* boardName : {"aldra-pro", "aldra-lite"}) {
    SCOPED_TRACE(boardName);
    TempHome home;
    const std::string state = home.File("state.bin"), file = home.File("bank.bin");
    std::vector<uint8_t> chip(kMB, 0xFF);
    const bool lite = std::string(boardName) == "aldra-lite";
    const std::vector<uint8_t> bank = SparseImage(lite ? 2 * kBank : kBank, lite ? 2 * kBank : kBank, 51);
    WriteBytes(state, chip);
    WriteBytes(file, bank);
    const RunResult r = RunCli({"--port-backend", std::string("sim:") + boardName + ",fault=stuck-line/4/0:" + state,
                                "write", file, "--bank", lite ? "3" : "2"},
                               home.path);
    EXPECT_EQ(r.code, 5) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, "a data line may be stuck")) << r.err;
    EXPECT_FALSE(Contains(r.out, "Successfully")) << r.out;
    EXPECT_TRUE(aldrabm::test::BoardFlash(state) == chip) << "a misread board was written";
    EXPECT_FALSE(fs::exists(file + ".whole-flash.bin"));
  }
}

// A chip that never leaves busy fails in bounded time, naming the operation
// and the address; the port clock runs a second per access here, so the
// limit is reached at once.
TEST(StuckBusy, FailsNamingTheOperationAndAddress) {
  struct Case {
    const char* board;
    const char* command;
    const char* says;
  };
  for (const Case c : {Case{"aldra-pro", "erase", "The chip stayed busy with a chip erase at flash address 0x000000"},
                       Case{"aldra-lite", "erase", "The chip stayed busy with a chip erase at flash address 0x000000"},
                       Case{"orvik-pro", "erase", "The chip stayed busy with a chip erase at flash address 0x000000"}}) {
    SCOPED_TRACE(c.board);
    TempHome home;
    const std::string state = home.File("state.bin");
    const RunResult r = RunCli(
        {"--port-backend", std::string("sim:") + c.board + ",fault=stuck-busy,us=1000000:" + state, c.command},
        home.path);
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
    EXPECT_TRUE(Contains(r.err, "partly erased")) << r.err;
  }
  TempHome home;
  const std::string state = home.File("state.bin"), file = home.File("bank2.bin");
  WriteBytes(file, BiosImage(kBank, kBank, 61));
  const RunResult r = RunCli({"--port-backend", "sim:aldra-pro,fault=stuck-busy,us=1000000:" + state, "write", file,
                              "--bank", "2"},
                             home.path);
  EXPECT_EQ(r.code, 5) << r.err;
  EXPECT_TRUE(Contains(r.err, "The chip stayed busy with a byte program at flash address 0x040000")) << r.err;
}

// Output that cannot be written is a failure with a message on stderr, and
// the outcome goes to the debug log.
TEST(Output, AFullDiskFailsTheCommand) {
  TempHome home;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--port-backend", "sim:aldra-pro", "detect", "--json"},
        std::vector<std::string>{"dict", "list"}, std::vector<std::string>{"--version"}}) {
    const std::string err = home.File("err.txt");
    std::string command = "ALDRABM_HOME='" + home.path + "' '" + std::string(ALDRABM_CLI_PATH) + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    WriteText(home.File("bios.ini"), "Rom = \"x\",0x" + std::string(32, 'a') + "\r\n");
    command += " >/dev/full 2>'" + err + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << command << "\n" << ReadText(err);
    EXPECT_TRUE(Contains(ReadText(err), "Error: the output could not be written")) << ReadText(err);
    // A result line names the cause as its write fails.
    if (args.back() == "--json") {
      EXPECT_TRUE(Contains(ReadText(err), "No space left on device")) << ReadText(err);
    }
  }
}

// --dict takes only a dictionary: what is not one is refused before anything
// is written, and lines that saving would drop need --force.
TEST(DictionaryFile, RefusesWhatIsNoDictionary) {
  const std::string entry = "Rom = \"Award\",0x" + std::string(32, 'b') + "\r\n";
  struct Case {
    const char* name;
    std::string text;
    bool force;
    int code;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"image", std::string("\x09\x00\x00\xFF\x08 bytes", 11) + "\r\n", false, 1,
       "is not a dictionary: it holds bytes no text file has; line 1: \\x09\\x00\\x00\\xFF\\x08 bytes"},
      {"bad UTF-8", entry + "caf\xC3\x28\r\n", false, 1, "bytes no text file has; line 2: caf\\xC3("},
      {"other ini", "; settings\r\n[System]\r\nPort=378\r\n", false, 1,
       "is not a dictionary: no line of it is an entry; line 1: ; settings"},
      {"comments", "; my list\r\n" + entry, false, 1, "would be lost on saving (give --force"},
      {"comments forced", "; my list\r\n" + entry, true, 0, ""},
      {"empty", "", false, 0, ""},
      {"entries only", entry, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const std::string dict = home.File("d.ini");
    WriteText(dict, c.text);
    std::vector<std::string> args = {"dict", "set", "0x" + std::string(32, 'c'), "New", "--dict", dict};
    if (c.force) args.push_back("--force");
    const RunResult r = RunCli(args, home.path);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code != 0) {
      EXPECT_TRUE(Contains(r.err, dict + " ")) << r.err;
      EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
      EXPECT_EQ(ReadText(dict), c.text) << "a refused edit changed the file";
    } else {
      EXPECT_TRUE(Contains(ReadText(dict), std::string(32, 'c'))) << ReadText(dict);
    }
  }
  // The default bios.ini may be missing.
  TempHome home;
  const RunResult r = RunCli({"dict", "set", "0x" + std::string(32, 'c'), "New"}, home.path);
  EXPECT_EQ(r.code, 0) << r.err;
}

TEST(Options, WaitRefusesNotANumber) {
  TempHome home;
  for (const char* value : {"nan", "inf", "-1", "1e9", "5s"}) {
    const RunResult r = RunCli({"--port-backend", "sim:aldra-pro", "--wait", value, "detect"}, home.path);
    EXPECT_EQ(r.code, 1) << value << ": " << r.err;
  }
}

}  // namespace
