// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// --help and --version of the desktop program: answered before the port check
// and before the toolkit starts, so they work without a port and without a
// display (and help2man can build the manual page from them).

#include <string>

namespace aldrabm {

// When the arguments ask for --help (or -h) or --version, prints the answer on
// stdout, sets exitCode to 0 and returns true; otherwise returns false. The
// value after --port-backend or --trace is never taken for one of them.
bool AnswerInformationOptions(int argc, const char* const* argv, int& exitCode);

// The arguments hold --demo (the value after --port-backend or --trace is
// never taken for it): the program runs on the virtual board of DemoPortSpec.
bool DemoRequested(int argc, const char* const* argv);
// The back end of --demo and of the desktop entry's "Try on a virtual board":
// a virtual Aldra Pro whose flash is kept in board-aldra-pro.bin in the
// program's files folder (ProgramDir), from run to run.
std::string DemoPortSpec();

}  // namespace aldrabm
