// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The only place the system touches the parallel port. PortIn/PortOut forward
// to one installed back end; the call path allocates nothing, logs nothing and
// takes no lock.
#include <cstdint>
#include <string>

#include "base/uAbort.h"

namespace aldrabm {

class IPortBackend {
 public:
  virtual ~IPortBackend() = default;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
  // Whether this back end reaches a port at all (the port library's
  // IsDriverInstalled). Only the start-up check asks.
  virtual bool IsDriverInstalled() { return true; }
  // Ends the back end's work: releases the port, writes a virtual board's
  // state back. Called once by the owner before destruction; may throw.
  virtual void Close() {}
  // Microseconds on the clock the chip's own timing runs by: the machine's
  // monotonic clock behind a real port, the virtual board's own clock (a fixed
  // time per port access) behind a simulated one, so a wait bounded by a chip's
  // maximum times costs a test no real time. Never allocates or logs.
  virtual uint64_t NowMicroseconds();
};

// Nothing reachable: floating lines, and the reason for the start-up check.
class TUnavailablePort final : public IPortBackend {
 public:
  explicit TUnavailablePort(std::string reason) : reason_(std::move(reason)) {}
  uint8_t In(uint16_t) override { return 0xFF; }
  void Out(uint16_t, uint8_t) override {}
  bool IsDriverInstalled() override { return false; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// A port back-end choice that cannot be used as written.
class EPortSpecError : public EAldraError {
 public:
  explicit EPortSpecError(const std::string& message) : EAldraError(message, fkUsage) {}
};

// Installs a back end (not owned) and returns the previous one. With none
// installed, reads give 0xFF (floating lines) and writes go nowhere.
IPortBackend* InstallPortBackend(IPortBackend* backend);
IPortBackend* InstalledPortBackend();

namespace detail {
extern IPortBackend* g_portBackend;
}

inline uint8_t PortIn(uint16_t port) { return detail::g_portBackend->In(port); }
inline void PortOut(uint16_t port, uint8_t value) { detail::g_portBackend->Out(port, value); }
inline uint64_t PortNowMicroseconds() { return detail::g_portBackend->NowMicroseconds(); }

}  // namespace aldrabm
