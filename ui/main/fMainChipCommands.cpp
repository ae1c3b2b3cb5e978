// The commands that talk to the board, and the timer that keeps looking for it.
#include <optional>
#include <string>
#include <vector>

#include "base/uAbort.h"
#include "base/uFormat.h"
#include "base/uMessages.h"
#include "chip/uPortBackends.h"
#include "chip/uProvenRead.h"
#include "chip/uRescueRecord.h"
#include "ui/dialogs/fErase.h"
#include "ui/dialogs/fProgress.h"
#include "ui/dialogs/uAppGuard.h"
#include "ui/main/fMain.h"

namespace aldrabm {

namespace {

// The frame of every command that reads, writes or verifies the board: no
// probe runs in the middle of a transfer, the progress window is the
// driver's observer while the work runs, and whatever happens the progress
// window goes, the driver reports to the main window again and the timer
// runs again.
class TProgressBracket {
 public:
  TProgressBracket(TfrmMain& window, const std::string& caption, const std::string& status) : window_(window) {
    window_.SuspendAutoDetect();
    try {
      StartTiming();
      flasher_ = &window_.ActiveFlasher();
      IFlashObserver* observer = nullptr;
      ShowProgress(caption, status, &window_, observer);
      flasher_->SetObserver(observer);
    } catch (...) {
      End();
      throw;
    }
  }
  ~TProgressBracket() { End(); }
  TProgressBracket(const TProgressBracket&) = delete;
  TProgressBracket& operator=(const TProgressBracket&) = delete;

  // The work is done: the progress window closes before the notice shows.
  void Succeeded(const std::string& text) {
    HideProgress();
    ShowNotice(text + ElapsedTimeText());
  }

 private:
  void End() noexcept {
    try {
      HideProgress();
    } catch (...) {
      ShowApplicationError(std::current_exception());
    }
    if (flasher_) flasher_->SetObserver(&window_);
    window_.ResumeAutoDetect();
  }

  TfrmMain& window_;
  TAldraFlasher* flasher_ = nullptr;
};

uint32_t NominalSize(const TFlashBank& bank) { return TFlashImage::SizeOfClass(bank.SizeClass()); }

// A bank that lies beyond the board's flash (an image made for a larger
// board) would land on the chip's lower addresses and overwrite other banks:
// refused before anything reaches the board.
void CheckBanksFitFlash(TFlashImage& image, const std::vector<TFlashBank*>& banks, TAldraFlasher& flasher) {
  const uint64_t flashSize = static_cast<uint64_t>(flasher.FlashSize());
  for (TFlashBank* bank : banks) {
    const uint64_t end = static_cast<uint64_t>(image.AddressOfBank(bank->Index())) + NominalSize(*bank);
    if (end > flashSize)
      throw EAldraError(Format("Bank %d lies beyond the flash memory of the %s.", {bank->BankNumber(), flasher.GetChipName()}));
  }
}

// Flash and Verify need banks to work on. With none (an image that a failed
// Open left without banks, or an empty selection) a board without sector
// erase would still be erased whole and the command would report success
// without having written or compared a byte: refused before the board is
// touched.
void CheckBanksToWorkOn(const TFlashImage& image, const std::vector<TFlashBank*>& banks) {
  if (image.BankCount() == 0) throw EAldraError("The image holds no banks.");
  if (banks.empty()) throw EAldraError("No bank selected");
}

}  // namespace

void TfrmMain::actCorvaneReadExecute() {
  if (!QuerySaveImage()) return;
  TMemoryStream s;
  TBoardUse board(FDetector->PortAddress());
  TProgressBracket bracket(*this, "Read Flash Memory", "Reading flash memory...");
  TAldraFlasher& flasher = ActiveFlasher();
  const uint32_t size = static_cast<uint32_t>(flasher.FlashSize());
  // Read twice and proven, as every read whose bytes are kept.
  flasher.CheckDetected();
  ChooseReadFraming(flasher);
  TReadProof proof;
  proof.status = "Reading flash memory...";
  std::vector<uint8_t> bytes;
  ProvenRead(flasher, 0, size, bytes, proof);
  s = TMemoryStream(std::move(bytes));
  s.SetPosition(size);
  // The list must not paint banks that are about to go.
  lvBanksModel->ClearNodes();
  FCopySource = nullptr;
  FImage->Clear();
  try {
    FImage->LoadFromStream(s, 0, size, "<Direct from " + flasher.GetChipName() + ">");
  } catch (...) {
    RunGuarded([this] { RebuildBankList(); });
    throw;
  }
  RebuildBankList();
  // What was read exists in no file yet.
  FImage->Modified = true;
  board.End();
  bracket.Succeeded("Finished reading flash memory in ");
}

void TfrmMain::actBankFlashExecute() {
  CheckBanksToWorkOn(*FImage, SelectedBanks());
  if (!IsAffirmative(MessageDialog("Flash selected banks?", mkConfirmation, mbsYesCancel))) return;
  const std::vector<TFlashBank*> banks = SelectedBanks();
  CheckBanksToWorkOn(*FImage, banks);
  CheckBanksFitFlash(*FImage, banks, ActiveFlasher());
  TBoardUse board(FDetector->PortAddress());
  // A board that erases only the whole chip and still has an unfinished
  // rescue of the command line: the chip erase would take the other banks,
  // whose only copy is the rescue file.
  if (!ActiveFlasher().SupportsSectorErase()) {
    const std::string key = CurrentRescueBoardKey(static_cast<uint16_t>(FDetector->PortAddress()));
    if (const std::optional<TRescueRecord> record = ReadRescueRecord(key))
      throw EAldraError(RescueRecordRefusal(key, *record));
  }
  TProgressBracket bracket(*this, "Write Flash Memory", "Writing flash memory...");
  TAldraFlasher& flasher = ActiveFlasher();
  int64_t total = 0;
  for (TFlashBank* bank : banks) total += NominalSize(*bank);
  // Every byte counts once for erasing and once for programming.
  flasher.Observer().SetMax(static_cast<int32_t>(2 * total));
  if (!flasher.SupportsSectorErase()) flasher.EraseRange(0, static_cast<uint32_t>(flasher.FlashSize()));
  for (TFlashBank* bank : banks)
    flasher.ProgramBlock(bank->Data.Memory(), bank->Data.Size(), FImage->AddressOfBank(bank->Index()),
                         NominalSize(*bank));
  board.End();
  bracket.Succeeded("Successfully flashed memory in ");
}

void TfrmMain::actCorvaneFlashExecute() {
  SelectAllNodes();
  actBankFlashExecute();
}

void TfrmMain::actBankVerifyExecute() {
  CheckBanksToWorkOn(*FImage, SelectedBanks());
  TBoardUse board(FDetector->PortAddress());
  // A board that does not answer is reported by the driver before any window opens.
  ActiveFlasher().CheckDetected();
  const std::vector<TFlashBank*> banks = SelectedBanks();
  CheckBanksFitFlash(*FImage, banks, ActiveFlasher());
  TProgressBracket bracket(*this, "Verify Flash Memory", "Verifying flash memory...");
  TAldraFlasher& flasher = ActiveFlasher();
  int64_t total = 0;
  for (TFlashBank* bank : banks) total += NominalSize(*bank);
  ChooseReadFraming(flasher);
  flasher.Observer().SetMax(static_cast<int32_t>(total));
  for (TFlashBank* bank : banks)
    flasher.VerifyBlock(bank->Data.Memory(), bank->Data.Size(), FImage->AddressOfBank(bank->Index()),
                        NominalSize(*bank));
  board.End();
  bracket.Succeeded("Successfully verified flash memory in ");
}

void TfrmMain::actCorvaneVerifyExecute() {
  SelectAllNodes();
  actBankVerifyExecute();
}

void TfrmMain::actCorvaneEraseExecute() {
  SuspendAutoDetect();
  // Whatever way the dialog ends, the driver reports to the status line again
  // and the timer runs again.
  struct TEnd {
    TfrmMain& window;
    ~TEnd() {
      if (window.FDetector && window.FDetector->CurrentFlasher())
        window.FDetector->CurrentFlasher()->SetObserver(&window);
      window.ResumeAutoDetect();
    }
  } end{*this};
  TfrmErase form(this, [this]() -> TAldraFlasher& { return ActiveFlasher(); }, this);
  form.exec();
}

void TfrmMain::actCorvaneInfoExecute() {
  const TResumeAutoDetectAtEnd resume(*this);
  TBoardUse board(FDetector->PortAddress());
  // A detection asked for: whatever was proven of the board before is proven again.
  ForgetFramingProof();
  const bool detected = DetectBoard();
  board.End();
  // The code the board answered, not the one the Aldra boards are known by:
  // an Orvik Pro answers differently.
  if (detected)
    ShowNotice(ActiveFlasher().GetChipName() + Format(" Detected :: Device Code = %0.4x", {FDetector->LastFlashID()}));
  else
    ShowNoticeFmt("Attempt to detect Aldra failed.\r\nReturn value retrieved: 0x%0.4x", {FDetector->LastFlashID()});
}

void TfrmMain::tmrAutoDetectTimer() {
  SuspendAutoDetect();
  TBoardUse board(FDetector->PortAddress(), TBoardUse::TIfBusy::Skip);
  if (!board.Held()) {
    // Another program drives the board: no probe now, the next tick tries again.
    if (lblStatus->text() != QString::fromStdString(board.BusyText())) SetStatus(board.BusyText());
    ResumeAutoDetect();
    return;
  }
  try {
    DetectBoard();
    const std::string text = DetectionStatusText();
    board.End();  // the probe is done: the board is free while the window is updated
    if (lblStatus->text() != QString::fromStdString(text)) SetStatus(text);
    const bool pro = ProDetected();
    if (imgPro->isHidden() == pro) imgPro->setVisible(pro);
  } catch (const ESilentAbort&) {
    board.End();  // the question may stay open for long
    // The driver has shown its message already.
    if (IsAffirmative(
            MessageDialog("Continue attempting to autodetect the presence of an Aldra?", mkConfirmation, mbsYesNo)))
      ResumeAutoDetect();
    return;
  }
  // Any other error leaves the timer stopped until a command resumes it.
  ResumeAutoDetect();
}

}  // namespace aldrabm
