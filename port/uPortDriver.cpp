// SPDX-License-Identifier: GPL-3.0-or-later
#include "port/uPortDriver.h"

#include <chrono>

namespace aldrabm {

namespace {
// Keeps the one pointer that port accesses go through and aims it at a floating port when no back
// end is installed, so PortIn and PortOut need no null check. Callers see that floating port as
// nullptr.
class TFloatingPort final : public IPortBackend {
 public:
  uint8_t In(uint16_t) override { return 0xFF; }
  void Out(uint16_t, uint8_t) override {}
};
TFloatingPort g_floating;
}  // namespace

uint64_t IPortBackend::NowMicroseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

namespace detail {
IPortBackend* g_portBackend = &g_floating;
}

// The nullptr returned for an empty slot can be passed back in to restore it.
IPortBackend* InstallPortBackend(IPortBackend* backend) {
  IPortBackend* previous = detail::g_portBackend == &g_floating ? nullptr : detail::g_portBackend;
  detail::g_portBackend = backend ? backend : &g_floating;
  return previous;
}

IPortBackend* InstalledPortBackend() {
  return detail::g_portBackend == &g_floating ? nullptr : detail::g_portBackend;
}

}  // namespace aldrabm
