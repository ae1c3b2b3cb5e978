// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// `aldrabm-cli doctor`: the first command a user with a real board runs. It
// explains the port situation in plain lines: whether direct port I/O is
// possible and why not, which parallel port devices exist with their base
// addresses and whether the user may open them, the port address in use and
// the back end `auto` would pick. Where the back end in use reaches a port, it
// runs a detection at every known base address and reads the device code of a
// board that answered three times more: reads that disagree mean a flaky cable.
#include <cstdint>
#include <cstdio>
#include <string>

#include "chip/uPortBackends.h"

namespace aldrabm {

class TCliSession;

struct TDoctorSetup {
  std::string backend;        // the back-end choice in force (ChoosePortSpec)
  std::string backendSource;  // where it came from: "--port-backend", "$ALDRABM_PORT", "the default"
  std::string trace;          // --trace FILE, or empty
  uint16_t portAddress = 0x378;
  std::string portSource;     // where the address came from, for the report
  uint8_t boardModel = 0;     // 0 automatic, else the model fixed with --board
  std::string programDir;     // where the settings and the dictionary live
  TPortEnvironment env;       // where the kernel describes its ports, and the system calls
};

// Prints the report on `out` and returns the exit code: 0 when a board
// answered at some address, 2 otherwise. A back-end choice that cannot be
// used as written (EPortSpecError) or a trace file that cannot be made
// (EFileError) propagates after the lines that need no back end.
int RunDoctor(const TDoctorSetup& setup, std::FILE* out);

// The command: the setup from the options, the settings and the environment.
int CommandDoctor(TCliSession& session);

}  // namespace aldrabm
