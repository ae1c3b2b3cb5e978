// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The direct back end: ioperm and inb/outb (x86 Linux; root or CAP_SYS_RAWIO).
#include <cstdint>

#include "port/uPortDriver.h"
#include "port/uPortSystem.h"

namespace aldrabm {

// ioperm on the three registers of the base in use. The base is not known in
// advance (the user may change it at any time), so an access outside the
// current window moves it: a write names the data register (every operation
// starts by writing it), a read the status register.
class TDirectPortBackend final : public IPortBackend {
 public:
  explicit TDirectPortBackend(IRawPortIo& io = SystemRawPortIo()) : io_(io) {}
  ~TDirectPortBackend() override;

  // Moves the permission window to base..base+2; false (LastError set) when refused.
  bool Acquire(uint16_t base);
  bool IsDriverInstalled() override { return held_; }
  uint8_t In(uint16_t port) override {
    if (static_cast<uint16_t>(port - base_) > 2 || !held_) {
      if (!Acquire(static_cast<uint16_t>(port - 1))) return Refuse(0xFF);
    }
    return io_.Inb(port);
  }
  void Out(uint16_t port, uint8_t value) override {
    if (static_cast<uint16_t>(port - base_) > 2 || !held_) {
      if (!Acquire(port)) {
        Refuse(0);
        return;
      }
    }
    io_.Outb(port, value);
  }
  void Close() override;

  uint16_t Base() const { return base_; }
  int LastError() const { return lastError_; }
  uint64_t Refused() const { return refused_; }

 private:
  uint8_t Refuse(uint8_t v) {
    ++refused_;
    return v;
  }
  IRawPortIo& io_;
  uint16_t base_ = 0;
  bool held_ = false;
  int lastError_ = 0;
  uint64_t refused_ = 0;
};

}  // namespace aldrabm
