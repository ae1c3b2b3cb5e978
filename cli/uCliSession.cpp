// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/uCliSession.h"

#include <cmath>
#include <charconv>
#include <cstdio>
#include <type_traits>

#include "base/uAbort.h"
#include "base/uFormat.h"
#include "chip/uFramingProof.h"
#include "chip/uPortBackends.h"
#include "port/uPortDriver.h"
#include "cli/uCliInterrupt.h"
#include "cli/uCliJson.h"
#include "cli/uCliOutput.h"
#include "cli/uConsoleMessages.h"
#include "image/uSettings.h"

namespace aldrabm {

namespace {

// Seconds a busy board is looked at again before a run refuses it.
constexpr double kMomentaryUse = 1.0;

int PortFromSettingsOr378(const std::string& option) {
  int address = 0x378;
  if (!option.empty()) {
    ParsePortAddress(option, address);  // checked by the parser already
    return address;
  }
  // Read as the desktop program reads it: a setting that is no port means 378.
  return ReadStoredPort().Port;
}

const char* CommandName(TCliCommand command) {
  switch (command) {
    case TCliCommand::Detect: return "detect";
    case TCliCommand::Read: return "read";
    case TCliCommand::Write: return "write";
    case TCliCommand::Verify: return "verify";
    case TCliCommand::Erase: return "erase";
    case TCliCommand::Blank: return "blank";
    case TCliCommand::Info: return "info";
    case TCliCommand::DictList: return "dict list";
    case TCliCommand::DictSet: return "dict set";
    case TCliCommand::DictUpdate: return "dict update";
    case TCliCommand::Doctor: return "doctor";
    case TCliCommand::History: return "history";
    case TCliCommand::Restore: return "restore";
    case TCliCommand::Diff: return "diff";
    case TCliCommand::Identify: return "identify";
    case TCliCommand::None: break;
  }
  return "";
}

// The commands whose --json object is the session's report; the others
// print their own.
bool ReportsWithSession(TCliCommand command) {
  switch (command) {
    case TCliCommand::Read:
    case TCliCommand::Write:
    case TCliCommand::Verify:
    case TCliCommand::Erase:
    case TCliCommand::Blank:
    case TCliCommand::Restore:
    case TCliCommand::Doctor: return true;
    default: return false;
  }
}

template <typename T>
std::string JsonOptional(const std::optional<T>& value) {
  if (!value) return "null";
  if constexpr (std::is_floating_point_v<T>) {
    // Never the locale's decimal comma: JSON has the point.
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, *value, std::chars_format::fixed, 3).ptr;
    return std::string(buffer, end);
  } else {
    return std::to_string(*value);
  }
}

const char* ExitCodeMeaning(int code) {
  switch (code) {
    case ecNoBoard: return "port unavailable, board not detected, or board in use by another program";
    case ecVerify: return "verify mismatch";
    case ecStopped: return "stopped by the user";
    case ecBadCable: return "bad cable";
    case ecChipFailure: return "chip failure";
    default: return "usage, file or other error";
  }
}

std::string JsonText(const std::string& text) { return text.empty() ? std::string("null") : JsonString(text); }

}  // namespace

void TCommandReport::Count(const std::string& name, uint64_t value) {
  for (auto& [key, count] : counts)
    if (key == name) {
      count = value;
      return;
    }
  counts.emplace_back(name, value);
}

std::string ElapsedText(double seconds) {
  auto ms = static_cast<long long>(std::llround(std::max(0.0, seconds) * 1000.0));
  long long minutes = ms / 60000;
  ms %= 60000;
  std::string text = Format("%d.%0.3d sec", {ms / 1000, ms % 1000});
  return minutes > 0 ? Format("%d min, ", {minutes}) + text : text;
}

TCliSession::TCliSession(const TCliOptions& options)
    : options_(options),
      observer_(stderr, TConsoleObserver::StyleFor(stderr, options.quiet)),
      messages_(stderr, options.yes, &observer_),
      sinkScope_(&messages_),
      portAddress_(PortFromSettingsOr378(options.port)) {
  detector_.SetProbeOrder(2);  // Aldra Pro, Orvik Pro, Aldra Lite, as the desktop program
  detector_.SetBoardModel(static_cast<uint8_t>(BoardModelOf(options.board)));
  detector_.SetPortAddress(portAddress_);
  for (TAldraFlasher* f : detector_.Drivers()) {
    probeObservers_.push_back(std::make_unique<TProbeObserver>(observer_, *f, true));
    f->SetObserver(probeObservers_.back().get());
  }
  InstallInterruptHandlers();
  // Not silenced by --quiet: the run may be about to look for a board where
  // the user never meant it to.
  if (const std::string note = PortDecimalNote(options.port); !note.empty()) Note(note);
}

TCliSession::~TCliSession() {
  try {
    ClosePort();
  } catch (...) {
    // Reported by Run when it matters; a destructor must not throw.
  }
  for (TAldraFlasher* f : detector_.Drivers()) f->SetObserver(nullptr);
}

TAldraFlasher* TCliSession::FixedBoard() { return detector_.DriverOfModel(detector_.BoardModel()); }

void TCliSession::OpenPort() {
  if (port_) return;
  // The board is held from before the first access to after the last one:
  // another program's accesses would fall into our bus cycles, or its saved
  // virtual board over our write.
  TBoardSharing sharing;
  sharing.mode = TBoardSharing::TMode::WholeRun;
  sharing.portAddress = static_cast<uint16_t>(portAddress_);
  // Without --wait a board is still given a moment: the desktop program
  // holds it for a few milliseconds at each of its detection polls, which
  // must not make a run fail now and then.
  sharing.waitSeconds = options_.wait > kMomentaryUse ? options_.wait : kMomentaryUse;
  sharing.waiting = [this](const std::string& busy) {
    if (options_.wait <= kMomentaryUse) return;
    observer_.BreakLine();
    std::fprintf(stderr, "%s Waiting for it up to %g sec...\n", ConsoleText(busy).c_str(), options_.wait);
  };
  sharing.stop = [] { return InterruptRequested(); };
  try {
    port_ = std::make_unique<TPortSession>(ChoosePortSpec(options_.portBackend), options_.trace, TPortEnvironment{},
                                           sharing);
  } catch (const EBadLockFile& refused) {
    // Not a board in use but a lock another user spoiled: no wait helps.
    throw ECliExit(fkNoBoard, ConsoleText(refused.what()));
  } catch (const EBoardBusy& busy) {
    if (InterruptRequested()) {
      ClearInterrupt();
      throw ECliExit(fkStopped, "Stopped by the user while waiting for the board.");
    }
    throw ECliExit(fkNoBoard, ConsoleText(busy.what()) +
                                  (options_.wait > 0 ? " Gave up waiting." : " Use --wait SECONDS to wait for it."));
  }
  if (!PortDriverCheck(port_->Backend())) {
    if (auto* unavailable = dynamic_cast<TUnavailablePort*>(port_->Backend()))
      std::fprintf(stderr, "  (%s)\n", unavailable->Reason().c_str());
    SilentAbort(fkNoBoard);
  }
}

void TCliSession::ClosePort() {
  if (!port_) return;
  std::unique_ptr<TPortSession> port = std::move(port_);
  port->Close();
}

TAldraFlasher& TCliSession::Board() {
  OpenPort();
  TAldraFlasher* board = FixedBoard();
  if (!board) {
    uint8_t result = detector_.Detect();
    if (result != 2 && result != 3)
      throw ECliExit(fkNoBoard, Format("no board detected, last device code 0x%0.4x", {detector_.LastFlashID()}));
    board = detector_.CurrentFlasher();
  }
  board->SetObserver(&observer_);
  // The report's clock runs from here: the board is known, its port open.
  if (!report_.start) {
    report_.start = std::chrono::steady_clock::now();
    report_.clock = TBoardClockMark::Now();
  }
  report_.board = board->GetChipName();
  board_ = board;
  board->CheckDetected();
  return *board;
}

void TCliSession::Say(const std::string& text) {
  observer_.BreakLine();
  RecordOutcome(text);
  // With a --json report stdout carries that object alone.
  std::FILE* out = reportsJson_ ? stderr : stdout;
  std::fprintf(out, "%s\n", TerminalText(text).c_str());
  std::fflush(out);
  CheckStreamWrite(out);
}

void TCliSession::Error(const std::string& text) {
  observer_.BreakLine();
  RecordOutcome(text);
  RecordFailure(text);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  CheckStreamWrite(stderr);
}

int TCliSession::ExitCodeOfCurrentException() {
  try {
    throw;
  } catch (const ESilentAbort& abort) {
    // The user's stop counts as one even when a later failure (a clean-up
    // on the way out) raised the abort that got here.
    if (observer_.Stopped()) {
      Error(changingBoard_ ? "Stopped by the user: the board may be left partly erased or programmed."
                           : "Stopped by the user.");
      if (!stopNote_.empty()) Error(stopNote_);
      return ExitCodeOf(fkStopped);
    }
    // A driver has shown its own message; the abort carries its kind.
    if (changingBoard_) Error("The range being changed may be left partly erased or programmed.");
    if (!stopNote_.empty()) Error(stopNote_);
    return ExitCodeOf(abort.Kind());
  } catch (const ECliExit& e) {
    Error(e.Kind() == fkStopped ? std::string(e.what()) : std::string("Error: ") + e.what());
    if (!stopNote_.empty()) Error(stopNote_);
    return ExitCodeOf(e.Kind());
  } catch (const EAldraError& e) {
    Error("Error: " + ConsoleText(e.what()));
    if (changingBoard_) Error("The range being changed may be left partly erased or programmed.");
    if (!stopNote_.empty()) Error(stopNote_);
    return ExitCodeOf(e.Kind());
  } catch (const std::exception& e) {
    Error("Error: " + ConsoleText(e.what()));
    if (changingBoard_) Error("The range being changed may be left partly erased or programmed.");
    if (!stopNote_.empty()) Error(stopNote_);
    return ExitCodeOf(fkOther);
  }
}

void TCliSession::Status(const std::string& text) {
  if (!options_.quiet) Note(text);
}

void TCliSession::Note(const std::string& text) {
  observer_.BreakLine();
  std::fprintf(stderr, "%s\n", ConsoleText(text).c_str());
}

int TCliSession::CheckBoardFraming() {
  const TVirtualBoard* board = port_ ? port_->Board() : nullptr;
  const uint64_t seen = board ? board->FramingErrors() : 0;
  // The proofs' misframed cycles are what a proof is for (ProofFramingErrors).
  const uint64_t excused = ProofFramingErrors();
  const uint64_t count = seen > excused ? seen - excused : 0;
  if (count == 0) return ecSuccess;
  observer_.BreakLine();
  Error(Format("Error: the virtual board saw %d framing error%s (the last: %s); a real board would not have taken "
               "those bus cycles",
               {static_cast<unsigned long long>(count), count == 1 ? "" : "s", board->LastFramingError()}));
  return ecError;
}

std::string TCliSession::ReportJson(int code) const {
  const TCommandReport& r = report_;
  const char* outcome = code == ecSuccess ? "success" : code == ecStopped ? "stopped" : "failed";
  if (code == ecVerify && options_.command == TCliCommand::Verify) outcome = "differs";
  if (code == ecVerify && options_.command == TCliCommand::Blank) outcome = "not_blank";
  std::string error;
  if (code != ecSuccess)
    for (const std::string& line : FailureLines()) error += (error.empty() ? "" : "\n") + line;
  // A run that ends with a code but said why in no error line (the doctor's
  // report, a back end that reaches no port): the code's meaning, as the
  // help's table gives it.
  if (code != ecSuccess && error.empty()) error = ExitCodeMeaning(code);
  std::string counts;
  for (const auto& [key, value] : r.counts)
    counts += (counts.empty() ? "" : ", ") + JsonString(key) + ": " + std::to_string(value);
  std::string backups;
  for (const std::string& b : r.backups) backups += (backups.empty() ? "" : ", ") + JsonString(b);
  return Format("{\"command\": %s, \"outcome\": \"%s\", \"exit_code\": %d, \"error\": %s, \"board\": %s, "
                "\"file\": %s, \"address\": %s, \"size\": %s, \"counts\": {%s}, \"first_not_blank\": %s, "
                "\"wall_seconds\": %s, \"real_port_seconds\": %s, \"backups\": [%s], \"framing\": %s}",
                {JsonString(CommandName(options_.command)), outcome, code, JsonText(error), JsonText(r.board),
                 JsonText(r.file), JsonOptional(r.address), JsonOptional(r.size), counts,
                 JsonOptional(r.firstNotBlank), JsonOptional(r.wallSeconds), JsonOptional(r.realPortSeconds), backups,
                 JsonText(framing_)});
}

int TCliSession::Run(int (*command)(TCliSession&)) {
  reportsJson_ = options_.json && ReportsWithSession(options_.command);
  int code;
  try {
    code = command(*this);
  } catch (...) {
    code = ExitCodeOfCurrentException();
  }
  // A failure already has its own exit code; a success that a real board
  // would not have given is none.
  if (CheckBoardFraming() != ecSuccess && code == ecSuccess) code = ecError;
  // Taken before the port closes: the virtual board's clock goes with it.
  if (report_.start) {
    report_.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - *report_.start).count();
    if (report_.clock.OnVirtualBoard()) report_.realPortSeconds = report_.clock.Seconds();
  }
  if (board_) framing_ = FramingName(board_->Framing());
  // The back end closes in every case: a virtual board keeps what was written
  // before a failure or a stop, as a real one would.
  try {
    ClosePort();
  } catch (...) {
    int closeCode = ExitCodeOfCurrentException();
    if (code == ecSuccess) code = closeCode;
  }
  observer_.BreakLine();
  if (reportsJson_) std::printf("%s\n", ReportJson(code).c_str());
  std::fflush(stdout);
  CheckStreamWrite(stdout);
  return code;
}

}  // namespace aldrabm
