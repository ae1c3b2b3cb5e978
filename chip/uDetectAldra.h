// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Board detection: the detector owns one driver per board model and finds out
// which board is on the parallel port by asking drivers for the chip's device
// code, either in a configurable order (automatic) or only the driver of the
// model the user fixed. It remembers the driver that matched and the code it
// read, and hands the port address to the drivers.
//
// The same unit keeps the optional debug log of automatic detections: turned
// on by the command-line switch "debug" (after "-" or "/", any letter case),
// written to "debug_log.txt" in the program folder once, when the program ends.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chip/uAldraLite.h"
#include "chip/uAldraPro.h"
#include "chip/uFlasher.h"
#include "chip/uOrvikPro.h"

namespace aldrabm {

// Device code of both Aldra boards.
constexpr int32_t kAldraDeviceCode = BoardRow(TBoardKind::AldraPro).deviceCode;
static_assert(BoardRow(TBoardKind::AldraLite).deviceCode == kAldraDeviceCode);

// The board models automatic detection tries, in this order, for a probe
// order: the board whose model is the order first, then the others in the
// board table's order (1: Orvik Pro, Aldra Pro, Aldra Lite; 2: Aldra Pro,
// Orvik Pro, Aldra Lite; 3: Aldra Lite, Orvik Pro, Aldra Pro). None for an
// order that names no board.
std::vector<uint8_t> ProbeStages(uint8_t order);

class TAldraFlashDetector {
 public:
  // Creates one driver per row of the board table: Orvik Pro, Aldra Pro, Aldra Lite.
  TAldraFlashDetector();
  ~TAldraFlashDetector();
  TAldraFlashDetector(const TAldraFlashDetector&) = delete;
  TAldraFlashDetector& operator=(const TAldraFlashDetector&) = delete;

  TOrvikProFlasher& OrvikPro() { return *orvikPro_; }
  TAldraProFlasher& AldraPro() { return *aldraPro_; }
  TAldraLiteFlasher& AldraLite() { return *aldraLite_; }
  // Every driver, in the board table's order.
  const std::array<TAldraFlasher*, kBoardCount>& Drivers() const { return drivers_; }
  // The driver of a board model (FlashType); nullptr for 0 (automatic) and
  // every number no board has.
  TAldraFlasher* DriverOfModel(uint8_t model) const;

  // One detection. 0 when no driver matched, else the matching driver's
  // DetectResult (2 for the Pro framing, 3 for the LPC framing). The Aldra
  // Lite is Quiet for the duration, and gets its earlier Quiet back whatever
  // happens, an exception included.
  uint8_t Detect();

  // True exactly when LastFlashID is 0x01D5, the code of both Aldra boards.
  bool ProDetected() const { return lastFlashID_ == kAldraDeviceCode; }

  // Sets PortAddress here and on every driver.
  void SetPortAddress(int32_t value);
  int32_t PortAddress() const { return portAddress_; }

  // Which driver automatic detection tries first, by board model (1 Orvik
  // Pro, 2 Aldra Pro, 3 Aldra Lite; ProbeStages), any other value none.
  uint8_t ProbeOrder() const { return probeOrder_; }
  void SetProbeOrder(uint8_t value) { probeOrder_ = value; }

  // The model the user fixed: 0 automatic, 1 Orvik Pro, 2 Aldra Pro, 3 Aldra Lite.
  uint8_t BoardModel() const { return boardModel_; }
  void SetBoardModel(uint8_t value) { boardModel_ = value; }

  // The device code recorded by detection: a fixed-model detection always
  // records the code it read; an automatic one only when a stage matched (0
  // when the probe order names no stage). 0 at construction.
  int32_t LastFlashID() const { return lastFlashID_; }
  // The code the last detection read itself, matched or not: its last
  // stage's (the matching one's), 0 when it read none. What a board answers
  // now, where LastFlashID may still be an earlier board's.
  int32_t LastReadCode() const { return lastReadCode_; }

  // The driver chosen by the last detection (the Orvik Pro when nothing
  // matched); nullptr until the first detection. Not owned by the caller.
  TAldraFlasher* CurrentFlasher() const { return currentFlasher_; }

  // Append to the debug log when the debug switch is on; otherwise nothing.
  void LogLine(const std::string& text);
  // Label + ": 0x" + value as at least four upper-case hexadecimal digits.
  void LogValue(const std::string& label, int32_t value);

 private:
  uint8_t DetectFixedModel();
  uint8_t DetectAutomatically();

  std::unique_ptr<TOrvikProFlasher> orvikPro_;
  std::unique_ptr<TAldraProFlasher> aldraPro_;
  std::unique_ptr<TAldraLiteFlasher> aldraLite_;
  std::array<TAldraFlasher*, kBoardCount> drivers_{};
  int32_t lastFlashID_ = 0;
  int32_t lastReadCode_ = 0;
  uint8_t probeOrder_ = 0;
  TAldraFlasher* currentFlasher_ = nullptr;
  int32_t portAddress_ = 0;
  uint8_t boardModel_ = 0;
};

// The debug log of the program run.
//
// Looks for the switch "debug" after "-" or "/" (any letter case) among the
// arguments after the program name, turns the log on or off accordingly and
// starts it empty. The programs call it once at start, before the detector
// exists.
void ReadDebugSwitch(int argc, const char* const* argv);
bool DebugSwitchOn();
// Appends one line to the log while the switch is on; otherwise nothing. For
// what the user is told in other words (a library's own error text).
void DebugLogLine(const std::string& text);
// The lines logged so far; empty while the switch is off.
const std::vector<std::string>& DebugLog();
// The file the log goes to: "debug_log.txt" in the program folder.
std::string DebugLogFileName();
// The programs call this once as they end: with the switch on, replaces
// "debug_log.txt" (atomically) with the log, every line ended by CR LF; with
// the switch off it writes nothing. Only the first call writes. EFileError
// when the file cannot be written.
void WriteDebugLog();

}  // namespace aldrabm
