// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The ppdev back end: /dev/parportN, chosen by the base address the kernel
// lists for it.
#include <cstdint>
#include <string>
#include <vector>

#include "port/uPortDriver.h"
#include "port/uPortSystem.h"

namespace aldrabm {

// One parallel port as the kernel lists it.
struct TParportInfo {
  int number = 0;
  uint16_t base = 0;
  std::string device;  // devRoot/parportN
};
// Every procRoot/parportN/base-addr that reads, sorted by N; none when the
// folder is missing.
std::vector<TParportInfo> ListParports(const std::string& procRoot, const std::string& devRoot);

// ppdev: a port number belongs to the listed port whose base..base+2 holds it;
// the device is opened and claimed on its first use and kept until
// ReleaseClaims or Close. Any other port number is refused (reads float,
// writes go nowhere).
class TPpdevPortBackend final : public IPortBackend {
 public:
  TPpdevPortBackend(std::vector<TParportInfo> ports, IPpdevIo& io = SystemPpdevIo());
  ~TPpdevPortBackend() override;

  // Opens and claims the device of the port at `base`; false (LastError set)
  // when no listed port has that base or its device will not open or claim.
  bool OpenBase(uint16_t base);
  // True once any device has been opened and claimed.
  bool IsDriverInstalled() override;
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;
  void Close() override;
  // Gives every claimed port back to the kernel, devices stay open: a claim
  // kept while the program sits idle blocks every other program's claim. The
  // next access claims again, and a device that failed is tried again then.
  void ReleaseClaims();

  const std::vector<TParportInfo>& Ports() const { return ports_; }
  int LastError() const { return lastError_; }
  uint64_t Refused() const { return refused_; }

 private:
  struct TSlot {
    int fd = -1;
    bool claimed = false;
    bool failed = false;
  };
  // Index of the port holding `port` with its device claimed, or -1.
  int Route(uint16_t port);
  bool Claim(size_t index);

  IPpdevIo& io_;
  std::vector<TParportInfo> ports_;
  std::vector<TSlot> slots_;
  size_t last_ = 0;
  int lastError_ = 0;
  uint64_t refused_ = 0;
};

}  // namespace aldrabm
