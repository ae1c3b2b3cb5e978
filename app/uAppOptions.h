#pragma once
// --help and --version of the desktop program: answered before the port check
// and before the toolkit starts, so they work without a port and without a
// display (and help2man can build the manual page from them).

namespace aldrabm {

// When the arguments ask for --help (or -h) or --version, prints the answer on
// stdout, sets exitCode to 0 and returns true; otherwise returns false. The
// value after --port-backend or --trace is never taken for one of them.
bool AnswerInformationOptions(int argc, const char* const* argv, int& exitCode);

}  // namespace aldrabm
