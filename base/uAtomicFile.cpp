#include "base/uAtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/uAbort.h"

namespace aldrabm {

namespace {

std::string Reason(int err) { return std::strerror(err); }

mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

TAtomicFile::TAtomicFile(const std::string& path) : path_(path) {
  temp_ = path + ".tmp-XXXXXX";
  fd_ = mkstemp(temp_.data());
  if (fd_ < 0) {
    int err = errno;
    temp_.clear();
    Fail("Cannot create file", err);
  }
  // Keep the mode of the file being replaced; a new file gets the usual one.
  struct stat st;
  mode_t mode = (::stat(path.c_str(), &st) == 0) ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
  (void)fchmod(fd_, mode);
}

TAtomicFile::~TAtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void TAtomicFile::Fail(const char* what, int err) {
  throw EFileError(std::string(what) + " \"" + path_ + "\". " + Reason(err));
}

void TAtomicFile::Write(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("Unable to write to file", errno);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

void TAtomicFile::Commit() {
  if (::fsync(fd_) != 0) Fail("Unable to write to file", errno);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) Fail("Unable to write to file", errno);
  if (::rename(temp_.c_str(), path_.c_str()) != 0) Fail("Unable to write to file", errno);
  committed_ = true;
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

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFileError("Cannot open file \"" + path + "\". " + Reason(errno));
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw EFileError("Cannot read file \"" + path + "\". " + Reason(err));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(fd);
  return bytes;
}

std::string ReadTextFile(const std::string& path) {
  auto bytes = ReadWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace aldrabm
