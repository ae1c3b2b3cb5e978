// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What caused a failure, as the core knows it where the failure is raised.
// The desktop program shows a failure by its message alone; a front end that
// must answer with a number (the command line's exit code) reads the kind
// instead, so that the wording of a message never decides the outcome.
#include <cstdint>

namespace aldrabm {

enum TFailureKind : uint8_t {
  fkUsage,     // the request itself cannot be carried out as given (option, size, bank, range)
  fkFile,      // a file could not be opened, read or written
  fkNoBoard,   // no port to reach, no board answering with its code, or the board held by another program
  fkBadCable,  // reads that never agree, a stuck data line, a wrong sync nibble
  fkVerify,    // the flash holds another byte than the one expected
  fkChip,      // the chip reported a failed program or erase
  fkTimeOut,   // the chip stayed busy past its longest time
  fkStopped,   // the user stopped the operation
  fkOther,     // anything else: the network, a fault of the program
};

constexpr int kFailureKindCount = fkOther + 1;

// A short name for logs and test reports: "usage", "file", "no board", ...
const char* FailureKindName(TFailureKind kind);

}  // namespace aldrabm
