// SPDX-License-Identifier: GPL-3.0-or-later
// The exit code of aldrabm-cli comes from the kind the core gives a failure
// where it raises it, through one table; what a message says decides nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include "base/uAbort.h"
#include "base/uMessages.h"
#include "cli/uCliExit.h"
#include "cli/uCliOptions.h"
#include "cli/uCliSession.h"
#include "cli_session_util.h"
#include "cli_test_util.h"
#include "tests/support/env_scope.h"
#include "tests/support/text.h"

using namespace aldrabm;
using namespace clitest;

namespace {

using aldrabm::test::Contains;

}  // namespace

// The numbers scripts know, kind by kind. A kind added later must be given
// its code here too: the table covers every kind.
TEST(CliExitCodeTable, EachKindKeepsTheCodeScriptsKnow) {
  struct Case {
    TFailureKind kind;
    int code;
  };
  const Case cases[] = {
      {fkUsage, 1}, {fkFile, 1},    {fkNoBoard, 2}, {fkBadCable, 5}, {fkVerify, 3},
      {fkChip, 6},  {fkTimeOut, 5}, {fkStopped, 4}, {fkOther, 1},
  };
  std::set<int> covered;
  for (const Case& c : cases) {
    EXPECT_EQ(ExitCodeOf(c.kind), c.code) << FailureKindName(c.kind);
    covered.insert(c.kind);
  }
  for (int k = 0; k < kFailureKindCount; ++k) {
    EXPECT_TRUE(covered.count(k)) << "no expected code for kind " << FailureKindName(static_cast<TFailureKind>(k));
    EXPECT_NE(ExitCodeOf(static_cast<TFailureKind>(k)), ecSuccess) << "a failure must never exit 0";
  }
  // A value outside the enumeration (a corrupted kind) is still a failure.
  EXPECT_EQ(ExitCodeOf(static_cast<TFailureKind>(kFailureKindCount)), ecError);
  EXPECT_EQ(ExitCodeOf(static_cast<TFailureKind>(255)), ecError);
  // The front end's own failures take their code from the same table.
  EXPECT_EQ(ECliExit(fkBadCable, "x").Code(), ecBadCable);
  EXPECT_EQ(ECliExit(fkStopped, "x").Code(), ecStopped);
}

// The error classes of the core say what they are without being told.
TEST(CliExitCodeTable, ErrorClassesCarryTheirKind) {
  EXPECT_EQ(EFileError("Cannot open file \"x\".").Kind(), fkFile);
  EXPECT_EQ(EListIndexError(7).Kind(), fkUsage);
  EXPECT_EQ(EAldraError("anything").Kind(), fkOther);
  EXPECT_EQ(EAldraError("Aldra Pro not detected.").Kind(), fkOther) << "the text names no kind";
  EXPECT_EQ(ESilentAbort(fkVerify).Kind(), fkVerify);
}

namespace {

// Commands run in this process on a virtual board: each shows a message whose
// text the old guess would have read as another cause, then fails (or not) in
// a way of its own.
int NoticeSaysNotDetectedThenSucceeds(TCliSession& s) {
  s.OpenPort();
  ShowNotice("Saved \"/tmp/board not detected.\"");
  return ecSuccess;
}

int NoticeSaysNotDetectedThenVerifyFails(TCliSession& s) {
  s.OpenPort();
  // A notice first: the old guess kept the first message that named a cause.
  ShowNotice("Saved \"/tmp/board not detected.\"");
  MessageDialog("Error at flash address 0x012345\r\n\r\nRead [00], Expecting [5A]", mkError, mbsCancel);
  SilentAbort(fkVerify);
}

int MismatchTextButChipFailure(TCliSession& s) {
  s.OpenPort();
  MessageDialog("Error at flash address 0x012345", mkError, mbsCancel);
  SilentAbort(fkChip);
}

int CableTextButNoBoard(TCliSession& s) {
  s.OpenPort();
  MessageDialog("Error: SYNC=0x05\r\nThis is usually caused by a bad parallel cable.", mkWarning, mbsOK);
  SilentAbort(fkNoBoard);
}

int PlainTextButTimeOut(TCliSession& s) {
  s.OpenPort();
  MessageDialog("Something took too long.", mkError, mbsCancel);
  SilentAbort(fkTimeOut);
}

int ErrorNamingABoardButAFile(TCliSession& s) {
  s.OpenPort();
  throw EFileError("Cannot open file \"Port driver not available.\". No such file or directory");
}

}  // namespace

TEST(CliExitCodeTable, MessageTextNeverDecidesTheCode) {
  struct Case {
    const char* what;
    int (*command)(TCliSession&);
    int code;
    const char* shown;  // the message still reaches stderr as it stands
  };
  const Case cases[] = {
      {"notice naming 'not detected.', then success", NoticeSaysNotDetectedThenSucceeds, 0, "board not detected."},
      {"notice naming 'not detected.', then a verify mismatch", NoticeSaysNotDetectedThenVerifyFails, 3,
       "Error at flash address 0x012345"},
      {"mismatch text, chip failure", MismatchTextButChipFailure, 6, "Error at flash address 0x012345"},
      {"cable text, no board", CableTextButNoBoard, 2, "Error: SYNC=0x05"},
      {"plain text, time-out", PlainTextButTimeOut, 5, "Something took too long."},
      {"board text in a file error", ErrorNamingABoardButAFile, 1, "Port driver not available."},
  };
  aldrabm::test::TFilesFolderScope home;
  for (const Case& c : cases) {
    std::string err;
    const int code = clitest::RunInSession(c.command, err);
    EXPECT_EQ(code, c.code) << c.what << "\n" << err;
    EXPECT_TRUE(Contains(err, c.shown)) << c.what << "\n" << err;
  }
}

// Every kind of failure the core raises, caused for real on a virtual board
// and seen as the program's exit code. Each row also holds the table to the
// number, so a row and the table cannot drift apart.
TEST(CliExitCodeTable, EachKindEndToEnd) {
  struct Case {
    TFailureKind kind;
    const char* cause;
    std::vector<std::string> args;  // STATE, IMAGE, FILE stand for files of the case
    int code;
    const char* message;            // expected on stderr
    bool usedBoard = false;         // STATE starts with an image on it (a write must erase)
    const char* interruptOn = nullptr;
  };
  const Case cases[] = {
      {fkUsage, "a bank the board does not have",
       {"--port-backend", "sim:aldra-pro:STATE", "erase", "--bank", "5"}, 1, "there is no bank 5"},
      {fkUsage, "no backup to restore", {"--port-backend", "sim:aldra-pro:STATE", "restore", "1"}, 1,
       "There are no backups in"},
      {fkUsage, "a back end that does not exist", {"--port-backend", "sim:aldra-pro,fault=nonsense", "detect"}, 1,
       "nonsense"},
      {fkFile, "an output folder that does not exist",
       {"--port-backend", "sim:aldra-pro:STATE", "read", "/nonexistent-folder/x.bin"}, 1, "x.bin"},
      {fkFile, "an image that does not exist",
       {"--port-backend", "sim:aldra-pro:STATE", "verify", "/nonexistent-folder/y.bin"}, 1, "y.bin"},
      {fkNoBoard, "nothing on the port", {"--port-backend", "sim:none", "read", "FILE"}, 2, "no board detected"},
      {fkNoBoard, "another board than the one named",
       {"--board", "orvik-pro", "--port-backend", "sim:aldra-pro:STATE", "read", "FILE"}, 2, "Orvik not detected."},
      {fkBadCable, "a wrong sync nibble",
       {"--board", "aldra-lite", "--port-backend", "sim:aldra-lite,fault=bad-sync/5", "read", "FILE"}, 5,
       "Error: SYNC=0x05"},
      {fkBadCable, "a data line stuck at 0",
       {"--port-backend", "sim:aldra-pro,fault=stuck-line/4/0:STATE", "read", "FILE"}, 5,
       "This is usually caused by a bad parallel cable.", true},
      {fkVerify, "a blank board against an image", {"--port-backend", "sim:aldra-pro:STATE", "verify", "IMAGE"}, 3,
       "Error at flash address 0x000000"},
      {fkChip, "the chip's failure flag",
       {"--port-backend", "sim:aldra-pro,fault=dq5/" + std::to_string(0x40123) + ":STATE", "write", "IMAGE"}, 6,
       "The chip reported a failed program or erase at flash address 0x040123", true},
      {fkTimeOut, "a chip that never ends its erase",
       {"--port-backend", "sim:aldra-pro,fault=stuck-busy,us=1000000:STATE", "write", "IMAGE"}, 5,
       "The chip stayed busy with a chip erase", true},
      {fkStopped, "Ctrl+C during the erase",
       {"--port-backend", "sim:aldra-pro,fault=stuck-busy:STATE", "write", "IMAGE"}, 4, "Stopped by the user", true,
       "Erasing..."},
  };
  for (const Case& c : cases) {
    TempHome home;
    WriteBytes(home.File("image.bin"), BiosImage(kMB, kBank, 171));
    if (c.usedBoard) WriteBytes(home.File("state.bin"), BiosImage(kMB, kBank, 172));
    const std::vector<std::string> args = RowArgs(c.args, home);
    RunResult r = RunCli(args, home.path, c.interruptOn);
    EXPECT_EQ(r.code, c.code) << FailureKindName(c.kind) << ": " << c.cause << "\n" << r.err;
    EXPECT_EQ(ExitCodeOf(c.kind), c.code) << FailureKindName(c.kind) << ": the table gives another code";
    EXPECT_TRUE(Contains(r.err, c.message)) << FailureKindName(c.kind) << ": " << c.cause << "\n" << r.err;
    EXPECT_FALSE(fs::exists(home.File("out.bin"))) << c.cause << ": a failed read wrote its file";
  }
}
