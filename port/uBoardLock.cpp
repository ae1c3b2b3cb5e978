// SPDX-License-Identifier: GPL-3.0-or-later
#include "port/uBoardLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "base/uAtomicFile.h"
#include "base/uFormat.h"
#include "base/uProgramDir.h"

namespace aldrabm {

namespace {

std::string Reason(int err) { return std::strerror(err); }

// A command name from another process, safe to print on a terminal.
std::string Printable(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

std::string ProgramOf(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!in || !std::getline(in, name)) return {};
  if (name.size() > 64) name.resize(64);
  return Printable(name);
}

bool ProcessExists(long pid) { return pid > 0 && ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0; }

// The process holding a flock() on the file of `st`, from the kernel's list of
// locks; 0 when it is not listed there.
long FlockHolderFromKernel(const struct stat& st) {
  std::ifstream in("/proc/locks");
  std::string line;
  const unsigned devMajor = major(st.st_dev), devMinor = minor(st.st_dev);
  while (std::getline(in, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" after the number.
    std::istringstream fields(line);
    std::string id, type, mode, access, device;
    long pid = 0;
    if (!(fields >> id >> type) || type == "->") continue;
    if (type != "FLOCK" || !(fields >> mode >> access >> pid >> device)) continue;
    unsigned maj = 0, min = 0;
    unsigned long long ino = 0;
    if (std::sscanf(device.c_str(), "%x:%x:%llu", &maj, &min, &ino) != 3) continue;
    if (maj == devMajor && min == devMinor && ino == static_cast<unsigned long long>(st.st_ino) && pid > 0) return pid;
  }
  return 0;
}

// The process number a holder wrote into the lock file.
long PidWrittenIn(int fd) {
  char buf[32] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(buf, &end, 10);
  return end != buf && pid > 0 ? pid : 0;
}

// What a lock file that is no plain file is, for the message that refuses it.
const char* KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

[[noreturn]] void RefuseLockFile(const std::string& path, const struct stat& st) {
  throw EBadLockFile("Cannot use lock file \"" + path + "\" (owned by " + UserNameOf(st.st_uid) + "). It is " +
                     KindOf(st.st_mode) + ", not a regular file.");
}

[[noreturn]] void RefuseUnopened(const std::string& path, int err) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) throw EFileError("Cannot open lock file \"" + path + "\". " + Reason(err));
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  throw EBadLockFile("Cannot use lock file \"" + path + "\" (owned by " + UserNameOf(st.st_uid) + ", mode " + mode +
                     "). " + Reason(err) + ".");
}

// Opens (or creates) the lock file. The folder is shared by every user of the
// machine, so whatever another user put there is refused at once, never
// waited on or followed: a name that is no regular file is refused before
// it is opened, and every open is non-blocking (a FIFO put there in between
// cannot hold it) and follows no link. A file that another user created may
// not be writable here; flock() works on a read-only file as well. One that
// may not even be read is no board in use but a lock this user cannot take:
// refused with its owner, as no wait would help.
int OpenLockFile(const std::string& path) {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) RefuseLockFile(path, st);
    int fd = ::open(path.c_str(), O_RDWR | kFlags);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | kFlags);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, 0644);
      if (fd < 0 && errno == EEXIST) continue;  // another program made it just now
      if (fd < 0) throw EFileError("Cannot create lock file \"" + path + "\". " + Reason(errno));
    }
    if (fd < 0) {
      const int err = errno;
      // ELOOP: a link put there since the look above.
      if (err == ELOOP && ::lstat(path.c_str(), &st) == 0) RefuseLockFile(path, st);
      if (err == EACCES || err == EPERM) RefuseUnopened(path, err);
      throw EFileError("Cannot open lock file \"" + path + "\". " + Reason(err));
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      RefuseLockFile(path, st);
    }
    return fd;
  }
  throw EFileError("Cannot open lock file \"" + path + "\". " + Reason(EEXIST));
}

// flock() without waiting: 0, EWOULDBLOCK when another open file holds it,
// or another errno.
int TryFlock(int fd, int operation) {
  int rc;
  do rc = ::flock(fd, operation | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

bool SameFile(int fd, const std::string& path) {
  struct stat held, named;
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

void Pause(std::chrono::nanoseconds pause) {
  timespec ts{static_cast<time_t>(pause.count() / 1000000000), static_cast<long>(pause.count() % 1000000000)};
  ::nanosleep(&ts, nullptr);  // a signal only shortens the pause
}

// How long a program waits for another that makes the same missing state
// file: the making writes one board's flash, milliseconds; a folder held
// longer is held for another reason, and the board counts as busy.
constexpr auto kMakeWait = std::chrono::seconds(1);
constexpr auto kMakePause = std::chrono::milliseconds(5);

}  // namespace

TBoardLock::TBoardLock(std::string path, std::string what) : path_(std::move(path)), what_(std::move(what)) {}

TBoardLock::TBoardLock(std::string stateFile, std::string what, std::function<void(const std::string&)> make)
    : path_(std::move(stateFile)), what_(std::move(what)), make_(std::move(make)), stateFile_(true) {}

TBoardLock::~TBoardLock() { Release(); }

bool TBoardLock::TryAcquire() {
  if (fd_ >= 0) return true;
  holder_ = {};
  return stateFile_ ? TryLockStateFile() : TryLockFile();
}

void TBoardLock::NoteHolder(int fd, bool pidWritten) {
  struct stat st;
  holder_ = {};
  if (::fstat(fd, &st) == 0) holder_.pid = FlockHolderFromKernel(st);
  if (holder_.pid == 0 && pidWritten) {
    const long written = PidWrittenIn(fd);
    if (ProcessExists(written)) holder_.pid = written;
  }
  if (holder_.pid != 0) holder_.program = ProgramOf(holder_.pid);
}

bool TBoardLock::TryLockFile() {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = OpenLockFile(path_);
    if (const int err = TryFlock(fd, LOCK_EX)) {
      if (err != EWOULDBLOCK) {
        ::close(fd);
        throw EFileError("Cannot lock file \"" + path_ + "\". " + Reason(err));
      }
      NoteHolder(fd, true);
      ::close(fd);
      return false;
    }
    // The lock counts only while the name still leads to the file locked: a
    // file removed and made anew in between would be a second lock.
    if (!SameFile(fd, path_)) {
      ::close(fd);
      continue;
    }
    // Who holds the board, for a program that finds it busy; the kernel's own
    // list says it too, so a file that cannot be written here is no failure.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
      [[maybe_unused]] const ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    fd_ = fd;
    held_ = path_;
    return true;
  }
  throw EFileError("Cannot lock file \"" + path_ + "\". It keeps being replaced.");
}

bool TBoardLock::TryLockStateFile() {
  // Read-only is enough for flock(), and non-blocking: a FIFO at the name
  // must not hold the program in open(). What the board does with the file
  // is the board's own business; here it is only the lock.
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  bool made = false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string target = SaveTarget(path_);
    const int fd = ::open(target.c_str(), kFlags);
    if (fd < 0) {
      const int err = errno;
      if (err == ENOENT && make_) {
        const TMade made_now = MakeStateFile(target);
        if (made_now == TMade::Busy) return false;
        made = made_now == TMade::Made;
        continue;
      }
      throw EFileError("Cannot open virtual board file \"" + path_ + "\". " + Reason(err));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      throw EFileError("Cannot use virtual board file \"" + path_ + "\": it is no regular file.");
    }
    if (const int err = TryFlock(fd, LOCK_EX)) {
      if (err != EWOULDBLOCK) {
        ::close(fd);
        throw EFileError("Cannot lock virtual board file \"" + path_ + "\". " + Reason(err));
      }
      // The file's first bytes are flash, not a process number.
      NoteHolder(fd, false);
      ::close(fd);
      return false;
    }
    // Replaced between the open and the lock (a file copied over it by
    // rename): the lock is on the file the name leads to, or on none.
    if (!SameFile(fd, target)) {
      ::close(fd);
      continue;
    }
    fd_ = fd;
    held_ = target;
    made_ = made;
    return true;
  }
  throw EFileError("Cannot lock virtual board file \"" + path_ + "\". It keeps being replaced.");
}

TBoardLock::TMade TBoardLock::MakeStateFile(const std::string& target) {
  // Two programs that both found the file missing must not both make it: the
  // second one's save would replace the file the first one holds by now.
  // They take turns on the folder, for the moment of the making only.
  const std::string folder = FolderOf(target);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (dir < 0) throw EFileError("Cannot make virtual board file \"" + path_ + "\". " + Reason(errno));
  struct TClose {
    int fd;
    ~TClose() { ::close(fd); }
  } closeDir{dir};
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + kMakeWait;
  for (;;) {
    const int err = TryFlock(dir, LOCK_EX);
    if (err == 0) break;
    if (err != EWOULDBLOCK) throw EFileError("Cannot lock folder \"" + folder + "\". " + Reason(err));
    if (clock::now() >= deadline) {
      NoteHolder(dir, false);
      return TMade::Busy;
    }
    Pause(kMakePause);
  }
  // Made by the one that had the folder before us: it is locked as it is.
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 || errno != ENOENT) return TMade::There;
  make_(path_);
  return TMade::Made;
}

void TBoardLock::RemoveMadeFile() {
  if (!MadeFile()) return;
  struct stat named;
  if (SameFile(fd_, held_) && ::lstat(held_.c_str(), &named) == 0 && S_ISREG(named.st_mode))
    ::unlink(held_.c_str());
  made_ = false;
}

bool TBoardLock::Acquire(double seconds, const std::function<void()>& waiting, const std::function<bool()>& stop) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                           std::chrono::duration<double>(seconds > 0 ? seconds : 0));
  bool told = false;
  for (;;) {
    if (TryAcquire()) return true;
    const auto now = clock::now();
    if (now >= deadline) return false;
    if (!told) {
      told = true;
      if (waiting) waiting();
    }
    if (stop && stop()) return false;
    const auto pause = std::min<clock::duration>(deadline - now, std::chrono::milliseconds(100));
    Pause(std::chrono::duration_cast<std::chrono::nanoseconds>(pause));
  }
}

void TBoardLock::Release() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  made_ = false;
  held_.clear();
}

std::string TBoardLock::BusyText() const {
  std::string text = "The " + what_ + " is in use by another program";
  if (holder_.pid != 0) {
    text += " (process " + std::to_string(holder_.pid);
    if (!holder_.program.empty()) text += ", " + holder_.program;
    text += ")";
  }
  return text + ".";
}

std::string PortLockName(uint16_t address) { return Format("port 0x%x", {address}); }

const char* const kMachineLockDir = "/run/lock/aldrabm";

TPortLockDir ChoosePortLockDir(const std::string& machineDir, const char* runtimeDir) {
  TPortLockDir choice;
  // The folder is only as safe as who may change it: one that another user
  // made (its parent /run/lock takes anybody's folders) or one where anyone
  // may remove a lock file and put another in its place is no lock at all.
  struct stat st;
  if (::lstat(machineDir.c_str(), &st) != 0)
    choice.why = errno == ENOENT ? "it does not exist" : Reason(errno);
  else if (!S_ISDIR(st.st_mode))
    choice.why = "it is no folder";
  else if (st.st_uid != 0)
    choice.why = "it is owned by " + UserNameOf(st.st_uid) + ", not by root";
  else if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
    choice.why = "others may replace the lock files in it (it is not sticky)";
  else if (::access(machineDir.c_str(), W_OK | X_OK) != 0)
    choice.why = "this user may not make files in it (members of the group lp may)";
  else {
    choice.dir = machineDir;
    choice.machineWide = true;
    return choice;
  }
  if (runtimeDir && *runtimeDir == '/' && ::access(runtimeDir, W_OK | X_OK) == 0)
    choice.dir = runtimeDir;
  else
    choice.dir = std::filesystem::temp_directory_path().string();
  return choice;
}

TPortLockDir FindPortLockDir() { return ChoosePortLockDir(kMachineLockDir, std::getenv("XDG_RUNTIME_DIR")); }

std::string PortLockDir() { return FindPortLockDir().dir; }

std::string PortLockPath(const std::string& dir, uint16_t address) {
  return dir + "/" + Format("aldrabm-port-%x.lock", {address});
}

}  // namespace aldrabm
