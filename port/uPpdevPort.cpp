// SPDX-License-Identifier: GPL-3.0-or-later
#include "port/uPpdevPort.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace aldrabm {

// Finds the kernel's parallel ports and drives them through ppdev. ListParports builds the table
// of base addresses; In and Out pass each address to Route, which picks the port whose three
// registers hold it and has Claim open or reclaim the device when needed. Slots match ports by
// index and carry the descriptor, claim and failure between accesses.
std::vector<TParportInfo> ListParports(const std::string& procRoot, const std::string& devRoot) {
  namespace fs = std::filesystem;
  std::vector<TParportInfo> ports;
  std::error_code ec;
  fs::directory_iterator it(procRoot, ec), end;
  if (ec) return ports;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.size() <= 7 || name.compare(0, 7, "parport") != 0) continue;
    const std::string digits = name.substr(7);
    // Three digits at most keep the atoi below within range.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 3) continue;
    std::ifstream in(it->path() / "base-addr");
    unsigned long base = 0;
    // base-addr holds the base in decimal, then the ECP base ("888\t1912").
    if (!(in >> base) || base == 0 || base > 0xFFFF) continue;
    TParportInfo info;
    info.number = std::atoi(digits.c_str());
    info.base = static_cast<uint16_t>(base);
    info.device = devRoot + "/parport" + digits;
    ports.push_back(std::move(info));
  }
  // Directory order is unspecified; comparing numbers puts parport2 before parport10.
  std::sort(ports.begin(), ports.end(), [](const TParportInfo& a, const TParportInfo& b) { return a.number < b.number; });
  return ports;
}

// slots_ is sized from the member because the parameter has been moved from by then, which relies
// on ports_ being declared before slots_.
TPpdevPortBackend::TPpdevPortBackend(std::vector<TParportInfo> ports, IPpdevIo& io)
    : io_(io), ports_(std::move(ports)), slots_(ports_.size()) {}

TPpdevPortBackend::~TPpdevPortBackend() { Close(); }

bool TPpdevPortBackend::Claim(size_t index) {
  TSlot& slot = slots_[index];
  if (slot.claimed) return true;
  // A failure is remembered, so later accesses do not repeat the system calls until ReleaseClaims
  // clears it.
  if (slot.failed) return false;
  if (slot.fd < 0) {
    const int fd = io_.Open(ports_[index].device);
    if (fd < 0) {
      lastError_ = fd;
      slot.failed = true;
      return false;
    }
    const int rc = io_.Claim(fd);
    if (rc != 0) {
      lastError_ = rc;
      io_.Close(fd);
      slot.failed = true;
      return false;
    }
    // Stored only after the claim succeeded; IsDriverInstalled relies on this when it takes an
    // open descriptor as proof.
    slot.fd = fd;
    slot.claimed = true;
    return true;
  }
  // The device is still open but ReleaseClaims gave its claim back, so only the claim is repeated.
  const int rc = io_.Claim(slot.fd);
  if (rc != 0) {
    lastError_ = rc;
    slot.failed = true;
    return false;
  }
  slot.claimed = true;
  return true;
}

bool TPpdevPortBackend::OpenBase(uint16_t base) {
  for (size_t i = 0; i < ports_.size(); ++i)
    if (ports_[i].base == base) return Claim(i);
  lastError_ = -ENODEV;
  return false;
}

bool TPpdevPortBackend::IsDriverInstalled() {
  for (const TSlot& s : slots_)
    if (s.fd >= 0) return true;
  return false;
}

int TPpdevPortBackend::Route(uint16_t port) {
  // The cast wraps addresses below the base to large values: with base 0x378, port 0x377 gives
  // 0xFFFF and fails the test. Checking claimed sends the first access after ReleaseClaims to the
  // loop, which claims again.
  if (last_ < ports_.size() && slots_[last_].claimed && static_cast<uint16_t>(port - ports_[last_].base) <= 2)
    return static_cast<int>(last_);
  for (size_t i = 0; i < ports_.size(); ++i) {
    if (static_cast<uint16_t>(port - ports_[i].base) <= 2) {
      if (!Claim(i)) return -1;
      last_ = i;
      return static_cast<int>(i);
    }
  }
  return -1;
}

uint8_t TPpdevPortBackend::In(uint16_t port) {
  const int i = Route(port);
  // Only the status register is read through ppdev; data and control are the
  // host's own outputs and ppdev offers no plain read-back of them here.
  if (i < 0 || port - ports_[static_cast<size_t>(i)].base != 1) {
    ++refused_;
    return 0xFF;
  }
  uint8_t value = 0xFF;
  if (io_.ReadStatus(slots_[static_cast<size_t>(i)].fd, &value) != 0) ++refused_;
  return value;
}

void TPpdevPortBackend::Out(uint16_t port, uint8_t value) {
  const int i = Route(port);
  if (i < 0) {
    ++refused_;
    return;
  }
  const auto index = static_cast<size_t>(i);
  const int offset = port - ports_[index].base;
  int rc = 0;
  if (offset == 0)
    rc = io_.WriteData(slots_[index].fd, value);
  else if (offset == 2)
    rc = io_.WriteControl(slots_[index].fd, value);
  else
    rc = -EINVAL;  // the status register takes no writes
  if (rc != 0) ++refused_;
}

void TPpdevPortBackend::Close() {
  for (TSlot& s : slots_) {
    // Released first, while the descriptor is still open. Resetting both fields lets the
    // destructor call Close again without effect.
    if (s.claimed) io_.Release(s.fd);
    s.claimed = false;
    if (s.fd >= 0) io_.Close(s.fd);
    s.fd = -1;
  }
}

void TPpdevPortBackend::ReleaseClaims() {
  for (TSlot& s : slots_) {
    if (s.claimed) io_.Release(s.fd);
    s.claimed = false;
    s.failed = false;
  }
}

}  // namespace aldrabm
