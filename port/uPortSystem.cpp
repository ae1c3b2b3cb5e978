// SPDX-License-Identifier: GPL-3.0-or-later
#include "port/uPortSystem.h"

#include <cerrno>
#include <cstring>

#if defined(__linux__)
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>
// Turns the two system interfaces into kernel calls, with the platform chosen at compile time:
// where ioperm or ppdev is not built in, the same classes answer ENOSYS and reads give 0xFF. The
// objects hold no state, so keeping track of descriptors and permission windows is left to their
// callers.
#define ALDRABM_HAVE_PPDEV 1
#endif
#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <sys/io.h>
#define ALDRABM_HAVE_PORT_IO 1
#endif

namespace aldrabm {
// ---------------------------------------------------------------- system calls

namespace {

class TSystemRawPortIo final : public IRawPortIo {
 public:
  int Ioperm(uint16_t from, uint16_t count, bool on) override {
#ifdef ALDRABM_HAVE_PORT_IO
    // The errno is passed on as a positive number here, while the ppdev calls below return it
    // negated.
    return ::ioperm(from, count, on ? 1 : 0) == 0 ? 0 : errno;
#else
    (void)from, (void)count, (void)on;
    return ENOSYS;
#endif
  }
  uint8_t Inb(uint16_t port) override {
#ifdef ALDRABM_HAVE_PORT_IO
    return ::inb(port);
#else
    (void)port;
    return 0xFF;
#endif
  }
  // The outb call takes the value first, the reverse of this method's order.
  void Outb(uint16_t port, uint8_t value) override {
#ifdef ALDRABM_HAVE_PORT_IO
    ::outb(value, port);
#else
    (void)port, (void)value;
#endif
  }
};

class TSystemPpdevIo final : public IPpdevIo {
 public:
#ifdef ALDRABM_HAVE_PPDEV
  int Open(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // Negated so that it cannot be taken for a descriptor: errno 13 comes back as -13.
    return fd >= 0 ? fd : -errno;
  }
  void Close(int fd) override { ::close(fd); }
  int Claim(int fd) override { return ::ioctl(fd, PPCLAIM) == 0 ? 0 : -errno; }
  void Release(int fd) override { ::ioctl(fd, PPRELEASE); }
  int WriteData(int fd, uint8_t value) override {
    unsigned char v = value;
    return ::ioctl(fd, PPWDATA, &v) == 0 ? 0 : -errno;
  }
  int ReadStatus(int fd, uint8_t* value) override {
    // Preset so that a failed ioctl still hands back the floating value.
    unsigned char v = 0xFF;
    const int rc = ::ioctl(fd, PPRSTATUS, &v) == 0 ? 0 : -errno;
    *value = v;
    return rc;
  }
  int WriteControl(int fd, uint8_t value) override {
    unsigned char v = value;
    return ::ioctl(fd, PPWCONTROL, &v) == 0 ? 0 : -errno;
  }
#else
  int Open(const std::string&) override { return -ENOSYS; }
  void Close(int) override {}
  int Claim(int) override { return -ENOSYS; }
  void Release(int) override {}
  int WriteData(int, uint8_t) override { return -ENOSYS; }
  int ReadStatus(int, uint8_t* value) override {
    *value = 0xFF;
    return -ENOSYS;
  }
  int WriteControl(int, uint8_t) override { return -ENOSYS; }
#endif
};

}  // namespace

IRawPortIo& SystemRawPortIo() {
  // Built on the first call, so it is ready even for a caller that runs during static
  // initialisation.
  static TSystemRawPortIo io;
  return io;
}

IPpdevIo& SystemPpdevIo() {
  static TSystemPpdevIo io;
  return io;
}

// Takes both sign conventions: 13 and -13 give the same text.
std::string SystemErrorText(int err) { return std::strerror(err < 0 ? -err : err); }

}  // namespace aldrabm
