// SPDX-License-Identifier: GPL-3.0-or-later
// The end of a run on a virtual board: every bus cycle a real board would have
// refused is counted by the board, and a run that caused any fails. The
// program's own drivers frame their cycles correctly, so the commands here
// run in this process and misframe on purpose.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "base/uAbort.h"
#include "port/uPortDriver.h"
#include "cli/uCliExit.h"
#include "cli/uCliOptions.h"
#include "cli/uCliSession.h"
#include "cli_session_util.h"
#include "cli_test_util.h"
#include "tests/support/env_scope.h"
#include "tests/support/text.h"

using namespace aldrabm;

namespace {

using aldrabm::test::Contains;

// A strobe with code 0 on a Pro board: bit 3 of the control register falls
// while bits 2-0 hold no known code.
void UnknownStrobe() {
  PortOut(0x37A, 0x08);
  PortOut(0x37A, 0x00);
  PortOut(0x37A, 0x08);
}

int CleanSuccess(TCliSession& s) {
  s.OpenPort();
  PortIn(0x379);
  return ecSuccess;
}

int MisframedSuccess(TCliSession& s) {
  s.OpenPort();
  UnknownStrobe();
  return ecSuccess;
}

int MisframedTwiceThenVerifyMismatch(TCliSession& s) {
  s.OpenPort();
  UnknownStrobe();
  UnknownStrobe();
  return ecVerify;
}

int MisframedThenFailed(TCliSession& s) {
  s.OpenPort();
  UnknownStrobe();
  throw EAldraError("the command failed");
}

}  // namespace

TEST(CliSessionFraming, FramingErrorsFailTheRunAndAreCounted) {
  struct Case {
    const char* what;
    int (*command)(TCliSession&);
    int code;
    std::string report;  // on stderr; empty: no report at all
  };
  const Case cases[] = {
      {"clean", CleanSuccess, ecSuccess, ""},
      {"misframed success", MisframedSuccess, ecError,
       "Error: the virtual board saw 1 framing error (the last: strobe with unknown code 0); a real board would not "
       "have taken those bus cycles\n"},
      {"misframed, own failure code kept", MisframedTwiceThenVerifyMismatch, ecVerify,
       "Error: the virtual board saw 2 framing errors (the last: strobe with unknown code 0)"},
      {"misframed and failed", MisframedThenFailed, ecError, "1 framing error"},
  };
  aldrabm::test::TFilesFolderScope home;
  for (const Case& c : cases) {
    std::string err;
    const int code = clitest::RunInSession(c.command, err);
    EXPECT_EQ(code, c.code) << c.what << "\n" << err;
    if (c.report.empty())
      EXPECT_FALSE(Contains(err, "framing")) << c.what << "\n" << err;
    else
      EXPECT_TRUE(Contains(err, c.report)) << c.what << "\n" << err;
  }
}

TEST(CliSessionFraming, ProgramReportsCyclesThatLandOnTheWrongRegister) {
  // The board answers at 0x376, the program talks to 0x378: its data writes
  // land on the board's control register. Nothing is detected (exit 2), and
  // the garbage strobes the board saw are reported too.
  clitest::TempHome home;
  clitest::RunResult r = clitest::RunCli({"--port-backend", "sim:aldra-pro,base=376", "detect"}, home.path);
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_TRUE(Contains(r.err, "Error: the virtual board saw ")) << r.err;
  r = clitest::RunCli({"--port-backend", "sim:aldra-pro", "detect"}, home.path);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(Contains(r.err, "framing")) << r.err;
}
