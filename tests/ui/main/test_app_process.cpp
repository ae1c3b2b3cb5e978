// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program as a process: the start-up check of the port, and the
// detection log written at exit with the debug switch.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/ui/main/main_test_util.h"

extern char** environ;

namespace aldrabm::testing {
namespace {

class TProgram {
 public:
  // Starts the program on the offscreen platform with its own program folder.
  TProgram(const std::string& home, const std::vector<std::string>& args,
           const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string s = *e;
      if (s.rfind("ALDRABM_", 0) == 0 || s.rfind("QT_QPA_PLATFORM=", 0) == 0) continue;
      env.push_back(s);
    }
    env.push_back("ALDRABM_HOME=" + home);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());

    std::vector<std::string> argv = {ProgramPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    int err[2];
    if (pipe(err) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const int rc = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    errFd_ = err[0];
    if (rc != 0) {
      close(errFd_);
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }

  ~TProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (errFd_ >= 0) close(errFd_);
  }

  void Signal(int sig) { kill(pid_, sig); }

  // Waits for the end (the safety limit only guards against a hung program)
  // and returns the exit status; -1 when it did not end normally.
  int Wait() {
    // The error stream ends when the program does; one that stays open past
    // the safety limit belongs to a hung program, a failure rather than a
    // test that never ends (the destructor kills it).
    if (!ReadErrors()) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Blocks until the program has installed its handler of sig (it shows in
  // /proc as a caught signal); false when it ended first.
  bool WaitUntilCatching(int sig) {
    const unsigned long long bit = 1ull << (sig - 1);
    for (;;) {
      FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/status").c_str(), "r");
      if (!f) return false;
      char line[256];
      unsigned long long caught = 0;
      bool zombie = false;
      while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "SigCgt:", 7) == 0) caught = std::strtoull(line + 7, nullptr, 16);
        if (std::strncmp(line, "State:", 6) == 0 && std::strchr(line, 'Z')) zombie = true;
      }
      std::fclose(f);
      if (zombie) return false;
      if (caught & bit) return true;
      sched_yield();
    }
  }

  const std::string& Errors() const { return errors_; }

 private:
  // False when the stream did not end within the safety limit.
  bool ReadErrors() {
    char buf[512];
    pollfd p{errFd_, POLLIN, 0};
    while (poll(&p, 1, 60000) > 0) {
      const ssize_t n = read(errFd_, buf, sizeof buf);
      if (n <= 0) return true;
      errors_.append(buf, static_cast<size_t>(n));
    }
    return false;
  }

  pid_t pid_ = -1;
  int errFd_ = -1;
  std::string errors_;
};

// Blocks until `name` appears in `folder` (the window writes the settings file
// while it is created); false when it never does.
bool WaitForFile(const std::string& folder, const std::string& name, int watchFd) {
  const std::string path = folder + "/" + name;
  char buf[4096];
  for (;;) {
    if (FileExists(path)) return true;
    pollfd p{watchFd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return FileExists(path);
    if (read(watchFd, buf, sizeof buf) <= 0) return FileExists(path);
  }
}

class ProgramTest : public ::testing::Test {
 protected:
  TTempDir home_;
};

TEST_F(ProgramTest, NoPortMeansAMessageWithTheReasonAndExitCodeOneWithoutAWindow) {
  // No machine here has a parallel port device.
  TProgram program(home_.Path(), {"--port-backend", "ppdev"});
  EXPECT_EQ(program.Wait(), 1);
  EXPECT_NE(program.Errors().find("Port driver not available.\r\n\r\nParallel port device (/dev/parport): no parallel "
                                  "port device"),
            std::string::npos)
      << program.Errors();
  // No window was made: it would have written the settings file.
  EXPECT_FALSE(FileExists(home_.File("aldrabm.ini")));
  EXPECT_FALSE(FileExists(home_.File("debug_log.txt")));
}

TEST_F(ProgramTest, BackEndFromTheEnvironmentIsCheckedToo) {
  TProgram program(home_.Path(), {"-debug"}, {"ALDRABM_PORT=ppdev"});
  EXPECT_EQ(program.Wait(), 1);
  EXPECT_NE(program.Errors().find("Port driver not available."), std::string::npos) << program.Errors();
  // The program ended before its closing code: no log either.
  EXPECT_FALSE(FileExists(home_.File("debug_log.txt")));
  EXPECT_FALSE(FileExists(home_.File("aldrabm.ini")));
}

// Started as root (sudo, a service) there is no XDG_RUNTIME_DIR: the toolkit's
// line about it is not shown, the program's own message is.
TEST_F(ProgramTest, NoRuntimeFolderIsNoMessage) {
  TProgram program(home_.Path(), {"--port-backend", "carrier-pigeon"}, {"XDG_RUNTIME_DIR="});
  EXPECT_EQ(program.Wait(), 2);
  EXPECT_NE(program.Errors().find("Error"), std::string::npos) << program.Errors();
  EXPECT_EQ(program.Errors().find("XDG_RUNTIME_DIR"), std::string::npos) << program.Errors();
}

TEST_F(ProgramTest, UnknownBackEndIsAnError) {
  TProgram program(home_.Path(), {"--port-backend", "carrier-pigeon"});
  EXPECT_EQ(program.Wait(), 2);
  EXPECT_NE(program.Errors().find("Error"), std::string::npos) << program.Errors();
  EXPECT_FALSE(FileExists(home_.File("aldrabm.ini")));
}

struct TDebugCase {
  const char* name;
  std::vector<std::string> args;
  bool log;
};

class DebugSwitchTest : public ProgramTest, public ::testing::WithParamInterface<TDebugCase> {};

TEST_P(DebugSwitchTest, LogWrittenAtExitOnlyWithTheSwitch) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, home_.Path().c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE), 0);
  // Blocking reads from here on.
  fcntl(watch, F_SETFL, 0);

  std::vector<std::string> args = {"--port-backend", "sim:aldra-pro:" + home_.File("board.bin")};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  TProgram program(home_.Path(), args);
  ASSERT_TRUE(WaitForFile(home_.Path(), "aldrabm.ini", watch));
  close(watch);
  // The window is up; ending the program as a desktop session would.
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0) << program.Errors();
  EXPECT_EQ(FileExists(home_.File("debug_log.txt")), GetParam().log);
  // The virtual board kept its flash.
  EXPECT_TRUE(FileExists(home_.File("board.bin")));
}

// A desktop session that ends right after the program started: the signal can
// come while the main window is still being built (which already runs events),
// and must still close the window once it is up, with the usual closing work.
TEST_F(ProgramTest, TerminationSignalDuringStartUpClosesTheProgram) {
  TProgram program(home_.Path(), {"-debug", "--port-backend", "sim:aldra-pro:" + home_.File("board.bin")});
  ASSERT_TRUE(program.WaitUntilCatching(SIGTERM)) << program.Errors();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0) << program.Errors();
  EXPECT_TRUE(FileExists(home_.File("debug_log.txt")));
  EXPECT_TRUE(FileExists(home_.File("board.bin")));
}

INSTANTIATE_TEST_SUITE_P(Switches, DebugSwitchTest,
                         ::testing::Values(TDebugCase{"Dash", {"-debug"}, true},
                                           TDebugCase{"SlashUpperCase", {"/DEBUG"}, true},
                                           TDebugCase{"MixedCase", {"-DeBuG"}, true},
                                           TDebugCase{"None", {}, false},
                                           TDebugCase{"NotTheSwitch", {"debug", "--debug2"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace aldrabm::testing
