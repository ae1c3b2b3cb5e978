// Detection as the window sees it: the board found last, whether the chip
// commands may use it, and what the status line says of it. The timer that
// keeps probing lives with the chip commands.
#include <cstdint>
#include <string>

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

bool TfrmMain::DetectBoard() {
  boardAnswers_ = false;
  const uint8_t result = FDetector->Detect();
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
