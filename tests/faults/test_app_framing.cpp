// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program on a virtual board: bus cycles a real board would have
// refused are reported when the program ends, and the program then exits 1.
// The board answers at 0x376 while the window talks to 0x378, so the probes of
// its detection timer write their data into the board's control register.
#ifdef ALDRABM_APP_PATH
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/cli/cli_test_util.h"

using namespace clitest;

namespace {

struct TAppRun {
  int code = -1;
  std::string err;
};

// Starts the program on the offscreen platform, waits until its port trace
// shows that the detection timer has probed the board, ends it as a desktop
// session would (SIGTERM) and returns how it ended.
TAppRun RunAppUntilItProbed(const std::string& home, const std::string& backend) {
  TAppRun run;
  const std::string trace = home + "/trace.txt";
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, home.c_str(), IN_MODIFY) < 0) return run;
  int errPipe[2];
  if (pipe(errPipe) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(errPipe[1], 2);
    close(errPipe[0]);
    close(errPipe[1]);
    setenv("ALDRABM_HOME", home.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("ALDRABM_PORT");
    execl(ALDRABM_APP_PATH, ALDRABM_APP_PATH, "--port-backend", backend.c_str(), "--trace", trace.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(errPipe[1]);
  // The trace goes out through a buffer of a few KB: its first write comes
  // after a few hundred port accesses, well into the first detection.
  struct stat st {};
  pollfd p{watch, POLLIN, 0};
  char events[4096];
  while (stat(trace.c_str(), &st) != 0 || st.st_size == 0) {
    if (poll(&p, 1, 60000) <= 0) break;  // a program that never probes fails below
    if (read(watch, events, sizeof events) <= 0) break;
  }
  close(watch);
  kill(pid, SIGTERM);
  char buf[4096];
  ssize_t n;
  while ((n = read(errPipe[0], buf, sizeof buf)) > 0) run.err.append(buf, static_cast<size_t>(n));
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace

TEST(AppFraming, ReportedAtExitWithExitCodeOne) {
  TempHome home;
  const TAppRun run = RunAppUntilItProbed(home.path, "sim:aldra-pro,base=376");
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_NE(run.err.find("Error: the virtual board saw "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" framing error"), std::string::npos) << run.err;
}

TEST(AppFraming, WellFramedRunEndsQuietly) {
  TempHome home;
  const TAppRun run = RunAppUntilItProbed(home.path, "sim:aldra-lite");
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err.find("framing"), std::string::npos) << run.err;
}

#endif
