// SPDX-License-Identifier: GPL-3.0-or-later
// Detection as the window sees it: the board found last, whether the chip
// commands may use it, and what the status line says of it. The timer that
// keeps probing lives with the chip commands.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/uAbort.h"
#include "base/uFormat.h"
#include "chip/uFramingProof.h"
#include "ui/main/fMain.h"

namespace aldrabm {

TAldraFlasher& TfrmMain::ActiveFlasher() {
  TAldraFlasher* flasher = FDetector ? FDetector->CurrentFlasher() : nullptr;
  if (FImage) FImage->Flasher = flasher;
  if (!flasher) throw EAldraError("No flasher");
  return *flasher;
}

bool TfrmMain::ProDetected() noexcept {
  if (!FDetector) return false;
  if (FImage) FImage->Flasher = FDetector->CurrentFlasher();
  return boardAnswers_ && FDetector->ProDetected();
}

namespace {

// For one detection, the drivers that report to nobody report to the window
// through a probe observer: a chip still busy from a stopped run is waited
// for, and the status line says so. Each gets its own observer back after.
class TProbeScope {
 public:
  TProbeScope(TAldraFlashDetector& detector, IFlashObserver& window) {
    for (TAldraFlasher* d : detector.Drivers()) {
      if (d->AssignedObserver()) continue;
      probes_.push_back({d, std::make_unique<TProbeObserver>(window, *d, false)});
      d->SetObserver(probes_.back().observer.get());
    }
  }
  ~TProbeScope() {
    for (TProbe& p : probes_)
      if (p.driver->AssignedObserver() == p.observer.get()) p.driver->SetObserver(nullptr);
  }
  TProbeScope(const TProbeScope&) = delete;
  TProbeScope& operator=(const TProbeScope&) = delete;

 private:
  struct TProbe {
    TAldraFlasher* driver;
    std::unique_ptr<TProbeObserver> observer;
  };
  std::vector<TProbe> probes_;
};

}  // namespace

bool TfrmMain::DetectBoard() {
  boardAnswers_ = false;
  uint8_t result = 0;
  {
    const TProbeScope probe(*FDetector, *this);
    result = FDetector->Detect();
  }
  if (result != 2 && result != 3) {
    ForgetFramingProof();
    return false;
  }
  boardAnswers_ = true;
  FImage->Flasher = FDetector->CurrentFlasher();
  if (FDetector->CurrentFlasher() != framingBoard_ || FDetector->PortAddress() != framingPort_) ForgetFramingProof();
  return true;
}

void TfrmMain::ForgetFramingProof() {
  if (framingBoard_) framingBoard_->SetFraming(TFraming::Described);
  framingBoard_ = nullptr;
  provenFraming_ = TFraming::Described;
  FramingNote.clear();
}

void TfrmMain::ChooseReadFraming(TAldraFlasher& flasher) {
  const TFramingChoice choice = FramingChoiceSetting();
  if (choice != TFramingChoice::Auto) {
    ForgetFramingProof();  // a forced framing is no proof, nor a reason to note
    DecideFraming(flasher, choice, 0, 0);
    return;
  }
  if (&flasher == framingBoard_ && FDetector->PortAddress() == framingPort_) {
    flasher.SetFraming(provenFraming_);
    return;
  }
  ForgetFramingProof();
  const TFramingDecision decision =
      DecideFraming(flasher, choice, 0, static_cast<uint32_t>(flasher.FlashSize()));
  framingBoard_ = &flasher;
  framingPort_ = FDetector->PortAddress();
  provenFraming_ = decision.framing;
  if (!decision.reason.empty()) FramingNote = decision.reason + ": the window reads it in the described framing.";
}

std::string TfrmMain::DetectionStatusText() {
  std::string text;
  const std::string port = HexDigits(static_cast<uint32_t>(FDetector->PortAddress()), 3);
  if (!boardAnswers_) {
    // A board that answers with a code of another model is there: the user
    // picked the wrong model, and the code says which board it is. Only when
    // the lines float (every bit high) or nothing was read does the status
    // send the user to the cable.
    const int32_t code = FDetector->LastReadCode();
    if (code != 0 && code != 0xFFFF)
      text = Format("Corvane chip not detected; Code: 0x%0.4x", {code});
    else
      text = "Corvane chip not detected: no board answers at port " + port + ".";
  } else if (!ProDetected()) {
    // The window keeps its chip commands closed for this board; the user
    // learns why and where to turn.
    text = ActiveFlasher().GetChipName() +
           " Detected. The chip commands here stay closed for it: aldrabm-cli reads, writes and verifies it.";
  } else {
    text = ActiveFlasher().GetChipName() + " Detected";
  }
  const std::string notes = StatusNotes();
  return notes.empty() ? text : notes + " " + text;
}

std::string TfrmMain::StatusNotes() const {
  std::string notes = PortWarning;
  if (!FramingNote.empty()) notes += (notes.empty() ? "" : " ") + FramingNote;
  if (!ForeignFileNote.empty() && FImage && FImage.get() == foreignImage_ && !FImage->Modified)
    notes += (notes.empty() ? "" : " ") + ForeignFileNote;
  return notes;
}

void TfrmMain::SuspendAutoDetect() { tmrAutoDetect->stop(); }
void TfrmMain::ResumeAutoDetect() { tmrAutoDetect->start(); }

}  // namespace aldrabm
