#include "chip/uDetectAldra.h"

#include <cctype>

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

TDebugLogState& DebugState() {
  static TDebugLogState state;
  return state;
}

bool IsDebugSwitch(const char* arg) {
  if (arg == nullptr || (arg[0] != '-' && arg[0] != '/')) return false;
  static const char kName[] = "debug";
  for (int i = 0; kName[i] != '\0'; ++i)
    if (std::tolower(static_cast<unsigned char>(arg[i + 1])) != kName[i]) return false;
  return arg[sizeof kName] == '\0';
}

// Gives the Aldra Lite driver back its Quiet when a detection ends, however it ends.
class TQuietScope {
 public:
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

}  // namespace

// ---------------------------------------------------------------------------
// TAldraFlashDetector

TAldraFlashDetector::TAldraFlashDetector()
    : orvikPro_(std::make_unique<TOrvikProFlasher>()),
      aldraPro_(std::make_unique<TAldraProFlasher>()),
      aldraLite_(std::make_unique<TAldraLiteFlasher>()) {}

TAldraFlashDetector::~TAldraFlashDetector() {
  currentFlasher_ = nullptr;
  orvikPro_.reset();
  aldraPro_.reset();
  aldraLite_.reset();
}

void TAldraFlashDetector::SetPortAddress(int32_t value) {
  portAddress_ = value;
  orvikPro_->SetPortAddress(value);
  aldraPro_->SetPortAddress(value);
  aldraLite_->SetPortAddress(value);
}

uint8_t TAldraFlashDetector::Detect() {
  // A bad sync nibble during detection shows no box and aborts nothing.
  TQuietScope quiet(*aldraLite_);
  return boardModel_ != 0 ? DetectFixedModel() : DetectAutomatically();
}

uint8_t TAldraFlashDetector::DetectFixedModel() {
  TAldraFlasher* driver = boardModel_ == 1   ? static_cast<TAldraFlasher*>(orvikPro_.get())
                          : boardModel_ == 2 ? static_cast<TAldraFlasher*>(aldraPro_.get())
                          : boardModel_ == 3 ? static_cast<TAldraFlasher*>(aldraLite_.get())
                                             : nullptr;
  if (driver == nullptr) {
    lastFlashID_ = 0;
    currentFlasher_ = orvikPro_.get();
    return 0;
  }
  currentFlasher_ = driver;
  const int32_t code = driver->ReadDeviceCode();
  lastFlashID_ = code;
  return code == driver->ExpectedDeviceCode() ? driver->DetectResult() : 0;
}

uint8_t TAldraFlashDetector::DetectAutomatically() {
  struct TStage {
    TAldraFlasher* driver;
    const char* label;
  };
  const TStage byOrder[3][3] = {
      {{orvikPro_.get(), "Stage1 OrvikPro"}, {aldraPro_.get(), "Stage2 AldraPro"}, {aldraLite_.get(), "Stage3 AldraLite"}},
      {{aldraPro_.get(), "Stage1 AldraPro"}, {orvikPro_.get(), "Stage2 OrvikPro"}, {aldraLite_.get(), "Stage3 AldraLite"}},
      {{aldraLite_.get(), "Stage1 AldraLite"}, {orvikPro_.get(), "Stage2 OrvikPro"}, {aldraPro_.get(), "Stage3 AldraPro"}},
  };

  LogLine(kSeparatorLine);
  int32_t code = 0;
  uint8_t result = 0;
  if (probeOrder_ < 1 || probeOrder_ > 3) {
    lastFlashID_ = 0;
    currentFlasher_ = orvikPro_.get();
  } else {
    bool matched = false;
    for (const TStage& stage : byOrder[probeOrder_ - 1]) {
      code = stage.driver->ReadDeviceCode();
      LogValue(stage.label, code);
      if (code == stage.driver->ExpectedDeviceCode()) {
        result = stage.driver->DetectResult();
        lastFlashID_ = code;
        currentFlasher_ = stage.driver;
        matched = true;
        break;
      }
    }
    // Nothing answered: LastFlashID keeps the code of the last successful detection.
    if (!matched) currentFlasher_ = orvikPro_.get();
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
  state.written = true;
  std::string text;
  for (const std::string& line : state.lines) text += line + "\r\n";
  AtomicWriteFile(DebugLogFileName(), text);
}

}  // namespace aldrabm
