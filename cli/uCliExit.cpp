// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/uCliExit.h"

namespace aldrabm {

namespace {

// Indexed by TFailureKind. A chip that stayed busy past its longest time
// shares code 5 with the bad cable, as the help's list of exit codes says.
constexpr TExitCode kExitCodeOfKind[kFailureKindCount] = {
    /* fkUsage    */ ecError,
    /* fkFile     */ ecError,
    /* fkNoBoard  */ ecNoBoard,
    /* fkBadCable */ ecBadCable,
    /* fkVerify   */ ecVerify,
    /* fkChip     */ ecChipFailure,
    /* fkTimeOut  */ ecBadCable,
    /* fkStopped  */ ecStopped,
    /* fkOther    */ ecError,
};

}  // namespace

TExitCode ExitCodeOf(TFailureKind kind) {
  const int index = static_cast<int>(kind);
  return index >= 0 && index < kFailureKindCount ? kExitCodeOfKind[index] : ecError;
}

}  // namespace aldrabm
