// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's board names against the board table: every row's
// --board name is taken and fixes that board, and the texts that list the
// boards list exactly the table's.
#include <gtest/gtest.h>

#include "base/uBoards.h"
#include "base/uFormat.h"
#include "cli_test_util.h"
#include "tests/support/text.h"

using namespace clitest;
using aldrabm::Boards;
using aldrabm::TBoardFacts;

namespace {

using aldrabm::test::Contains;

}  // namespace

TEST(CliBoardNames, EveryRowFixesItsBoard) {
  TempHome home;
  for (const TBoardFacts& row : Boards()) {
    SCOPED_TRACE(row.cliName);
    const std::string detected =
        std::string(row.name) + " detected, device code " + aldrabm::Format("0x%0.4x", {row.deviceCode}) + "\n";
    RunResult r = RunCli({"--board", row.cliName, "--port-backend", std::string("sim:") + row.simName, "detect"},
                         home.path);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, detected);
    // Fixed to this board, every other board is not detected.
    for (const TBoardFacts& other : Boards()) {
      if (&other == &row) continue;
      RunResult o = RunCli({"--board", row.cliName, "--port-backend", std::string("sim:") + other.simName, "detect"},
                           home.path);
      EXPECT_EQ(o.code, 2) << other.simName << o.out << o.err;
    }
  }
}

TEST(CliBoardNames, TextsListTheTable) {
  TempHome home;
  RunResult help = RunCli({"--help"}, home.path);
  EXPECT_EQ(help.code, 0) << help.err;
  EXPECT_TRUE(Contains(help.out, "a virtual board: " + aldrabm::SimBoardNameList() + ";")) << help.out;
  std::string choices = "auto";
  for (const TBoardFacts& row : Boards()) choices += std::string(",") + row.cliName;
  RunResult bad = RunCli({"--board", "aldra", "detect"}, home.path);
  EXPECT_EQ(bad.code, 1);
  EXPECT_TRUE(Contains(bad.err, choices)) << bad.err;
  RunResult sim = RunCli({"--port-backend", "sim:aldra", "detect"}, home.path);
  EXPECT_NE(sim.code, 0);
  EXPECT_TRUE(Contains(sim.err, "Unknown virtual board \"aldra\": use " + aldrabm::SimBoardNameList() + "."))
      << sim.err;
}
