// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// aldrabm-cli run as a user runs it: its own process, the files folder given
// (ALDRABM_HOME), LC_ALL=C and no ALDRABM_PORT, stdout and stderr read as they
// come, the exit code (128 + signal when a signal ended it).
// The including test target defines ALDRABM_CLI_PATH.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace aldrabm::test {

// The program the runs below start: the build's own, unless a test put a copy
// elsewhere (TCliProgramCopy).
inline std::string& CliProgram() {
  static std::string program = ALDRABM_CLI_PATH;
  return program;
}

// A copy of aldrabm-cli in a folder of the test's, used by every run while it
// lives. A test that drops to another user needs it: the build tree may lie
// where only its owner may enter (a checkout under a home folder of mode 0700),
// and that user could not start the program there.
class TCliProgramCopy {
 public:
  explicit TCliProgramCopy(const std::string& folder)
      : path_((std::filesystem::path(folder) / "aldrabm-cli").string()), saved_(CliProgram()) {
    namespace fs = std::filesystem;
    fs::copy_file(saved_, path_, fs::copy_options::overwrite_existing);
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    CliProgram() = path_;
  }
  ~TCliProgramCopy() { CliProgram() = saved_; }
  TCliProgramCopy(const TCliProgramCopy&) = delete;
  TCliProgramCopy& operator=(const TCliProgramCopy&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_, saved_;
};

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Starts aldrabm-cli with args; `out` and `err` receive the read ends of its
// stdout and stderr. Returns its pid, or -1 when no pipe could be made.
inline pid_t SpawnCli(const std::vector<std::string>& args, const std::string& home, int& out, int& err) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0) return -1;
  if (pipe(errPipe) != 0) {
    close(outPipe[0]), close(outPipe[1]);
    return -1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]), close(outPipe[1]), close(errPipe[0]), close(errPipe[1]);
    setenv("ALDRABM_HOME", home.c_str(), 1);
    setenv("LC_ALL", "C", 1);
    unsetenv("ALDRABM_PORT");
    std::vector<char*> argv;
    std::string program = CliProgram();
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Said in words: a bare 127 leaves whoever reads the test's output guessing.
    const std::string why = "cannot run " + program + ": " + std::strerror(errno) + "\n";
    if (write(2, why.data(), why.size()) < 0) {
    }
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  out = outPipe[0];
  err = errPipe[0];
  return pid;
}

// aldrabm-cli running beside the test: a second run can start while it works,
// a signal can reach it once stderr shows a chosen text (it is then in a known
// step of its work). Killed if the test ends without waiting for it.
class TCliProcess {
 public:
  TCliProcess(const std::vector<std::string>& args, const std::string& home, bool closeStdout = false) {
    pid = SpawnCli(args, home, fds_[0], fds_[1]);
    if (closeStdout && fds_[0] >= 0) {
      close(fds_[0]);
      fds_[0] = -1;
    }
  }
  ~TCliProcess() {
    if (pid > 0 && !waited_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  TCliProcess(const TCliProcess&) = delete;
  TCliProcess& operator=(const TCliProcess&) = delete;

  // Reads until stderr holds `text` after position `from` (true) or both
  // streams ended first (false).
  bool ReadUntil(const std::string& text, size_t from = 0) {
    while (result.err.find(text, from) == std::string::npos)
      if (!ReadSome()) return false;
    return true;
  }
  void Signal(int sig) { kill(pid, sig); }
  // Reads both streams to their end and reaps the program.
  RunResult Wait() {
    while (ReadSome()) {
    }
    int status = 0;
    waitpid(pid, &status, 0);
    waited_ = true;
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }
  void KillHard() {
    kill(pid, SIGKILL);
    Wait();
  }

  pid_t pid = -1;
  RunResult result;

 private:
  bool ReadSome() {
    pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    if (fds_[0] < 0 && fds_[1] < 0) return false;
    if (poll(p, 2, -1) < 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds_[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(fds_[i], buf, sizeof buf);
      if (n <= 0) {
        close(fds_[i]);
        fds_[i] = -1;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  int fds_[2] = {-1, -1};
  bool waited_ = false;
};

// Runs aldrabm-cli to its end. When interruptOn is given, SIGINT is sent once
// as soon as stderr contains that text (the program is then in the middle of
// its work).
inline RunResult RunCli(const std::vector<std::string>& args, const std::string& home,
                        const char* interruptOn = nullptr) {
  TCliProcess run(args, home);
  if (run.pid < 0) return {};
  if (interruptOn && run.ReadUntil(interruptOn)) run.Signal(SIGINT);
  return run.Wait();
}

}  // namespace aldrabm::test
