#include "base/uAtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/uAbort.h"

namespace aldrabm {

namespace {

// Links followed before giving up, as the kernel does.
constexpr int kMaxLinkHops = 40;

// Short, so that a target whose name is as long as the file system allows
// still gets a temporary name it takes.
constexpr char kTempName[] = ".aldrabm-XXXXXX";

std::string Reason(int err) { return std::strerror(err); }

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The folder part of a name, with its trailing slash; empty for a bare name.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The contents of a symbolic link; false with errno set when it cannot be read.
bool ReadLink(const std::string& link, std::string& contents) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buf.size()) {
      contents.assign(buf.data(), static_cast<size_t>(n));
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

// The file a write to `path` replaces: symbolic links followed to their end.
// A link to a file that does not exist yet names the file to create. 0, or
// the errno of a link that cannot be followed.
int FollowLinks(const std::string& path, std::string& target) {
  target = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    std::string next;
    if (!ReadLink(target, next)) return errno;
    if (next.empty()) return ENOENT;
    target = next[0] == '/' ? next : FolderOf(target) + next;
  }
  return ELOOP;
}

// Why a file that is not a regular one is refused.
std::string KindText(mode_t mode) {
  if (S_ISDIR(mode)) return Reason(EISDIR);
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "It is a device, not a regular file";
  if (S_ISFIFO(mode)) return "It is a FIFO, not a regular file";
  if (S_ISSOCK(mode)) return "It is a socket, not a regular file";
  return "Not a regular file";
}

[[noreturn]] void FailRead(const std::string& path, const std::string& why) {
  throw EFileError("Cannot read file " + Quoted(path) + ". " + why);
}

void CheckReadable(const std::string& path, const struct stat& st, uint64_t maxSize) {
  if (!S_ISREG(st.st_mode)) FailRead(path, KindText(st.st_mode));
  if (static_cast<uint64_t>(st.st_size) > maxSize)
    FailRead(path, Reason(EFBIG) + " (" + std::to_string(st.st_size) + " bytes, at most " +
                       std::to_string(maxSize) + ")");
}

}  // namespace

TAtomicFile::TAtomicFile(const std::string& path) : path_(path) {
  if (const int err = FollowLinks(path, target_)) FailTarget("Cannot write to file", err);

  struct stat st;
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) FailTarget("Cannot write to file", errno);
  if (exists) {
    // Renaming over a device or a folder would destroy it, and a file the
    // user may not write must not be replaced just because its folder is
    // writable.
    if (!S_ISREG(st.st_mode))
      throw EFileError("Cannot write to file " + Quoted(target_) + ". " + KindText(st.st_mode));
    if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) FailTarget("Cannot write to file", errno);
  }

  const std::string pattern = FolderOf(target_) + kTempName;
  temp_ = pattern;
  fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    const int err = errno;
    temp_.clear();
    throw EFileError("Cannot create temporary file " + Quoted(pattern) + " to replace " + Quoted(target_) + ". " +
                     Reason(err));
  }

  if (exists) {
    // Owner and group first: changing them clears the set-ID bits, which the
    // mode then gives back. Only a privileged process may give a file away;
    // otherwise at least the group is kept where the user belongs to it.
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd_, st.st_uid, st.st_gid) != 0 &&
        ::fchown(fd_, static_cast<uid_t>(-1), st.st_gid) != 0) {
      // Neither is permitted: the new file is the writer's, as a new file would be.
    }
    (void)::fchmod(fd_, st.st_mode & 07777);
  } else {
    (void)::fchmod(fd_, 0666 & ~CurrentUmask());
  }
}

TAtomicFile::~TAtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void TAtomicFile::FailTarget(const char* what, int err) const {
  throw EFileError(std::string(what) + " " + Quoted(target_.empty() ? path_ : target_) + ". " + Reason(err));
}

void TAtomicFile::FailTemp(const char* what, int err) const {
  throw EFileError(std::string(what) + " " + Quoted(temp_) + " for " + Quoted(target_) + ". " + Reason(err));
}

void TAtomicFile::Write(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      FailTemp("Unable to write to temporary file", errno);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

void TAtomicFile::Commit() {
  if (::fsync(fd_) != 0) FailTemp("Unable to write to temporary file", errno);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) FailTemp("Unable to write to temporary file", errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    throw EFileError("Cannot replace file " + Quoted(target_) + " with temporary file " + Quoted(temp_) + ". " +
                     Reason(err));
  }
  committed_ = true;
  // The rename is on disk only once the folder is: until then a power cut
  // can bring back the old file, or none.
  const size_t slash = target_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  const int synced = ::fsync(dir);
  const int err = errno;
  ::close(dir);
  if (synced != 0 && err != EINVAL) throw EFileError("Unable to write to " + Quoted(target_) + ". " + Reason(err));
}

void AtomicWriteFile(const std::string& path, const void* data, size_t size) {
  TAtomicFile file(path);
  file.Write(data, size);
  file.Commit();
}

void AtomicWriteFile(const std::string& path, const std::string& text) {
  AtomicWriteFile(path, text.data(), text.size());
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool RegularFileSize(const std::string& path, uint64_t& size) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    throw EFileError("Cannot open file " + Quoted(path) + ". " + Reason(errno));
  }
  if (!S_ISREG(st.st_mode)) FailRead(path, KindText(st.st_mode));
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path, uint64_t maxSize) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw EFileError("Cannot open file " + Quoted(path) + ". " + Reason(errno));
  // Looked at before it is opened: opening a device may already do something.
  CheckReadable(path, st, maxSize);
  // Non-blocking, so that a FIFO put in the file's place since cannot hold the
  // open; the second look below refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw EFileError("Cannot open file " + Quoted(path) + ". " + Reason(errno));
  std::vector<uint8_t> bytes;
  try {
    if (::fstat(fd, &st) != 0) FailRead(path, Reason(errno));
    CheckReadable(path, st, maxSize);
    bytes.reserve(static_cast<size_t>(st.st_size));
    uint8_t buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        FailRead(path, Reason(errno));
      }
      if (n == 0) break;
      bytes.insert(bytes.end(), buf, buf + n);
      // A file that grows while it is read is still held to the limit.
      if (bytes.size() > maxSize)
        FailRead(path, Reason(EFBIG) + " (more than " + std::to_string(maxSize) + " bytes)");
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return bytes;
}

std::string ReadTextFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFileError("Cannot open file " + Quoted(path) + ". " + Reason(errno));
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw EFileError("Cannot read file " + Quoted(path) + ". " + Reason(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace aldrabm
