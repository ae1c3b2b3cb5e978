// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/uFailureKind.h"

namespace aldrabm {

const char* FailureKindName(TFailureKind kind) {
  switch (kind) {
    case fkUsage: return "usage";
    case fkFile: return "file";
    case fkNoBoard: return "no board";
    case fkBadCable: return "bad cable";
    case fkVerify: return "verify mismatch";
    case fkChip: return "chip failure";
    case fkTimeOut: return "time-out";
    case fkStopped: return "stopped";
    case fkOther: return "other";
  }
  return "unknown";
}

}  // namespace aldrabm
