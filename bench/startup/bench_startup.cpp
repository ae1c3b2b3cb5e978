// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up time of the desktop program and of the command line, against
// spawning /bin/true the same way, so that the ratio shows the programs' own
// cost over creating a process.
//
//   bench_startup [runs (9)] [--bin FOLDER]
//
// Every run starts the program with posix_spawn, its output thrown away, on
// the offscreen platform, with ALDRABM_HOME set to a fresh temporary folder
// and a virtual Aldra Pro as the port, and waits for it to end. The desktop
// program runs until it is told to close: it takes SIGTERM once it has
// installed its handler for it (seen in /proc/PID/status, SigCgt), which it does
// right before it builds the main window, and closes the window as soon as
// its event loop runs. Its two figures are therefore
//   spawn -> SIGTERM handler installed (libraries loaded, toolkit and port up)
//   spawn -> exit (all that, the main window built, shown and its event loop
//            running, then closed as by its close box, and the process gone)
// The command line is timed spawn -> exit for `detect` on the virtual board and
// for `--help`. Each figure is the median of the runs; the programs take turns
// within a round so that a busy moment on the machine spreads over all of them.
// Exits non-zero when a program does not end with exit code 0.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/uBenchReport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kTimeoutSeconds = 30;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void Pause(long microseconds) {
  timespec ts{0, microseconds * 1000};
  nanosleep(&ts, nullptr);
}

// True once the process has a handler of its own for SIGTERM. False when it
// has none yet or is gone.
bool CatchesTerm(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
    return (mask >> (SIGTERM - 1)) & 1;
  }
  return false;
}

struct TRun {
  double ready = -1;  // spawn -> SIGTERM handler installed; -1 when not asked for
  double exit = 0;    // spawn -> process reaped
};

class TSpawner {
 public:
  explicit TSpawner(const fs::path& scratch) : scratch_(scratch) {
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("ALDRABM_HOME=", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
          entry.rfind("ALDRABM_PORT=", 0) == 0)
        continue;
      base_.push_back(entry);
    }
    base_.push_back("QT_QPA_PLATFORM=offscreen");
  }

  // Starts `argv`, optionally sends SIGTERM as soon as the program catches it,
  // and waits for it. Throws when it does not end with exit code 0.
  TRun Run(const std::vector<std::string>& argv, bool terminate) {
    const fs::path home = scratch_ / ("home-" + std::to_string(++count_));
    fs::create_directory(home);
    std::vector<std::string> env = base_;
    env.push_back("ALDRABM_HOME=" + home.string());

    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, term;
    sigemptyset(&none);
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &term);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    TRun run;
    pid_t pid = 0;
    const auto start = Clock::now();
    const int error = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (error != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));

    int status = 0;
    bool reaped = false;
    if (terminate) {
      // A short poll: each look costs the child little, and the figure is at
      // most one pause late.
      while (!reaped) {
        if (CatchesTerm(pid)) {
          run.ready = Since(start);
          kill(pid, SIGTERM);
          break;
        }
        reaped = waitpid(pid, &status, WNOHANG) == pid;
        if (!reaped && Since(start) > kTimeoutSeconds) break;
        if (!reaped) Pause(100);
      }
    }
    if (!reaped) reaped = WaitWithTimeout(pid, start, status);
    run.exit = Since(start);
    if (!reaped) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      throw std::runtime_error(argv[0] + " did not end within " + std::to_string(int(kTimeoutSeconds)) + " s");
    }
    fs::remove_all(home);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      const std::string how = WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                                : "signal " + std::to_string(WTERMSIG(status));
      throw std::runtime_error(argv[0] + " ended with " + how);
    }
    if (terminate && run.ready < 0) throw std::runtime_error(argv[0] + " ended before it caught SIGTERM");
    return run;
  }

 private:
  // Wakes the moment the process ends (a pidfd) where the kernel has them, so
  // that the wait adds nothing to the figure; else looks every 0.1 ms.
  static bool WaitWithTimeout(pid_t pid, Clock::time_point start, int& status) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      const int left = static_cast<int>((kTimeoutSeconds - Since(start)) * 1000);
      const int ready = left > 0 ? poll(&p, 1, left) : 0;
      close(pidfd);
      return ready > 0 && waitpid(pid, &status, 0) == pid;
    }
    for (;;) {
      if (waitpid(pid, &status, WNOHANG) == pid) return true;
      if (Since(start) > kTimeoutSeconds) return false;
      Pause(100);
    }
  }

  fs::path scratch_;
  std::vector<std::string> base_;
  int count_ = 0;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

fs::path OwnFolder() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : self.parent_path();
}

bool Executable(const fs::path& path) { return access(path.c_str(), X_OK) == 0; }

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  fs::path bin = OwnFolder();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--bin" && i + 1 < argc) {
      bin = argv[++i];
    } else if (std::atoi(argv[i]) > 0) {
      runs = std::atoi(argv[i]);
    } else {
      std::fprintf(stderr, "usage: bench_startup [runs] [--bin FOLDER]\n");
      return 2;
    }
  }
  const std::string gui = (bin / "aldrabm").string(), cli = (bin / "aldrabm-cli").string();
  const bool haveGui = Executable(gui);
  if (!Executable(cli)) {
    std::fprintf(stderr, "%s is missing; build the project first\n", cli.c_str());
    return 2;
  }
  if (!Executable("/bin/true")) {
    std::fprintf(stderr, "/bin/true is missing\n");
    return 2;
  }

  std::string scratch = (fs::temp_directory_path() / "aldrabm-bench-startup-XXXXXX").string();
  if (!mkdtemp(scratch.data())) {
    std::perror("mkdtemp");
    return 2;
  }

  const std::string port = "sim:aldra-pro";
  const std::vector<std::string> trueArgs = {"/bin/true"};
  const std::vector<std::string> guiArgs = {gui, "--port-backend", port};
  const std::vector<std::string> detectArgs = {cli, "--port-backend", port, "detect"};
  const std::vector<std::string> helpArgs = {cli, "--help"};

  std::vector<double> trueExit, guiReady, guiExit, detectExit, helpExit;
  try {
    TSpawner spawner(scratch);
    // One round unmeasured: loads the programs and their libraries into the
    // page cache, so every measured run starts alike.
    for (int round = 0; round <= runs; ++round) {
      const bool keep = round > 0;
      const TRun t = spawner.Run(trueArgs, false);
      if (keep) trueExit.push_back(t.exit);
      if (haveGui) {
        const TRun g = spawner.Run(guiArgs, true);
        if (keep) {
          guiReady.push_back(g.ready);
          guiExit.push_back(g.exit);
        }
      }
      const TRun d = spawner.Run(detectArgs, false);
      const TRun h = spawner.Run(helpArgs, false);
      if (keep) {
        detectExit.push_back(d.exit);
        helpExit.push_back(h.exit);
      }
    }
  } catch (const std::exception& e) {
    fs::remove_all(scratch);
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 1;
  }
  fs::remove_all(scratch);

  const double reference = Median(trueExit) * 1e3;
  std::printf("Start-up, median of %d runs, wall clock in ms (offscreen, fresh ALDRABM_HOME, %s)\n\n", runs,
              port.c_str());
  std::printf("| program | ms | against /bin/true |\n|---|---|---|\n");
  std::printf("| /bin/true, spawn -> exit | %.2f | 1 |\n", reference);
  struct TFigure {
    std::string what;
    const std::vector<double>* values;
  };
  std::vector<TFigure> figures;
  if (haveGui) {
    figures.push_back({"aldrabm: spawn -> SIGTERM handler installed (before the main window)", &guiReady});
    figures.push_back({"aldrabm: spawn -> main window up, closed on SIGTERM -> exit", &guiExit});
  }
  figures.push_back({"aldrabm-cli detect (" + port + "): spawn -> exit", &detectExit});
  figures.push_back({"aldrabm-cli --help: spawn -> exit", &helpExit});
  for (const TFigure& f : figures) {
    const double ms = Median(*f.values) * 1e3;
    std::printf("| %s | %.2f | %.1f |\n", f.what.c_str(), ms, ms / reference);
  }
  if (!haveGui) std::printf("\n%s is not built; the desktop program's rows are left out\n", gui.c_str());
  std::fflush(stdout);

  for (const TFigure& f : figures)
    aldrabm::bench::Report("start-up: " + f.what, Median(*f.values) * 1e3, "ms", "/bin/true spawned the same way",
                           reference);
  return 0;
}
