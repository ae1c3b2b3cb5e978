// SPDX-License-Identifier: GPL-3.0-or-later
// Without the machine's lock folder (/run/lock/aldrabm, which the package
// makes) a real port is locked in the user's runtime folder, which other
// users' programs do not see: the run says so, once, on stderr. A virtual
// board is locked on its own file and says nothing of the kind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "cli_test_util.h"
#include "port/uBoardLock.h"
#include "tests/support/env_scope.h"
#include "tests/support/text.h"

using aldrabm::test::TScopedEnv;
using namespace clitest;

namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace

TEST(CliLockFolder, WithoutTheMachinesFolderTheRunWarnsOnceThatTheLockIsNotMachineWide) {
  if (aldrabm::FindPortLockDir().machineWide) GTEST_SKIP() << "this machine has " << aldrabm::kMachineLockDir;
  TempHome home, runtime;
  TScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path);
  // ppdev finds no port on a machine without one, but the board's lock comes first.
  RunResult r = RunCli({"--port-backend", "ppdev", "--port", "4F01", "detect"}, home.path);
  const std::string warning = "Warning: the lock folder /run/lock/aldrabm cannot be used (it does not exist), so the "
                              "port is locked in \"" + runtime.path + "\": the lock is not machine-wide";
  EXPECT_EQ(Count(r.err, warning), 1u) << r.err;
  struct stat st;
  EXPECT_EQ(lstat(aldrabm::PortLockPath(runtime.path, 0x4F01).c_str(), &st), 0) << "no lock file in the runtime folder";

  RunResult sim = RunCli({"--port-backend", "sim:aldra-pro:" + home.File("board.bin"), "detect"}, home.path);
  EXPECT_EQ(sim.code, 0) << sim.err;
  EXPECT_EQ(Count(sim.err, "Warning: the lock folder"), 0u) << sim.err;
}
