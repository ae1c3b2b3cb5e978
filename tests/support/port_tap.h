// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A port back end that passes every access on to another and lets a test look
// at each one: count it, watch the board or the windows meanwhile, or fail it.
#include <cstdint>

#include "port/uPortDriver.h"

namespace aldrabm::test {

// Before() runs ahead of each access (it may throw to fail it), After() once
// the board has seen it. Neither allocates on its own, as the port path must not.
class TPortTap : public IPortBackend {
 public:
  explicit TPortTap(IPortBackend* inner = nullptr) : inner_(inner) {}
  uint8_t In(uint16_t port) override {
    Before();
    const uint8_t value = inner_->In(port);
    After();
    return value;
  }
  void Out(uint16_t port, uint8_t value) override {
    Before();
    inner_->Out(port, value);
    After();
  }

 protected:
  virtual void Before() {}
  virtual void After() {}
  IPortBackend* inner_;
};

}  // namespace aldrabm::test
