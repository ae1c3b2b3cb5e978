// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The system calls behind the hardware back ends, each a thin interface so
// that tests can stand in for the kernel: the back ends keep their logic
// (address-to-device matching, permission windows, register offsets) and
// reach the machine only through these.
#include <cstdint>
#include <string>

namespace aldrabm {

// ioperm / inb / outb. Ioperm returns 0 or an errno value.
class IRawPortIo {
 public:
  virtual ~IRawPortIo() = default;
  virtual int Ioperm(uint16_t from, uint16_t count, bool on) = 0;
  virtual uint8_t Inb(uint16_t port) = 0;
  virtual void Outb(uint16_t port, uint8_t value) = 0;
};
// The machine's own; on other than x86 Linux every Ioperm fails with ENOSYS.
IRawPortIo& SystemRawPortIo();

// The ppdev calls. Open returns a descriptor or -errno; the others 0 or -errno.
class IPpdevIo {
 public:
  virtual ~IPpdevIo() = default;
  virtual int Open(const std::string& path) = 0;
  virtual void Close(int fd) = 0;
  virtual int Claim(int fd) = 0;
  virtual void Release(int fd) = 0;
  virtual int WriteData(int fd, uint8_t value) = 0;
  virtual int ReadStatus(int fd, uint8_t* value) = 0;
  virtual int WriteControl(int fd, uint8_t value) = 0;
};
IPpdevIo& SystemPpdevIo();

// The text of an errno value (negative values as their positive).
std::string SystemErrorText(int err);

}  // namespace aldrabm
