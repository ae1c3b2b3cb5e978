// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One run of aldrabm-cli: the console observer and message sink, the port
// back end (with the trace wrapper when asked), the detector and the board
// driver a chip command works with, and the translation of how the command
// ended into the program's exit code.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "chip/uDetectAldra.h"
#include "cli/uCliExit.h"
#include "cli/uCliOptions.h"
#include "cli/uConsoleMessages.h"
#include "cli/uConsoleObserver.h"
#include "jobs/uRealPortTime.h"

namespace aldrabm {

class TPortSession;

// A failure of the front end itself with its kind, which gives the exit code
// (ExitCodeOf); its message is printed as an error.
class ECliExit : public std::runtime_error {
 public:
  ECliExit(TFailureKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  TFailureKind Kind() const { return kind_; }
  TExitCode Code() const { return ExitCodeOf(kind_); }

 private:
  TFailureKind kind_;
};

// What a command that changes or reads the board reports in its --json
// object. The session fills what it sees itself (the board, the framing, the
// clock from the moment the board is known, the exit code and the failure);
// the command adds its range, its counts and the backups it kept.
struct TCommandReport {
  std::string file;  // the image file, "" for none
  std::optional<uint32_t> address, size;
  std::vector<std::pair<std::string, uint64_t>> counts;  // in the order they are set
  std::optional<uint32_t> firstNotBlank;
  std::vector<std::string> backups;  // file names in the backup folder
  // Set once the board is known.
  std::string board;
  std::optional<std::chrono::steady_clock::time_point> start;
  TBoardClockMark clock;
  // Taken at the end of the run, before the port closes.
  std::optional<double> wallSeconds, realPortSeconds;

  void Count(const std::string& name, uint64_t value);
};

class TCliSession {
 public:
  explicit TCliSession(const TCliOptions& options);
  ~TCliSession();
  TCliSession(const TCliSession&) = delete;
  TCliSession& operator=(const TCliSession&) = delete;

  const TCliOptions& Options() const { return options_; }
  TConsoleObserver& Observer() { return observer_; }
  TAldraFlashDetector& Detector() { return detector_; }

  // The port base address: --port, else the Port setting, else 0x378.
  int PortAddress() const { return portAddress_; }
  // The driver of the model fixed with --board, without touching the port;
  // nullptr for auto.
  TAldraFlasher* FixedBoard();

  // Opens and installs the port back end chosen by --port-backend (else
  // $ALDRABM_PORT, else auto), wrapped in the trace when --trace names a file.
  // A back end that reaches no port shows "Port driver not available." and
  // raises the silent abort of kind fkNoBoard (exit code 2).
  void OpenPort();
  // Closes the back end (a virtual board writes its state back). Safe to call
  // twice; errors propagate.
  void ClosePort();

  // The board for a chip command: the fixed model's driver, or the one
  // automatic detection found (ECliExit(fkNoBoard) when none answered). The
  // board is checked with the driver's own test, so a missing board or a bad
  // cable is reported by the driver's message. The console observer is
  // attached.
  TAldraFlasher& Board();

  // While set, a stop by the user may leave the board partly erased or
  // programmed; the stop message says so.
  void SetChangingBoard(bool value) { changingBoard_ = value; }
  // A note printed after the stop message (where the rescued data went).
  void SetStopNote(const std::string& note) { stopNote_ = note; }

  // Prints a result line on stdout, after ending a drawn progress bar; control
  // characters in it (from a file name) are shown visibly.
  void Say(const std::string& text);
  // A message on stderr, also with --quiet, after ending a drawn progress bar.
  void Note(const std::string& text);
  // A status text on stderr: what the run does and why, nothing the user must
  // act on. --quiet leaves it out.
  void Status(const std::string& text);
  // Prints a line of a failure on stderr as it stands, after ending a drawn
  // progress bar; kept for the debug log.
  void Error(const std::string& text);

  // The command's --json report; printed by Run when the command is one that
  // reports so (ReportsJson).
  TCommandReport& Report() { return report_; }
  // True when the command's result is the --json object printed at its end:
  // result lines then go to stderr, and stdout carries the object alone.
  bool ReportsJson() const { return reportsJson_; }

  // Runs a command and turns its end into an exit code, printing what the
  // user needs to know about a failure or a stop. Closes the port. A run on a
  // virtual board that saw framing errors fails (ecError) even when its
  // command succeeded.
  int Run(int (*command)(TCliSession&));

 private:
  int ExitCodeOfCurrentException();
  // A virtual board counts every bus cycle a real board would have refused;
  // when it counted any, says how many and returns ecError, else ecSuccess.
  int CheckBoardFraming();
  // The --json object of a run that ended with code.
  std::string ReportJson(int code) const;

  const TCliOptions& options_;
  TConsoleObserver observer_;
  TConsoleMessages messages_;
  TMessageSinkScope sinkScope_;
  TAldraFlashDetector detector_;
  // One per driver, in the detector's order: each driver's observer until
  // it is the board a command uses.
  std::vector<std::unique_ptr<TProbeObserver>> probeObservers_;
  int portAddress_ = 0x378;
  std::unique_ptr<TPortSession> port_;
  bool changingBoard_ = false;
  std::string stopNote_;
  TCommandReport report_;
  bool reportsJson_ = false;
  TAldraFlasher* board_ = nullptr;  // the board Board() gave, for the framing it ended with
  std::string framing_;
};

// "1.234 sec", "2 min, 5.020 sec": how long an operation took.
std::string ElapsedText(double seconds);

}  // namespace aldrabm
