// SPDX-License-Identifier: GPL-3.0-or-later
#include "port/uDirectPort.h"

namespace aldrabm {

// Moves one three-port ioperm window to wherever In or Out next needs it.
TDirectPortBackend::~TDirectPortBackend() { Close(); }

bool TDirectPortBackend::Acquire(uint16_t base) {
  if (held_ && base == base_) return true;
  if (held_) io_.Ioperm(base_, 3, false);
  // Cleared before the request, so a refusal leaves nothing held and the next access asks again.
  held_ = false;
  const int err = io_.Ioperm(base, 3, true);
  if (err != 0) {
    lastError_ = err;
    return false;
  }
  base_ = base;
  held_ = true;
  return true;
}

void TDirectPortBackend::Close() {
  if (held_) io_.Ioperm(base_, 3, false);
  held_ = false;
}

}  // namespace aldrabm
