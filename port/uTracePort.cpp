#include "port/uTracePort.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "port/uPortSystem.h"

namespace aldrabm {

TTracePortBackend::TTracePortBackend(IPortBackend& inner, const std::string& path) : inner_(inner), path_(path) {
  // Written as it runs, so not replaced atomically; but a link is followed
  // only as a save follows it, and the end of the way is opened without
  // following another link. It must be a plain file, or a FIFO that a
  // program already reads (a counter of the accesses, say): the open never
  // waits for a reader.
  const std::string target = SaveTarget(path);
  struct stat st;
  const bool fifo = ::stat(target.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !fifo)
    throw EFileError("Cannot create file \"" + path + "\". It is neither a regular file nor a FIFO.");
  const int fd = fifo ? ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)
                      : ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                                                   O_NOCTTY,
                               0666);
  if (fd < 0 && fifo && errno == ENXIO)
    throw EFileError("Cannot write to \"" + path + "\". It is a FIFO that no program reads.");
  if (fd < 0) throw EFileError("Cannot create file \"" + path + "\". " + SystemErrorText(errno));
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || (fifo && S_ISFIFO(st.st_mode)))) {
    ::close(fd);
    throw EFileError("Cannot create file \"" + path + "\". It is neither a regular file nor a FIFO.");
  }
  // From here on a full FIFO makes the run wait for its reader, as a pipe does.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file_ = ::fdopen(fd, "w");
  if (!file_) {
    const int err = errno;
    ::close(fd);
    throw EFileError("Cannot create file \"" + path + "\". " + SystemErrorText(err));
  }
}

TTracePortBackend::~TTracePortBackend() {
  if (file_) std::fclose(file_);
}

void TTracePortBackend::Line(const char* op, size_t opLength, uint16_t port, uint8_t value) {
  static const char kHex[] = "0123456789abcdef";
  char line[32];
  size_t n = 0;
  std::memcpy(line, op, opLength);
  n += opLength;
  line[n++] = ' ';
  line[n++] = '0';
  line[n++] = 'x';
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const int digit = (port >> shift) & 0xF;
    if (digit || started || shift == 0) {
      line[n++] = kHex[digit];
      started = true;
    }
  }
  line[n++] = ' ';
  line[n++] = '0';
  line[n++] = 'x';
  line[n++] = kHex[value >> 4];
  line[n++] = kHex[value & 0xF];
  line[n++] = '\n';
  if (file_) std::fwrite(line, 1, n, file_);
}

uint8_t TTracePortBackend::In(uint16_t port) {
  const uint8_t value = inner_.In(port);
  Line("in", 2, port, value);
  return value;
}

void TTracePortBackend::Out(uint16_t port, uint8_t value) {
  Line("out", 3, port, value);
  inner_.Out(port, value);
}

void TTracePortBackend::Close() {
  inner_.Close();
  if (!file_) return;
  std::FILE* f = file_;
  file_ = nullptr;
  const bool ok = std::fflush(f) == 0 && !std::ferror(f);
  const int err = errno;
  if (std::fclose(f) != 0 || !ok) throw EFileError("Cannot write file \"" + path_ + "\". " + SystemErrorText(err));
}

}  // namespace aldrabm
