// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The exit codes of aldrabm-cli and the one place that decides which code a
// failure gets: by the kind the core gave the failure where it was raised,
// never by the wording of a message. Scripts depend on these numbers.
#include "base/uFailureKind.h"

namespace aldrabm {

enum TExitCode : int {
  ecSuccess = 0,
  ecError = 1,        // usage, file or any other error
  ecNoBoard = 2,      // port unavailable or board not detected
  ecVerify = 3,       // verify mismatch, or a blank check that found bytes other than 0xFF
  ecStopped = 4,      // stopped by the user (Ctrl+C)
  ecBadCable = 5,     // bad cable: the board answered with a wrong sync nibble
  ecChipFailure = 6,  // the chip reported a failed program or erase (its DQ5 flag)
};

// The exit code of a failure of this kind.
TExitCode ExitCodeOf(TFailureKind kind);

}  // namespace aldrabm
