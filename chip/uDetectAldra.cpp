// SPDX-License-Identifier: GPL-3.0-or-later
#include "chip/uDetectAldra.h"

#include <cctype>
#include <stdexcept>

#include "base/uAtomicFile.h"
#include "base/uFormat.h"
#include "base/uProgramDir.h"

namespace aldrabm {

namespace {

const char* const kSeparatorLine = "-----------------";  // seventeen hyphens

struct TDebugLogState {
  bool on = false;
  bool written = false;
  std::vector<std::string> lines;
};

// A function-local static is built on first use, so the log is ready whenever the first caller
// arrives.
TDebugLogState& DebugState() {
  static TDebugLogState state;
  return state;
}

bool IsDebugSwitch(const char* arg) {
  if (arg == nullptr || (arg[0] != '-' && arg[0] != '/')) return false;
  static const char kName[] = "debug";
  // An argument shorter than the name stops the loop at its terminator, which matches no letter,
  // so nothing past its end is read.
  for (int i = 0; kName[i] != '\0'; ++i)
    if (std::tolower(static_cast<unsigned char>(arg[i + 1])) != kName[i]) return false;
  // sizeof kName is 6, five letters plus the terminator, so arg[6] is the character after
  // "-debug": "-debug" passes, "-debugx" does not.
  return arg[sizeof kName] == '\0';
}

// Gives the Aldra Lite driver back its Quiet when a detection ends, however it ends.
class TQuietScope {
 public:
  // The old Quiet is saved in the initialiser list, before the body overwrites it.
  explicit TQuietScope(TAldraFlasher& flasher) : flasher_(flasher), saved_(flasher.Quiet()) {
    flasher_.SetQuiet(true);
  }
  ~TQuietScope() { flasher_.SetQuiet(saved_); }
  TQuietScope(const TQuietScope&) = delete;
  TQuietScope& operator=(const TQuietScope&) = delete;

 private:
  TAldraFlasher& flasher_;
  bool saved_;
};

// The debug log's name of a board: its name without blanks ("OrvikPro").
std::string LogName(const TBoardFacts& board) {
  std::string name;
  for (const char* c = board.name; *c; ++c)
    if (*c != ' ') name += *c;
  return name;
}

}  // namespace

std::vector<uint8_t> ProbeStages(uint8_t order) {
  std::vector<uint8_t> stages;
  const TBoardFacts* first = BoardOfFlashType(order);
  if (!first) return stages;
  stages.push_back(first->flashType);
  // Compares addresses, not models: this relies on BoardOfFlashType pointing into the same table
  // that Boards() walks, or the first board would be listed twice.
  for (const TBoardFacts& b : Boards())
    if (&b != first) stages.push_back(b.flashType);
  return stages;
}

// ---------------------------------------------------------------------------
// TAldraFlashDetector

TAldraFlashDetector::TAldraFlashDetector()
    : orvikPro_(std::make_unique<TOrvikProFlasher>()),
      aldraPro_(std::make_unique<TAldraProFlasher>()),
      aldraLite_(std::make_unique<TAldraLiteFlasher>()) {
  // Each driver goes into slot flashType - 1, the index DriverOfModel uses, so the table's flash
  // types must run from 1 to kBoardCount.
  for (TAldraFlasher* driver : {static_cast<TAldraFlasher*>(orvikPro_.get()),
                                static_cast<TAldraFlasher*>(aldraPro_.get()),
                                static_cast<TAldraFlasher*>(aldraLite_.get())})
    drivers_[driver->Board().flashType - 1] = driver;
  // A row without a driver would leave a board that detection skips unseen.
  for (TAldraFlasher* driver : drivers_)
    if (!driver) throw std::logic_error("A board of the board table has no driver");
}

TAldraFlasher* TAldraFlashDetector::DriverOfModel(uint8_t model) const {
  return model >= 1 && model <= kBoardCount ? drivers_[model - 1] : nullptr;
}

// The plain pointers are cleared before their owners free the drivers, so none is left dangling.
TAldraFlashDetector::~TAldraFlashDetector() {
  currentFlasher_ = nullptr;
  drivers_ = {};
  orvikPro_.reset();
  aldraPro_.reset();
  aldraLite_.reset();
}

void TAldraFlashDetector::SetPortAddress(int32_t value) {
  portAddress_ = value;
  for (TAldraFlasher* driver : drivers_) driver->SetPortAddress(value);
}

uint8_t TAldraFlashDetector::Detect() {
  // A bad sync nibble during detection shows no box and aborts nothing.
  TQuietScope quiet(*aldraLite_);
  return boardModel_ != 0 ? DetectFixedModel() : DetectAutomatically();
}

uint8_t TAldraFlashDetector::DetectFixedModel() {
  TAldraFlasher* driver = DriverOfModel(boardModel_);
  if (driver == nullptr) {
    lastFlashID_ = lastReadCode_ = 0;
    currentFlasher_ = drivers_.front();
    return 0;
  }
  currentFlasher_ = driver;
  lastReadCode_ = 0;
  const int32_t code = driver->ReadDeviceCode();
  lastFlashID_ = lastReadCode_ = code;
  return code == driver->ExpectedDeviceCode() ? driver->DetectResult() : 0;
}

uint8_t TAldraFlashDetector::DetectAutomatically() {
  LogLine(kSeparatorLine);
  int32_t code = 0;
  uint8_t result = 0;
  const std::vector<uint8_t> stages = ProbeStages(probeOrder_);
  lastReadCode_ = 0;
  if (stages.empty()) {
    lastFlashID_ = 0;
    currentFlasher_ = drivers_.front();
  } else {
    bool matched = false;
    for (size_t i = 0; i < stages.size(); ++i) {
      TAldraFlasher* driver = DriverOfModel(stages[i]);
      code = driver->ReadDeviceCode();
      lastReadCode_ = code;
      if (DebugSwitchOn()) LogValue("Stage" + std::to_string(i + 1) + " " + LogName(driver->Board()), code);
      if (code == driver->ExpectedDeviceCode()) {
        result = driver->DetectResult();
        lastFlashID_ = code;
        currentFlasher_ = driver;
        matched = true;
        break;
      }
    }
    // Nothing answered: LastFlashID keeps the code of the last successful detection.
    if (!matched) currentFlasher_ = drivers_.front();
  }
  LogValue("LastFlashID", code);
  LogLine(kSeparatorLine);
  return result;
}

void TAldraFlashDetector::LogLine(const std::string& text) {
  TDebugLogState& state = DebugState();
  if (state.on) state.lines.push_back(text);
}

void TAldraFlashDetector::LogValue(const std::string& label, int32_t value) {
  if (!DebugState().on) return;
  LogLine(label + ": 0x" + HexDigits(static_cast<uint32_t>(value), 4));
}

// ---------------------------------------------------------------------------
// The debug log

void DebugLogLine(const std::string& text) {
  TDebugLogState& state = DebugState();
  if (state.on) state.lines.push_back(text);
}

void ReadDebugSwitch(int argc, const char* const* argv) {
  TDebugLogState& state = DebugState();
  // A fresh state also drops earlier lines and clears written, so a later WriteDebugLog may write
  // again.
  state = TDebugLogState{};
  for (int i = 1; i < argc; ++i)
    if (IsDebugSwitch(argv[i])) state.on = true;
}

bool DebugSwitchOn() { return DebugState().on; }

const std::vector<std::string>& DebugLog() { return DebugState().lines; }

std::string DebugLogFileName() { return ProgramDir() + "debug_log.txt"; }

void WriteDebugLog() {
  TDebugLogState& state = DebugState();
  if (!state.on || state.written) return;
  // Set before the write, so a call that throws is not repeated by the next one.
  state.written = true;
  std::string text;
  for (const std::string& line : state.lines) text += line + "\r\n";
  AtomicWriteFile(DebugLogFileName(), text);
}

}  // namespace aldrabm
