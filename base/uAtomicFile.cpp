// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/uAtomicFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "base/uAbort.h"
#include "base/uProgramDir.h"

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

// Why the link `link` (looked at as `st`) may not be followed by this
// process, the rule the kernel applies with fs.protected_symlinks: in a
// folder that is sticky and writable by everyone (/tmp), only a link owned by
// the follower or by the folder's owner. Empty when it may be followed. The
// rule holds here even where the kernel's own switch is off: another user's
// link in /tmp must never steer a save, least of all root's.
std::string LinkRefusal(const std::string& link, const struct stat& st) {
  std::string folder = FolderOf(link);
  if (folder.empty()) folder = "./";
  struct stat dir;
  if (::stat(folder.c_str(), &dir) != 0) return {};  // the walk below reports it
  const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
  if (!shared || st.st_uid == ::geteuid() || st.st_uid == dir.st_uid) return {};
  std::string name = folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
  return "It is a symbolic link owned by " + UserNameOf(st.st_uid) + " in the shared folder " + Quoted(name) +
         ", where only links of the saving user (" + UserNameOf(::geteuid()) + ") or of the folder's owner (" +
         UserNameOf(dir.st_uid) + ") are followed";
}

// Why the existing file `target` (looked at as `st`) may not be written by
// this process, the rule the kernel applies with fs.protected_regular: in a
// folder that is sticky and writable by everyone (/tmp), a file of another
// user who does not own the folder is neither opened for writing nor
// replaced. Another user could edit it afterwards, or have prepared it for
// root to fill. Empty when it may be written. Held here whatever the kernel's
// own switch says, for the same reason as the link rule.
std::string SharedFileRefusal(const std::string& target, const struct stat& st) {
  std::string folder = FolderOf(target);
  if (folder.empty()) folder = "./";
  struct stat dir;
  if (::stat(folder.c_str(), &dir) != 0) return {};
  const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
  if (!shared || st.st_uid == ::geteuid() || st.st_uid == dir.st_uid) return {};
  std::string name = folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
  return "It is owned by " + UserNameOf(st.st_uid) + " in the shared folder " + Quoted(name) +
         ", where only files of the saving user (" + UserNameOf(::geteuid()) + ") or of the folder's owner (" +
         UserNameOf(dir.st_uid) + ") are written";
}

// The file a write to `path` replaces: symbolic links followed to their end.
// A link to a file that does not exist yet names the file to create. 0, or
// the errno of a link that cannot be followed; `refused` says why a link is
// not followed at all (`target` is then that link).
int FollowLinks(const std::string& path, std::string& target, std::string& refused) {
  target = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    refused = LinkRefusal(target, st);
    if (!refused.empty()) return EACCES;
    std::string next;
    if (!ReadLink(target, next)) return errno;
    if (next.empty()) return ENOENT;
    target = next[0] == '/' ? next : FolderOf(target) + next;
  }
  return ELOOP;
}

// The extended attributes of a file (its ACL among them), to be given to the
// file that replaces it. Whatever cannot be read is left out.
std::vector<std::pair<std::string, std::string>> ExtendedAttributes(const std::string& file) {
  std::vector<std::pair<std::string, std::string>> attributes;
  ssize_t size = ::llistxattr(file.c_str(), nullptr, 0);
  if (size <= 0) return attributes;
  std::string names(static_cast<size_t>(size), '\0');
  size = ::llistxattr(file.c_str(), names.data(), names.size());
  if (size <= 0) return attributes;
  names.resize(static_cast<size_t>(size));
  for (size_t at = 0; at < names.size();) {
    const std::string name(names.c_str() + at);
    at += name.size() + 1;
    if (name.empty()) continue;
    const ssize_t length = ::lgetxattr(file.c_str(), name.c_str(), nullptr, 0);
    if (length < 0) continue;
    std::string value(static_cast<size_t>(length), '\0');
    const ssize_t got = ::lgetxattr(file.c_str(), name.c_str(), value.data(), value.size());
    if (got < 0) continue;
    value.resize(static_cast<size_t>(got));
    attributes.emplace_back(name, std::move(value));
  }
  return attributes;
}

// A short, unguessable name beside `folder` ("dir/" or empty) for the instant
// between linking the finished file in and renaming it over the target.
std::string TempNameIn(const std::string& folder) {
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    static unsigned counter = 0;
    const auto mix = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter * 40503u +
                     static_cast<unsigned>(::time(nullptr));
    for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(mix >> (i * 5));
  }
  std::string name = folder + ".aldrabm-";
  for (unsigned char r : random) name += kDigits[r % (sizeof kDigits - 1)];
  return name;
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

std::string SaveTarget(const std::string& path) {
  std::string target, refused;
  if (const int err = FollowLinks(path, target, refused)) {
    if (!refused.empty()) throw EFileError("Cannot write to file " + Quoted(target) + ". " + refused + ".");
    throw EFileError("Cannot write to file " + Quoted(target.empty() ? path : target) + ". " + Reason(err));
  }
  return target;
}

TAtomicFile::TAtomicFile(const std::string& path, TSharedFileRule shared) : path_(path) {
  target_ = SaveTarget(path);

  struct stat st;
  exists_ = ::stat(target_.c_str(), &st) == 0;
  if (!exists_ && errno != ENOENT) FailTarget("Cannot write to file", errno);
  if (exists_) {
    // Renaming over a device or a folder would destroy it, and a file the
    // user may not write must not be replaced just because its folder is
    // writable.
    if (!S_ISREG(st.st_mode))
      throw EFileError("Cannot write to file " + Quoted(target_) + ". " + KindText(st.st_mode));
    if (const std::string refused = SharedFileRefusal(target_, st);
        !refused.empty() && shared == TSharedFileRule::Refuse)
      throw EFileError("Cannot write to file " + Quoted(target_) + ". " + refused + ".");
    if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) FailTarget("Cannot write to file", errno);
    mode_ = st.st_mode & 07777;
    attributes_ = ExtendedAttributes(target_);
  }

  // Unnamed while it is written: a program killed meanwhile leaves nothing
  // behind. Where the file system refuses that, a short named one.
  const std::string folder = FolderOf(target_);
  if (::access("/proc/self/fd", X_OK) == 0)
    fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    const std::string pattern = folder + kTempName;
    temp_ = pattern;
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      const int err = errno;
      temp_.clear();
      throw EFileError("Cannot create temporary file " + Quoted(pattern) + " to replace " + Quoted(target_) + ". " +
                       Reason(err));
    }
    (void)::fchmod(fd_, 0666 & ~CurrentUmask());
  }

  if (exists_) {
    // Only a privileged process may give a file away; otherwise at least the
    // group is kept where the user belongs to it. The mode follows in
    // Commit, once the data is written: writing would clear set-ID bits.
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd_, st.st_uid, st.st_gid) != 0 &&
        ::fchown(fd_, static_cast<uid_t>(-1), st.st_gid) != 0) {
      // Neither is permitted: the new file is the writer's, as a new file would be.
    }
    // Private until then: the old file's readers may be fewer than the umask allows.
    (void)::fchmod(fd_, 0600);
  } else if (const std::optional<TFileOwner> owner = HomeOwnerFor(target_)) {
    // Root writing into a user's home (sudo keeps HOME) makes the user's
    // file, not one the user could no longer replace.
    if (::fchown(fd_, owner->uid, owner->gid) != 0) {
      const int err = errno;
      // No destructor runs for a constructor that fails.
      ::close(fd_);
      fd_ = -1;
      if (!temp_.empty()) ::unlink(temp_.c_str());
      throw EFileError("Cannot write to file " + Quoted(target_) + ". It lies in the home folder of " +
                       UserNameOf(owner->uid) + " and could not be given to that user: " + Reason(err) + ".");
    }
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
  const std::string temp = temp_.empty() ? "(unnamed) in " + Quoted(FolderOf(target_).empty() ? "." : FolderOf(target_)) : Quoted(temp_);
  throw EFileError(std::string(what) + " " + temp + " for " + Quoted(target_) + ". " + Reason(err));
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
  if (exists_) {
    // After the data: the ACL and the other attributes, then the mode with
    // its set-ID bits, which a write would have cleared. An attribute this
    // process may not set (another user's security label) is left out; the
    // ACL of the user's own file is always permitted.
    for (const auto& [name, value] : attributes_) (void)::fsetxattr(fd_, name.c_str(), value.data(), value.size(), 0);
    if (::fchmod(fd_, mode_) != 0) FailTemp("Unable to set the mode of temporary file", errno);
  }
  if (::fsync(fd_) != 0) FailTemp("Unable to write to temporary file", errno);
  if (temp_.empty()) {
    // An unnamed file gets a name only now, for the instant until the rename:
    // a link cannot replace an existing name, a rename can.
    const std::string folder = FolderOf(target_);
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < 16 && temp_.empty(); ++attempt) {
      const std::string name = TempNameIn(folder);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temp_ = name;
      } else if (errno != EEXIST) {
        FailTemp("Unable to link temporary file", errno);
      }
    }
    if (temp_.empty()) FailTemp("Unable to link temporary file", EEXIST);
  }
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

std::string ForeignFileRefusal(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  return SharedFileRefusal(path, st);
}

int OpenInPlaceForWriting(const std::string& path, int flags, mode_t mode, std::string* target) {
  const std::string resolved = SaveTarget(path);
  if (target) *target = resolved;
  auto refuse = [&](const std::string& why) -> int {
    throw EFileError("Cannot write to file " + Quoted(resolved) + ". " + why + ".");
  };
  if (const std::string refused = ForeignFileRefusal(resolved); !refused.empty()) refuse(refused);
  // Truncated only once the opened file is known to be one this process may
  // write: the name may have been taken over between the look and the open.
  const bool truncate = (flags & O_TRUNC) != 0;
  const int fd = ::open(resolved.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st;
  std::string refused;
  if (::fstat(fd, &st) != 0) {
    refused = Reason(errno);
  } else {
    refused = SharedFileRefusal(resolved, st);
    if (refused.empty() && truncate && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) refused = Reason(errno);
  }
  if (!refused.empty()) {
    ::close(fd);
    refuse(refused);
  }
  return fd;
}

bool ForeignOwnedFile(const std::string& path, uid_t* owner) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (owner) *owner = st.st_uid;
  if (st.st_uid == ::geteuid() || st.st_uid == 0) return false;
  // Root in a user's home makes that user's files: they are root's own work.
  const std::optional<TFileOwner> home = HomeOwnerFor(path);
  return !(home && home->uid == st.st_uid);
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
  if (::stat(path.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
  // Only a name that is truly not there is "no file": a folder that may not
  // be searched must not pass for an empty one (an empty dictionary).
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw EFileError("Cannot open file " + Quoted(path) + ". " + Reason(errno));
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
  // Non-blocking: a FIFO at the name (a --dict someone pointed at one) must
  // not hold the program in open() where no Ctrl+C ends it; it is refused.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw EFileError("Cannot open file " + Quoted(path) + ". " + Reason(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const std::string why = KindText(st.st_mode);
    ::close(fd);
    FailRead(path, why);
  }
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
