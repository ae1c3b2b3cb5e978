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

// Opens (or creates) the lock file. The folder is shared by every user of the
// machine, so whatever another user put there is refused at once, never
// waited on or followed: a name that is no regular file is refused before
// it is opened, and every open is non-blocking (a FIFO put there in between
// cannot hold it) and follows no link. A file that another user created may
// not be writable here; flock() works on a read-only file as well.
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
    }
    if (fd < 0) {
      const int err = errno;
      // ELOOP: a link put there since the look above.
      if (err == ELOOP && ::lstat(path.c_str(), &st) == 0) RefuseLockFile(path, st);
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

// The lock file of the state file `st` itself, by device and inode.
std::string InodeLockPath(const std::string& dir, const struct stat& st) {
  return dir + "/aldrabm-board-" + std::to_string(major(st.st_dev)) + "-" + std::to_string(minor(st.st_dev)) + "-" +
         std::to_string(st.st_ino) + ".lock";
}

}  // namespace

TBoardLock::TBoardLock(std::string path, std::string what) : path_(std::move(path)), what_(std::move(what)) {}

TBoardLock::~TBoardLock() { Release(); }

bool TBoardLock::TryAcquire() {
  if (fd_ >= 0) return true;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = OpenLockFile(path_);
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int lockErr = errno;
      if (lockErr != EWOULDBLOCK) {
        ::close(fd);
        throw EFileError("Cannot lock file \"" + path_ + "\". " + Reason(lockErr));
      }
      struct stat st;
      holder_ = {};
      if (::fstat(fd, &st) == 0) holder_.pid = FlockHolderFromKernel(st);
      if (holder_.pid == 0) {
        const long written = PidWrittenIn(fd);
        if (ProcessExists(written)) holder_.pid = written;
      }
      if (holder_.pid != 0) holder_.program = ProgramOf(holder_.pid);
      ::close(fd);
      return false;
    }
    // The lock counts only while the name still leads to the file locked: a
    // file removed and made anew in between would be a second lock.
    struct stat held, named;
    if (::fstat(fd, &held) != 0 || ::stat(path_.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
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
    holder_ = {};
    if (stateFile_.empty()) return true;
    bool both = false;
    try {
      both = LockStateFile();
    } catch (...) {
      Release();
      throw;
    }
    if (!both) Release();
    return both;
  }
  throw EFileError("Cannot lock file \"" + path_ + "\". It keeps being replaced.");
}

void TBoardLock::LockStateFile(const std::string& stateFile) { stateFile_ = stateFile; }

bool TBoardLock::LockStateFile() {
  // A hard link gives one state file a second name, and so a second lock by
  // name: the file is locked by its device and inode too, while it exists.
  // A save gives it a new inode, but only under this lock, which the lock by
  // name keeps held.
  const size_t slash = path_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path_.substr(0, slash);
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct stat before;
    if (::stat(stateFile_.c_str(), &before) != 0) return true;  // made under the lock by name
    auto lock = std::make_unique<TBoardLock>(InodeLockPath(dir, before), what_);
    lock->removeOnRelease_ = true;
    if (!lock->TryAcquire()) {
      holder_ = lock->Holder();
      return false;
    }
    struct stat after;
    if (::stat(stateFile_.c_str(), &after) == 0 && after.st_dev == before.st_dev && after.st_ino == before.st_ino) {
      stateLock_ = std::move(lock);
      return true;
    }
  }
  throw EFileError("Cannot lock file \"" + stateFile_ + "\". It keeps being replaced.");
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
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(pause).count();
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    ::nanosleep(&ts, nullptr);  // a signal only shortens the pause
  }
}

void TBoardLock::Release() {
  stateLock_.reset();
  if (fd_ < 0) return;
  // A lock by inode is worth nothing once that inode is gone, and one is made
  // for every save: it is removed while still held. One that opened it
  // meanwhile finds, once it holds it, that the name leads elsewhere, and
  // starts again. A lock by name stays: it is the same file on every run.
  if (removeOnRelease_) {
    struct stat held, named;
    if (::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      ::unlink(path_.c_str());
  }
  ::close(fd_);
  fd_ = -1;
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

std::string PortLockDir() {
  if (::access("/run/lock", W_OK | X_OK) == 0) return "/run/lock";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/' && ::access(runtime, W_OK | X_OK) == 0) return runtime;
  return std::filesystem::temp_directory_path().string();
}

std::string PortLockPath(const std::string& dir, uint16_t address) {
  return dir + "/" + Format("aldrabm-port-%x.lock", {address});
}

std::string BoardFileLockPath(const std::string& file, const std::string& dir) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(file, ec);
  if (ec) resolved = std::filesystem::absolute(file, ec);
  if (ec) resolved = file;
  // FNV-1a: the same on every run and every machine.
  uint64_t hash = 0xCBF29CE484222325ull;
  for (unsigned char c : resolved.string()) {
    hash ^= c;
    hash *= 0x100000001B3ull;
  }
  return (dir.empty() ? PortLockDir() : dir) + "/aldrabm-board-" + HexDigits(hash, 16) + ".lock";
}

}  // namespace aldrabm
