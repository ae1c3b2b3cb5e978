#pragma once
// The exit codes of aldrabm-cli and the one place that decides which code a
// failure gets. Scripts depend on these numbers.
#include <string>

namespace aldrabm {

enum TExitCode : int {
  ecSuccess = 0,
  ecError = 1,        // usage, file or any other error
  ecNoBoard = 2,      // port unavailable or board not detected
  ecVerify = 3,       // verify mismatch
  ecStopped = 4,      // stopped by the user (Ctrl+C)
  ecBadCable = 5,     // bad cable: the board answered with a wrong sync nibble
};

// The exit code a message of the core stands for, judged by the texts the
// drivers and the port set-up show before they raise the silent abort;
// ecSuccess for a message that names no failure.
TExitCode ExitCodeOfMessage(const std::string& text);

}  // namespace aldrabm
