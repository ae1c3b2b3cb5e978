// SPDX-License-Identifier: GPL-3.0-or-later
// One board, one program at a time: the lock itself (held, refused with the
// holder named, ended by the kernel when its process dies), where the lock of
// a real port and of a virtual board lives, and how a port session holds it
// for a whole run or for each use.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/uAtomicFile.h"
#include "base/uProgramDir.h"
#include "base/uScriptedMessages.h"
#include "port/uBoardLock.h"
#include "chip/uPortBackends.h"
#include "port/uPortDriver.h"
#include "sim/uVirtualBoard.h"
#include "tests/base/unprivileged_test_util.h"
#include "tests/support/fake_syscalls.h"
#include "tests/support/temp_dir.h"

namespace aldrabm {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

std::string OwnProgramName() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Another process that takes a lock and keeps it until it is told to go (a
// byte on its pipe) or is killed; it answers one byte once the lock is held.
class TLockingChild {
 public:
  explicit TLockingChild(const std::string& path) {
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(go[1]);
      TBoardLock lock(path, "port 0x378");
      const char ok = lock.TryAcquire() ? 1 : 0;
      if (write(ready[1], &ok, 1) != 1) _exit(3);
      char byte;
      while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
      }
      _exit(0);  // the lock ends with the process, not by Release
    }
    close(ready[1]);
    close(go[0]);
    goFd_ = go[1];
    char ok = 0;
    held = read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
  }
  ~TLockingChild() {
    Kill();
    if (goFd_ >= 0) close(goFd_);
  }
  void LetGo() {
    const char byte = 1;
    if (write(goFd_, &byte, 1) != 1) ADD_FAILURE() << "child gone";
  }
  void Kill() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  pid_t pid = -1;
  bool held = false;

 private:
  int goFd_ = -1;
};

// The lock another program would take on the virtual board kept in `file`.
std::unique_ptr<TBoardLock> BoardFileLock(const std::string& file, const char* board = "aldra-pro") {
  return BoardLockFor(ParsePortSpec(std::string("sim:") + board + ":" + file), 0x378);
}

// The flock() of another open file on `path` is refused: someone holds it.
bool FlockHeld(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

// ---------------------------------------------------------------- the lock

TEST(BoardLock, SecondHolderIsRefusedWithTheHolderNamedUntilTheFirstLetsGo) {
  TempDir dir;
  const std::string path = dir.File("aldrabm-port-378.lock");
  TBoardLock first(path, "port 0x378");
  TBoardLock second(path, "port 0x378");
  ASSERT_TRUE(first.TryAcquire());
  EXPECT_TRUE(first.TryAcquire());  // held already: still held, nothing else happens
  // Two open files of one process conflict as two programs do.
  EXPECT_FALSE(second.TryAcquire());
  EXPECT_FALSE(second.Held());
  EXPECT_EQ(second.Holder().pid, getpid());
  EXPECT_EQ(second.Holder().program, OwnProgramName());
  EXPECT_EQ(second.BusyText(), "The port 0x378 is in use by another program (process " + std::to_string(getpid()) +
                                   ", " + OwnProgramName() + ").");
  // The holder's number is in the file for whoever cannot read the kernel's list.
  std::ifstream in(path);
  std::string written;
  std::getline(in, written);
  EXPECT_EQ(written, std::to_string(getpid()));

  first.Release();
  EXPECT_FALSE(first.Held());
  EXPECT_TRUE(second.TryAcquire());
  EXPECT_FALSE(first.TryAcquire());
}

TEST(BoardLock, LockOfAProcessThatDiedDoesNotBlock) {
  TempDir dir;
  const std::string path = dir.File("aldrabm-port-378.lock");
  TLockingChild child(path);
  ASSERT_TRUE(child.held);
  TBoardLock lock(path, "port 0x378");
  EXPECT_FALSE(lock.TryAcquire());
  EXPECT_EQ(lock.Holder().pid, child.pid);
  // Killed without any chance to clean up: the file stays, with its number in it.
  child.Kill();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(lock.TryAcquire());
}

TEST(BoardLock, WaitEndsWhenTheHolderLetsGo) {
  TempDir dir;
  const std::string path = dir.File("lock");
  TLockingChild child(path);
  ASSERT_TRUE(child.held);
  TBoardLock lock(path, "port 0x378");
  int told = 0;
  std::string busy;
  // The holder goes only once the wait has begun: nothing here depends on timing.
  EXPECT_TRUE(lock.Acquire(
      120,
      [&] {
        ++told;
        busy = lock.BusyText();
        child.LetGo();
      },
      [] { return false; }));
  EXPECT_TRUE(lock.Held());
  EXPECT_EQ(told, 1);
  EXPECT_NE(busy.find("process " + std::to_string(child.pid)), std::string::npos) << busy;
}

TEST(BoardLock, WaitGivesUpWhenStoppedOrOutOfTime) {
  TempDir dir;
  const std::string path = dir.File("lock");
  TBoardLock holder(path, "port 0x278");
  ASSERT_TRUE(holder.TryAcquire());
  TBoardLock lock(path, "port 0x278");
  int stops = 0;
  EXPECT_FALSE(lock.Acquire(120, {}, [&] { return ++stops == 3; }));
  EXPECT_EQ(stops, 3);
  EXPECT_FALSE(lock.Acquire(0, [] { ADD_FAILURE() << "no wait without time"; }));
  EXPECT_FALSE(lock.Acquire(0.05));
  EXPECT_FALSE(lock.Held());
}

TEST(BoardLock, LockFileThatIsNoPlainFileIsRefusedNotFollowed) {
  TempDir dir;
  const std::string target = dir.File("elsewhere");
  fs::create_symlink(target, dir.File("link.lock"));
  TBoardLock viaLink(dir.File("link.lock"), "port 0x378");
  EXPECT_THROW(viaLink.TryAcquire(), EFileError);
  EXPECT_FALSE(fs::exists(target));  // nothing was created through the link

  fs::create_directory(dir.File("folder.lock"));
  TBoardLock folder(dir.File("folder.lock"), "port 0x378");
  EXPECT_THROW(folder.TryAcquire(), EFileError);

  TBoardLock nowhere(dir.File("missing/x.lock"), "port 0x378");
  try {
    nowhere.TryAcquire();
    ADD_FAILURE() << "no error";
  } catch (const EFileError& e) {
    EXPECT_NE(std::string(e.what()).find(dir.File("missing/x.lock")), std::string::npos) << e.what();
  }
}

// The lock folder is shared by every user: whatever else another user put at
// a lock's name is refused at once (never opened in a way that can block, never
// followed), with the name and its owner, also by a program that would wait
// for a busy board.
TEST(BoardLock, LockFileOfAnotherKindIsRefusedAtOnceNamingItsOwner) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
  // Made by this process; run as root, the lock is then tried as nobody, who
  // may not write them: the case where the open used to block on a FIFO.
  const std::string owner = UserNameOf(geteuid());
  struct {
    const char* name;
    const char* kind;
    std::function<int(const std::string&)> make;
  } cases[] = {
      {"fifo.lock", "a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0644); }},
      {"socket.lock", "a socket",
       [](const std::string& p) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
         const int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
         close(fd);
         return rc;
       }},
      {"folder.lock", "a folder", [](const std::string& p) { return mkdir(p.c_str(), 0755); }},
      {"link.lock", "a symbolic link", [](const std::string& p) { return symlink("/etc/passwd", p.c_str()); }},
      {"device.lock", "a device",
       [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 3)); }},  // /dev/null
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    if (c.make(path) != 0) {
      EXPECT_EQ(std::string(c.kind), "a device") << "cannot make " << path;  // only root makes devices
      continue;
    }
    const std::string expected =
        "Cannot use lock file \"" + path + "\" (owned by " + owner + "). It is " + c.kind + ", not a regular file.";
    EXPECT_TRUE(aldrabm::test::RunUnprivileged([&] {
      alarm(20);  // a blocking open would otherwise hold the test for ever
      TBoardLock lock(path, "port 0x378");
      try {
        lock.TryAcquire();
        ADD_FAILURE() << "taken";
      } catch (const EBadLockFile& e) {
        EXPECT_EQ(e.what(), expected);
      }
      alarm(0);
    }));
  }
  // A run that would wait for a busy port ends at once: nothing to wait for.
  ASSERT_EQ(mkfifo(PortLockPath(dir.path, 0x378).c_str(), 0644), 0);
  EXPECT_TRUE(aldrabm::test::RunUnprivileged([&] {
    alarm(20);
    TPortEnvironment env;
    env.lockDir = dir.path;
    TBoardSharing sharing;
    sharing.mode = TBoardSharing::TMode::WholeRun;
    sharing.portAddress = 0x378;
    sharing.waitSeconds = 3600;
    EXPECT_THROW(TPortSession("direct", "", env, sharing), EBadLockFile);
    alarm(0);
  }));
}

// A lock file in the shared folder that this user may not open (another
// user's, mode 0600): no board in use but a lock no wait gets, refused at
// once with its owner and mode, as a FIFO there is.
TEST(BoardLock, LockFileThatMayNotBeOpenedIsRefusedAtOnceNamingItsOwner) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
  const std::string path = PortLockPath(dir.path, 0x378);
  const std::string owner = UserNameOf(geteuid());
  // Root's own file is closed to nobody; anyone else's own file of mode 0000
  // is closed to its owner as well.
  const bool root = aldrabm::test::RunningAsRoot();
  {
    TBoardLock made(path, "port 0x378");
    ASSERT_TRUE(made.TryAcquire());
  }
  ASSERT_EQ(chmod(path.c_str(), root ? 0600 : 0000), 0);
  const std::string expected = "Cannot use lock file \"" + path + "\" (owned by " + owner + ", mode " +
                               (root ? "0600" : "0000") + "). " + std::strerror(EACCES) + ".";
  EXPECT_TRUE(aldrabm::test::RunUnprivileged([&] {
    TPortEnvironment env;
    env.lockDir = dir.path;
    TBoardSharing sharing;
    sharing.mode = TBoardSharing::TMode::WholeRun;
    sharing.portAddress = 0x378;
    sharing.waitSeconds = 3600;
    sharing.waiting = [](const std::string&) { ADD_FAILURE() << "waited"; };
    try {
      TPortSession session("direct", "", env, sharing);
      ADD_FAILURE() << "taken";
    } catch (const EBadLockFile& e) {
      EXPECT_EQ(e.what(), expected);
    }
  }));
  // Its owner still takes it.
  if (root) {
    TBoardLock lock(path, "port 0x378");
    EXPECT_TRUE(lock.TryAcquire());
  }
}

// A hard link gives one state file two names; both lead to one lock, the
// file's own, and no lock file is made for either.
TEST(PortSessionWholeRun, HardLinkOfTheBoardFileSharesItsLock) {
  TempDir dir, locks;
  const std::string file = dir.File("a.bin"), other = dir.File("b.bin");
  AtomicWriteFile(file, std::vector<uint8_t>(0x100000, 0xFF).data(), 0x100000);
  ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
  TPortEnvironment env;
  env.lockDir = locks.path;
  TBoardSharing run;
  run.mode = TBoardSharing::TMode::WholeRun;
  {
    TPortSession first("sim:aldra-pro:" + file, "", env, run);
    try {
      TPortSession second("sim:aldra-pro:" + other, "", env, run);
      ADD_FAILURE() << "the second name was let in";
    } catch (const EBoardBusy& e) {
      EXPECT_EQ(e.Holder().pid, getpid());
    }
    first.Board()->Flash()[0] = 0x5A;
    first.Close();
  }
  {
    // Free again, and still one board: the first run wrote the file in
    // place, so the other name holds what it left and is locked with it.
    TPortSession second("sim:aldra-pro:" + other, "", env, run);
    EXPECT_EQ(second.Board()->Flash()[0], 0x5A);
    EXPECT_THROW(TPortSession("sim:aldra-pro:" + file, "", env, run), EBoardBusy);
  }
  // The board file itself is the lock: the lock folder is never used.
  EXPECT_TRUE(fs::is_empty(locks.path));
}

TEST(BoardLock, NamesOfTheLockFiles) {
  EXPECT_EQ(PortLockPath("/run/lock", 0x378), "/run/lock/aldrabm-port-378.lock");
  EXPECT_EQ(PortLockPath("/x", 0x3BC), "/x/aldrabm-port-3BC.lock");
  EXPECT_EQ(PortLockName(0x278), "port 0x278");
  const std::string dir = PortLockDir();
  EXPECT_FALSE(dir.empty());
  EXPECT_EQ(access(dir.c_str(), W_OK | X_OK), 0) << dir;
}

// A virtual board is locked on its state file: every name of that file (a
// symbolic link, another spelling of the path) is one board, a missing file
// is made erased so that there is one to lock, and nothing is made anywhere
// else, beside the file or in a lock folder.
TEST(BoardLock, VirtualBoardIsLockedOnItsStateFileItself) {
  TempDir tmp, locks;
  fs::create_directory(tmp.File("boards"));
  const std::string file = tmp.File("boards/pro.bin");
  std::vector<uint8_t> bytes(0x100000, 0xFF);
  bytes[3] = 0x33;
  AtomicWriteFile(file, bytes.data(), bytes.size());
  fs::create_symlink(file, tmp.File("link.bin"));
  TPortEnvironment env;
  env.lockDir = locks.path;

  std::unique_ptr<TBoardLock> lock = BoardLockFor(ParsePortSpec("sim:aldra-pro:" + file), 0x378, env);
  ASSERT_TRUE(lock->TryAcquire());
  EXPECT_FALSE(lock->MadeFile());
  EXPECT_TRUE(FlockHeld(file));
  EXPECT_EQ(ReadWholeFile(file), bytes) << "the lock writes nothing into the board file";
  for (const std::string& name : {tmp.File("link.bin"), tmp.File("boards/../boards/pro.bin")}) {
    std::unique_ptr<TBoardLock> other = BoardFileLock(name);
    EXPECT_FALSE(other->TryAcquire()) << name;
    EXPECT_EQ(other->Holder().pid, getpid()) << name;
  }
  const fs::path cwd = fs::current_path();
  fs::current_path(tmp.File("boards"));
  EXPECT_FALSE(BoardFileLock("pro.bin")->TryAcquire());
  fs::current_path(cwd);
  // Another board is free.
  AtomicWriteFile(tmp.File("boards/pro.bin2"), bytes.data(), bytes.size());
  EXPECT_TRUE(BoardFileLock(tmp.File("boards/pro.bin2"))->TryAcquire());
  lock->Release();
  EXPECT_FALSE(FlockHeld(file));
  EXPECT_TRUE(BoardFileLock(tmp.File("link.bin"))->TryAcquire());

  // One not made yet: made by its lock, erased, the size of its board.
  std::unique_ptr<TBoardLock> orvik = BoardFileLock(tmp.File("boards/new.bin"), "orvik-pro");
  ASSERT_TRUE(orvik->TryAcquire());
  EXPECT_TRUE(orvik->MadeFile());
  EXPECT_EQ(ReadWholeFile(tmp.File("boards/new.bin")), std::vector<uint8_t>(0x200000, 0xFF));
  EXPECT_TRUE(FlockHeld(tmp.File("boards/new.bin")));
  EXPECT_FALSE(BoardFileLock(tmp.File("boards/new.bin"), "orvik-pro")->TryAcquire());
  orvik->RemoveMadeFile();
  EXPECT_FALSE(fs::exists(tmp.File("boards/new.bin")));
  orvik->Release();

  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp.File("boards"))) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"pro.bin", "pro.bin2"}));
  EXPECT_TRUE(fs::is_empty(locks.path));
}

// Programs that find one board file missing at the same moment: exactly one
// makes it and holds it; none replaces the file another one holds by then.
TEST(BoardLock, ProgramsThatFindTheBoardFileMissingAtOnceMakeItOnce) {
  TempDir dir;
  const std::string file = dir.File("pro.bin");
  constexpr int kPrograms = 6;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    fs::remove(file);
    int start[2], answers[2], done[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(answers), 0);
    ASSERT_EQ(pipe(done), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kPrograms; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        close(start[1]);
        close(answers[0]);
        close(done[1]);
        char byte;
        if (read(start[0], &byte, 1) != 0) _exit(3);  // every child starts as the pipe closes
        std::unique_ptr<TBoardLock> lock = BoardFileLock(file);
        char verdict = 'n';
        try {
          if (lock->TryAcquire()) verdict = 'y';
        } catch (...) {
          verdict = 'e';
        }
        if (write(answers[1], &verdict, 1) != 1) _exit(3);
        while (read(done[0], &byte, 1) < 0 && errno == EINTR) {
        }
        _exit(0);  // holding until every answer is in
      }
      children.push_back(pid);
    }
    close(start[0]);
    close(answers[1]);
    close(done[0]);
    close(start[1]);  // all at once
    std::string verdicts;
    char v;
    while (verdicts.size() < kPrograms && read(answers[0], &v, 1) == 1) verdicts += v;
    close(answers[0]);
    EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), 'y'), 1) << verdicts;
    EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), 'e'), 0) << verdicts;
    // The holder holds the file the name leads to: nobody replaced it.
    EXPECT_TRUE(FlockHeld(file));
    close(done[1]);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    EXPECT_EQ(ReadWholeFile(file), std::vector<uint8_t>(0x100000, 0xFF));
  }
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"pro.bin"}));
}

// ---------------------------------------------------------------- a whole run

TEST(PortSessionWholeRun, SecondRunOnABoardFileIsRefusedBeforeItReadsOrTracesAnything) {
  TempDir dir;
  const std::string file = dir.File("pro.bin");
  const std::string spec = "sim:aldra-pro:" + file;
  TBoardSharing run;
  run.mode = TBoardSharing::TMode::WholeRun;
  {
    TPortSession first(spec, "", {}, run);
    first.Board()->Flash()[0] = 0x11;
    try {
      TPortSession second(spec, dir.File("second.trace"), {}, run);
      ADD_FAILURE() << "second run was let in";
    } catch (const EBoardBusy& e) {
      EXPECT_EQ(e.Holder().pid, getpid());
      EXPECT_EQ(std::string(e.what()).find("The virtual board " + file + " is in use by another program (process "), 0u)
          << e.what();
    }
    EXPECT_FALSE(fs::exists(dir.File("second.trace")));
    EXPECT_EQ(InstalledPortBackend(), first.Backend());
    first.Close();
  }
  EXPECT_EQ(ReadWholeFile(file)[0], 0x11);
  // Free again once the first run closed.
  TPortSession third(spec, "", {}, run);
  EXPECT_EQ(third.Board()->Flash()[0], 0x11);
}

// A board file that does not exist yet is made by the run's lock, so the run
// holds it from its start, through its first write; a start that fails
// before the board is used leaves it missing, as it was.
TEST(PortSessionWholeRun, MissingBoardFileIsHeldFromTheStartAndLeftMissingByAStartThatFails) {
  TempDir dir;
  const std::string file = dir.File("pro.bin");
  TBoardSharing run;
  run.mode = TBoardSharing::TMode::WholeRun;
  EXPECT_THROW(TPortSession("sim:aldra-pro:" + file, dir.File("missing/trace.txt"), {}, run), EFileError);
  EXPECT_FALSE(fs::exists(file));
  {
    TPortSession first("sim:aldra-pro:" + file, "", {}, run);
    EXPECT_EQ(ReadWholeFile(file), std::vector<uint8_t>(0x100000, 0xFF));
    EXPECT_THROW(TPortSession("sim:aldra-pro:" + file, "", {}, run), EBoardBusy);
    first.Board()->Flash()[0] = 0x12;
    first.Close();
  }
  EXPECT_EQ(ReadWholeFile(file)[0], 0x12);
  // A busy board's file is never taken away by the start that was refused.
  TPortSession holder("sim:aldra-pro:" + file, "", {}, run);
  EXPECT_THROW(TPortSession("sim:aldra-pro:" + file, dir.File("missing/trace.txt"), {}, run), EBoardBusy);
  EXPECT_EQ(ReadWholeFile(file)[0], 0x12);
}

TEST(PortSessionWholeRun, BoardsWithoutAFileShareNothing) {
  TBoardSharing run;
  run.mode = TBoardSharing::TMode::WholeRun;
  TPortSession first("sim:aldra-pro", "", {}, run);
  TPortSession second("sim:aldra-pro", "", {}, run);
  EXPECT_NE(first.Board(), second.Board());
  EXPECT_EQ(BoardLockFor(ParsePortSpec("sim:aldra-lite"), 0x378), nullptr);
}

struct RawIoThatRefuses : test::TFakeRawIo {
  RawIoThatRefuses() : TFakeRawIo(EPERM) {}
};

TEST(PortSessionWholeRun, RealPortsAreLockedByTheirAddress) {
  TempDir dir;
  RawIoThatRefuses raw;
  TPortEnvironment env;
  env.lockDir = dir.path;
  env.raw = &raw;
  env.procRoot = dir.File("no-proc");
  TBoardSharing at378;
  at378.mode = TBoardSharing::TMode::WholeRun;
  at378.portAddress = 0x378;
  TBoardSharing at278 = at378;
  at278.portAddress = 0x278;
  TPortSession first("direct", "", env, at378);
  EXPECT_TRUE(fs::exists(dir.File("aldrabm-port-378.lock")));
  try {
    TPortSession second("ppdev", "", env, at378);  // another back end, the same port
    ADD_FAILURE() << "second run was let in";
  } catch (const EBoardBusy& e) {
    EXPECT_EQ(std::string(e.what()).find("The port 0x378 is in use by another program"), 0u) << e.what();
  }
  TPortSession other("auto", "", env, at278);  // another port is free
  // Waiting tells once, then gives up when stopped.
  std::vector<std::string> told;
  at378.waitSeconds = 60;
  at378.waiting = [&](const std::string& text) { told.push_back(text); };
  at378.stop = [&] { return !told.empty(); };
  EXPECT_THROW(TPortSession("direct", "", env, at378), EBoardBusy);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].find("The port 0x378 is in use by another program (process "), 0u) << told[0];
}

// ---------------------------------------------------------------- each use

TEST(PortSessionEachUse, BoardFileIsReadAtEachUseAndWrittenWhenItChangedNeverAtClose) {
  TempDir dir;
  const std::string file = dir.File("pro.bin");
  std::vector<uint8_t> bytes(0x100000, 0xFF);
  bytes[5] = 0x55;
  AtomicWriteFile(file, bytes.data(), bytes.size());
  TBoardSharing each;
  each.mode = TBoardSharing::TMode::EachUse;
  TPortSession session("sim:aldra-pro:" + file, "", {}, each);
  ASSERT_EQ(TPortSession::Current(), &session);
  TVirtualBoard& board = *session.Board();
  EXPECT_EQ(board.Flash()[5], 0x55);

  // Another program writes the board between two uses: the next use sees it.
  bytes[5] = 0x66;
  AtomicWriteFile(file, bytes.data(), bytes.size());
  {
    TBoardUse use(0x378);
    ASSERT_TRUE(use.Held());
    EXPECT_EQ(board.Flash()[5], 0x66);
    {
      TBoardUse nested(0x378);  // a handler inside a use: the same program
      EXPECT_TRUE(nested.Held());
    }
    board.Flash()[7] = 0x00;  // as a program cycle would
  }
  EXPECT_EQ(ReadWholeFile(file)[7], 0x00);
  EXPECT_EQ(ReadWholeFile(file)[5], 0x66);

  // A use that changes nothing leaves the file alone.
  const auto before = fs::last_write_time(file);
  { TBoardUse use(0x378); }
  EXPECT_EQ(fs::last_write_time(file), before);

  // Whoever holds the board, a use is refused or skipped, without reading it.
  bytes[5] = 0x77;
  AtomicWriteFile(file, bytes.data(), bytes.size());
  std::unique_ptr<TBoardLock> other = BoardFileLock(file);
  ASSERT_TRUE(other->TryAcquire());
  {
    TBoardUse skipped(0x378, TBoardUse::TIfBusy::Skip);
    EXPECT_FALSE(skipped.Held());
    EXPECT_EQ(skipped.BusyText().find("The virtual board " + file + " is in use by another program (process "), 0u)
        << skipped.BusyText();
  }
  EXPECT_THROW(TBoardUse(0x378), EBoardBusy);
  EXPECT_EQ(board.Flash()[5], 0x66);
  other->Release();

  // In memory but never written between uses: Close leaves the other program's file as it is.
  board.Flash()[9] = 0x00;
  session.Close();
  EXPECT_EQ(TPortSession::Current(), nullptr);
  EXPECT_EQ(ReadWholeFile(file)[5], 0x77);
  EXPECT_EQ(ReadWholeFile(file)[9], 0xFF);
}

TEST(PortSessionEachUse, FailedWriteOfTheBoardFileIsReportedAndTheLockStillEnds) {
  TempDir dir;
  const std::string file = dir.File("pro.bin");
  TBoardSharing each;
  each.mode = TBoardSharing::TMode::EachUse;
  TPortSession session("sim:aldra-pro:" + file, "", {}, each);
  TScriptedMessages messages;
  {
    TBoardUse use(0x378);
    session.Board()->Flash()[0] = 0x00;
    // The file the use's lock made goes, and a folder takes its name, which
    // the saved file cannot replace.
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_THROW(use.End(), EFileError);
  }
  EXPECT_TRUE(messages.Messages().empty());
  fs::remove(file);
  {
    TBoardUse use(0x378);
    // What the file holds (nothing: an erased board), not what failed to reach it.
    EXPECT_EQ(session.Board()->Flash()[0], 0xFF);
    session.Board()->Flash()[0] = 0x00;
    fs::remove(file);
    fs::create_directory(file);
  }  // a destructor cannot raise: the failure is shown
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Last().kind, mkError);
  EXPECT_NE(messages.Last().text.find(file), std::string::npos) << messages.Last().text;
  EXPECT_FALSE(FlockHeld(file));
  fs::remove(file);
  EXPECT_TRUE(BoardFileLock(file)->TryAcquire());
}

TEST(PortSessionEachUse, MissingBoardFileIsMadeErasedByTheFirstUseOrAtClose) {
  TempDir dir;
  TBoardSharing each;
  each.mode = TBoardSharing::TMode::EachUse;
  {
    TPortSession session("sim:aldra-lite:" + dir.File("a.bin"), "", {}, each);
    { TBoardUse use(0x378); }
    EXPECT_EQ(ReadWholeFile(dir.File("a.bin")), std::vector<uint8_t>(0x100000, 0xFF));
  }
  {
    TPortSession session("sim:aldra-lite:" + dir.File("b.bin"), "", {}, each);
    session.Close();
    EXPECT_EQ(ReadWholeFile(dir.File("b.bin")), std::vector<uint8_t>(0x100000, 0xFF));
  }
  // Not while another program has the board: that one made it, and Close
  // leaves what it holds alone.
  TPortSession session("sim:aldra-lite:" + dir.File("c.bin"), "", {}, each);
  std::unique_ptr<TBoardLock> other = BoardFileLock(dir.File("c.bin"), "aldra-lite");
  ASSERT_TRUE(other->TryAcquire());
  {
    std::vector<uint8_t> bytes(0x100000, 0xFF);
    bytes[1] = 0x01;
    std::ofstream(dir.File("c.bin"), std::ios::binary | std::ios::in | std::ios::out)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  session.Close();
  EXPECT_EQ(ReadWholeFile(dir.File("c.bin"))[1], 0x01);
}

TEST(PortSessionEachUse, WithoutASessionOrLockAUseIsAlwaysHeld) {
  ASSERT_EQ(TPortSession::Current(), nullptr);
  TBoardUse bare(0x378);
  EXPECT_TRUE(bare.Held());
  TBoardSharing each;
  each.mode = TBoardSharing::TMode::EachUse;
  TPortSession session("sim:aldra-lite", "", {}, each);
  TBoardUse use(0x378);
  EXPECT_TRUE(use.Held());
}

// ppdev calls counted, every port answering.
class CountingPpdev : public IPpdevIo {
 public:
  int Open(const std::string&) override { return ++opens + 20; }
  void Close(int) override { ++closes; }
  int Claim(int) override {
    ++claims;
    return refuseClaim ? -EBUSY : 0;
  }
  void Release(int) override { ++releases; }
  int WriteData(int, uint8_t) override { return 0; }
  int ReadStatus(int, uint8_t* v) override {
    *v = 0x78;
    return 0;
  }
  int WriteControl(int, uint8_t) override { return 0; }
  int opens = 0, closes = 0, claims = 0, releases = 0;
  bool refuseClaim = false;
};

TEST(PpdevBetweenUses, ClaimIsGivenBackBetweenUsesAndTakenAgainByTheNextAccess) {
  CountingPpdev io;
  TPpdevPortBackend port({{0, 0x378, "/d/parport0"}}, io);
  port.Out(0x378, 1);
  EXPECT_EQ(io.claims, 1);
  port.ReleaseClaims();
  EXPECT_EQ(io.releases, 1);
  EXPECT_TRUE(port.IsDriverInstalled());  // the device is still open
  port.Out(0x37A, 4);
  port.In(0x379);
  EXPECT_EQ(io.claims, 2);
  EXPECT_EQ(io.opens, 1);
  // A claim refused in one use is tried again in the next, not at every access.
  port.ReleaseClaims();
  io.refuseClaim = true;
  port.Out(0x378, 1);
  port.Out(0x378, 2);
  EXPECT_EQ(io.claims, 3);
  EXPECT_EQ(port.Refused(), 2u);
  port.ReleaseClaims();
  EXPECT_EQ(io.releases, 2);  // nothing held, nothing given back
  io.refuseClaim = false;
  port.Out(0x378, 3);
  EXPECT_EQ(io.claims, 4);
  port.Close();
  EXPECT_EQ(io.releases, 3);
  EXPECT_EQ(io.closes, 1);
}

TEST(PpdevBetweenUses, DesktopSessionHoldsTheClaimOnlyInsideAUse) {
  TempDir dir;
  fs::create_directories(dir.File("proc/parport0"));
  std::ofstream(dir.File("proc/parport0/base-addr")) << "888\t1912\n";
  CountingPpdev io;
  TPortEnvironment env;
  env.procRoot = dir.File("proc");
  env.devRoot = dir.File("dev");
  env.lockDir = dir.path;
  env.ppdev = &io;
  TBoardSharing each;
  each.mode = TBoardSharing::TMode::EachUse;
  TPortSession session("ppdev", "", env, each);
  EXPECT_TRUE(session.Backend()->IsDriverInstalled());
  EXPECT_EQ(io.claims, io.releases);  // the start-up's claim is given back at once
  {
    TBoardUse use(0x378);
    PortOut(0x378, 0);
    EXPECT_EQ(io.claims, io.releases + 1);
    // Meanwhile the port's lock is held for the machine.
    TBoardLock other(dir.File("aldrabm-port-378.lock"), "port 0x378");
    EXPECT_FALSE(other.TryAcquire());
  }
  EXPECT_EQ(io.claims, io.releases);
  TBoardLock other(dir.File("aldrabm-port-378.lock"), "port 0x378");
  EXPECT_TRUE(other.TryAcquire());

  // A whole run keeps its claim from start to end.
  session.Close();
  CountingPpdev io2;
  env.ppdev = &io2;
  other.Release();
  TBoardSharing run;
  run.mode = TBoardSharing::TMode::WholeRun;
  TPortSession cli("ppdev", "", env, run);
  PortOut(0x378, 0);
  EXPECT_EQ(io2.claims, 1);
  EXPECT_EQ(io2.releases, 0);
  cli.Close();
  EXPECT_EQ(io2.releases, 1);
}

}  // namespace
}  // namespace aldrabm
