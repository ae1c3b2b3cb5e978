// SPDX-License-Identifier: GPL-3.0-or-later
// The commands that talk to the board, and the timer that keeps looking for it.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "base/uDataDir.h"
#include "base/uFormat.h"
#include "base/uMessages.h"
#include "base/uProgramDir.h"
#include "bios_id/uMD5.h"
#include "chip/uPortBackends.h"
#include "chip/uProvenRead.h"
#include "chip/uRescueRecord.h"
#include "chip/uSmartWrite.h"
#include "jobs/uBoardJobs.h"
#include "jobs/uDiff.h"
#include "jobs/uPlacement.h"
#include "jobs/uRestore.h"
#include "ui/dialogs/fErase.h"
#include "ui/dialogs/fProgress.h"
#include "ui/dialogs/uAppGuard.h"
#include "ui/main/fMain.h"
#include "ui/main/uDesktopJobHost.h"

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
  void Succeeded(const std::string& text, const std::string& after = "") {
    HideProgress();
    ShowNotice(text + ElapsedTimeText() + RealPortTimeText() + after);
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

// A board that erases only the whole chip and still has an unfinished
// rescue of the command line: the chip erase would take the other banks,
// whose only copy is the rescue file.
void CheckNoRescuePending(TfrmMain& window, TAldraFlasher& flasher) {
  if (flasher.SupportsSectorErase()) return;
  const std::string key = CurrentRescueBoardKey(static_cast<uint16_t>(window.FDetector->PortAddress()));
  if (const std::optional<TRescueRecord> record = ReadRescueRecord(key))
    throw EAldraError(RescueRecordRefusal(key, *record));
}

// Whether this write keeps what it replaces; when it does, the folder is made
// and checked before the board is read: backups kept where another user
// could swap them or link the index elsewhere would be worse than none.
bool PrepareBackups() {
  const bool keep = BackupsEnabled();
  if (keep) RequireDataFolder("backups/");
  return keep;
}

// What a write of the banks replaces, in pieces each restore writes back
// where it came from: each run of adjacent banks, or the whole flash where
// the banks cover it. Address order.
std::vector<TFlashRange> PiecesOfBanks(const std::vector<TFlashBank*>& banks, uint32_t flashSize) {
  std::vector<int> covered;  // 256 KB bank numbers
  for (TFlashBank* bank : banks)
    for (int k = 0; k < TFlashImage::SlotsOfClass(bank->SizeClass()); ++k) covered.push_back(bank->BankNumber() + k);
  return RangesOfBanks(covered, flashSize);
}

// What a write of the banks names as its file: the one file they all came
// from, or "<image>".
std::string SourceOf(const std::vector<TFlashBank*>& banks) {
  for (TFlashBank* bank : banks)
    if (bank->FileName != banks.front()->FileName) return "<image>";
  return banks.front()->FileName.empty() ? "<image>" : banks.front()->FileName;
}

TSmartWriteCounts& operator+=(TSmartWriteCounts& total, const TSmartWriteCounts& c) {
  total.units += c.units;
  total.unitsErased += c.unitsErased;
  total.programmed += c.programmed;
  total.provenBlank += c.provenBlank;
  total.unchanged += c.unchanged;
  total.framingProvenByWrite = total.framingProvenByWrite || c.framingProvenByWrite;
  return total;
}

// One placement written by the rules every write keeps: what the range held
// is kept first (when keepBackup), the write is recorded, only what differs
// is erased and programmed (each byte read back, every erased byte read
// blank), and the write is finished (its record ended, its backups
// marked written). Inside the caller's progress bracket.
TWriteOutcome WriteByTheRules(TDesktopJobHost& host, TAldraFlasher& flasher, TPlacement& placement,
                              bool keepBackup, const std::string& command, const std::string& source) {
  TWriteSettings settings;
  settings.keepBackup = keepBackup;
  // The window keeps no rescue file: a bank of a board that erases only its
  // whole chip is spliced into the flash as read, proven, in memory.
  settings.rescueFile.clear();
  TBackupKeeper keeper(host);
  TWriteRecorder recorder(host);
  // The smart write reads every byte back after its last change: a verify
  // pass after it would read nothing new.
  TWriteOutcome outcome = WritePlaced(host, flasher, placement, settings, keeper, recorder, command, source);
  FinishWrite(host, flasher, outcome, keeper, recorder);
  return outcome;
}

// What a verify that stopped at its first difference found in all: "5 bytes
// differ in 2 ranges in bank 3; ...".
std::string MismatchNote(const uint8_t* expected, const std::vector<uint8_t>& read, uint32_t address, int bank) {
  const std::vector<TDiffRange> ranges = DiffRanges(expected, read.data(), static_cast<uint32_t>(read.size()), address);
  const uint64_t n = DifferingBytes(ranges);
  return FormatThousands(static_cast<long long>(n)) + (n == 1 ? " byte differs in " : " bytes differ in ") +
         std::to_string(ranges.size()) + (ranges.size() == 1 ? " range" : " ranges") + " in bank " +
         std::to_string(bank) + "; Compare with board shows them.";
}

// What a Flash works with.
struct TFlashJob {
  TDesktopJobHost& host;
  TAldraFlasher& flasher;
  TFlashImage& image;
  const std::vector<TFlashBank*>& banks;
  std::vector<TFlashRange> pieces;  // PiecesOfBanks
  std::string source;
  bool keepBackup;
};

// Flash with the skip box: a smart write of each piece, by the rules of every
// write. Returns what they did together.
TSmartWriteCounts FlashSkippingWhatIsRight(TFlashJob& job) {
  TSmartWriteCounts total;
  for (const TFlashRange& piece : job.pieces) {
    TPlacement placement;
    placement.address = piece.first;
    placement.bytes.resize(piece.second);
    for (TFlashBank* bank : job.banks) {
      const uint32_t at = job.image.AddressOfBank(bank->Index());
      if (at < piece.first || at >= piece.first + piece.second) continue;
      std::copy_n(bank->Data.Memory(), NominalSize(*bank), placement.bytes.begin() + (at - piece.first));
    }
    const TWriteOutcome outcome = WriteByTheRules(job.host, job.flasher, placement, job.keepBackup, "write", job.source);
    total += outcome.counts;
    if (outcome.changed) job.host.BoardChanged();
  }
  return total;
}

// The described sequence of Flash, after what it replaces was kept as a
// phase of its own: the banks, or the whole flash where the erase takes
// everything. The write is recorded from the first byte kept to the last.
void FlashDescribed(TFlashJob& job) {
  TAldraFlasher& flasher = job.flasher;
  const auto flashSize = static_cast<uint32_t>(flasher.FlashSize());
  TBackupKeeper keeper(job.host);
  const std::vector<TFlashRange> replaced = flasher.SupportsSectorErase() ? job.pieces : RangesOfBanks({}, flashSize);
  if (job.keepBackup) {
    flasher.CheckDetected();
    const TFraming framing = flasher.Framing();
    TReadProof proof;
    proof.status = "Reading flash memory...";
    keeper.KeepRanges(flasher, replaced, "write", job.source, proof);
    // The described sequence runs as it always ran, in its own framing.
    flasher.SetFraming(framing);
    flasher.Observer().SetPosition(0);
    flasher.Observer().SetStatus("Writing flash memory...");
  }
  // One record per piece, each naming the backup of its own range: the
  // notice of a stopped Flash offers to restore each.
  TWriteRecords records(job.host);
  records.Begin(flasher, replaced, "write", job.source, keeper, job.keepBackup);
  int64_t total = 0;
  for (TFlashBank* bank : job.banks) total += NominalSize(*bank);
  // Every byte counts once for erasing and once for programming.
  flasher.Observer().SetMax(static_cast<int32_t>(2 * total));
  job.host.SetChangingBoard(true);
  if (!flasher.SupportsSectorErase()) flasher.EraseRange(0, flashSize);
  for (TFlashBank* bank : job.banks)
    flasher.ProgramBlock(bank->Data.Memory(), bank->Data.Size(), job.image.AddressOfBank(bank->Index()),
                         NominalSize(*bank));
  job.host.SetChangingBoard(false);
  records.End();
  keeper.MarkWritten();
}

// What a Read or a Verify that did not finish says in the status line; the
// debug log keeps it when a termination signal stopped it.
void SayReadStopped(TfrmMain& window, const std::string& text) {
  window.ShowJobNote(text);
  if (ProgressStoppedForSignal()) window.SignalStopText = text;
}

// Whether the failure being handled is the difference a verify found (its
// error box and the status line's count tell it).
bool FoundADifference() {
  try {
    throw;
  } catch (const ESilentAbort& abort) {
    return abort.Kind() == fkVerify;
  } catch (...) {
    return false;
  }
}

std::string BytesAt(size_t count, uint32_t address) {
  return Format("%s bytes at 0x%0.6x", {FormatThousands(static_cast<long long>(count)), address});
}

}  // namespace

void TfrmMain::actCorvaneReadExecute() {
  if (!QuerySaveImage()) return;
  JobNote.clear();  // it spoke of the command before
  TMemoryStream s;
  TBoardUse board(FDetector->PortAddress());
  TProgressBracket bracket(*this, "Read Flash Memory", "Reading flash memory...");
  TAldraFlasher& flasher = ActiveFlasher();
  const uint32_t size = static_cast<uint32_t>(flasher.FlashSize());
  std::vector<uint8_t> bytes;
  try {
    // Read twice and proven, as every read whose bytes are kept.
    flasher.CheckDetected();
    ChooseReadFraming(flasher);
    TReadProof proof;
    proof.status = "Reading flash memory...";
    // One value throughout is asked about below; a stuck line the bit check
    // finds still fails the read.
    proof.acceptUniform = true;
    ProvenRead(flasher, 0, size, bytes, proof);
  } catch (...) {
    // Nothing read reaches the image before the whole flash is proven.
    SayReadStopped(*this, "Read stopped: the image was not changed.");
    throw;
  }
  // A flash of one value other than 0xFF throughout is what a stuck data
  // line reads as, and also what a chip that holds it gives: the user, who
  // knows which, decides.
  if (bytes.size() >= kLineCheckMinimum && bytes.front() != 0xFF &&
      std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == bytes.front(); })) {
    HideProgress();
    if (!IsAffirmative(MessageDialog(Format("Every byte of the flash read as 0x%0.2x. Keep what was read as the image?",
                                            {bytes.front()}),
                                     mkConfirmation, mbsYesNo))) {
      board.End();
      SayReadStopped(*this, "Read not kept: the image was not changed.");
      return;
    }
  }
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
  CheckNoRescuePending(*this, ActiveFlasher());
  TDesktopJobHost host(*this);
  const bool keepBackup = PrepareBackups();
  host.Run(board, [&] {
    TProgressBracket bracket(*this, "Write Flash Memory", "Writing flash memory...");
    TAldraFlasher& flasher = ActiveFlasher();
    const auto flashSize = static_cast<uint32_t>(flasher.FlashSize());
    TFlashJob job{host, flasher, *FImage, banks, PiecesOfBanks(banks, flashSize), SourceOf(banks), keepBackup};
    if (chkSkipUnchanged->isChecked()) {
      // A bank shorter than its nominal size is refused by ProgramBlock in the
      // described sequence, as it always was.
      const bool whole = std::all_of(banks.begin(), banks.end(),
                                     [](TFlashBank* b) { return b->Data.Size() >= NominalSize(*b); });
      // On a board that erases only its whole chip the smart write takes the
      // whole flash; anything less would need the other banks' only copy in
      // memory across the chip erase.
      const bool placeable = flasher.SupportsSectorErase() || (job.pieces.size() == 1 && job.pieces[0].first == 0 &&
                                                               job.pieces[0].second == flashSize);
      if (whole && placeable) {
        const TSmartWriteCounts counts = FlashSkippingWhatIsRight(job);
        board.End();
        bracket.Succeeded("Successfully flashed memory in ", " (" + SmartWriteSummary(flasher, counts) + ")");
        return;
      }
      if (!placeable)
        host.Note("The " + flasher.GetChipName() +
                  " erases only its whole chip, so only a flash of the whole image skips what it already holds: "
                  "these banks were erased and programmed whole.");
    }
    FlashDescribed(job);
    board.End();
    bracket.Succeeded("Successfully flashed memory in ");
  });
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
  TDesktopJobHost host(*this);
  TProgressBracket bracket(*this, "Verify Flash Memory", "Verifying flash memory...");
  TAldraFlasher& flasher = ActiveFlasher();
  int64_t total = 0;
  for (TFlashBank* bank : banks) total += NominalSize(*bank);
  const TFlashBank* at = nullptr;  // the bank being compared
  try {
    ChooseReadFraming(flasher);
    flasher.Observer().SetMax(static_cast<int32_t>(total));
    for (TFlashBank* bank : banks) {
      at = bank;
      flasher.VerifyBlock(bank->Data.Memory(), bank->Data.Size(), FImage->AddressOfBank(bank->Index()),
                          NominalSize(*bank));
    }
  } catch (...) {
    if (FoundADifference()) {
      // The error box named the first difference; the status line tells
      // whether it was the only one.
      const std::vector<uint8_t>& read = flasher.LastVerifyMismatch();
      if (at && !read.empty())
        host.Note(MismatchNote(at->Data.Memory(), read, flasher.LastVerifyAddress(), at->BankNumber()));
    } else {
      host.Note("Verify stopped.");
      if (ProgressStoppedForSignal()) SignalStopText = "Verify stopped.";
    }
    throw;
  }
  board.End();
  bracket.Succeeded("Successfully verified flash memory in ");
}

void TfrmMain::actCorvaneVerifyExecute() {
  SelectAllNodes();
  actBankVerifyExecute();
}

void TfrmMain::actCorvaneEraseExecute() {
  // Its notes reach the status line once the dialog has gone.
  TDesktopJobHost host(*this);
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
  form.SetJobHost(&host);
  host.SetWorkName("erase");
  // Each Erase of the dialog is a try of its own: a stop tells what that
  // one left, and which of its backups holds what the board had.
  form.SetEraseRunner([&host](const std::function<void()>& erase) {
    host.BeginAttempt();
    try {
      erase();
    } catch (...) {
      host.Stopped();
    }
  });
  form.exec();
}

void TfrmMain::actCorvaneInfoExecute() {
  const TResumeAutoDetectAtEnd resume(*this);
  JobNote.clear();  // it spoke of the command before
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
    // What the board answered now: LastFlashID keeps an earlier board's code
    // when nothing answers (a board gone, a chip left busy).
    ShowNoticeFmt("Attempt to detect Aldra failed.\r\nReturn value retrieved: 0x%0.4x", {FDetector->LastReadCode()});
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
    const std::string text = JobNote.empty() ? DetectionStatusText() : JobNote + " " + DetectionStatusText();
    board.End();  // the probe is done: the board is free while the window is updated
    if (lblStatus->text() != QString::fromStdString(text)) SetStatus(text);
    const bool pro = ProDetected();
    if (imgPro->isHidden() == pro) imgPro->setVisible(pro);
    if (pro) TellUnfinishedWrites();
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

// ---------------------------------------------------------------- kept files and compares

namespace {

// The end every write of a kept file shares: by the rules of every write,
// inside the progress bracket, with its notice.
void WriteInTheBracket(TfrmMain& window, TBoardUse& board, TAldraFlasher& flasher, TPlacement& placement,
                       const std::string& command, const std::string& source, const std::string& done,
                       bool withSummary) {
  const size_t count = placement.bytes.size();
  const uint32_t address = placement.address;
  TDesktopJobHost host(window);
  const bool keepBackup = PrepareBackups();
  host.Run(board, [&] {
    TProgressBracket bracket(window, "Write Flash Memory", "Writing flash memory...");
    flasher.CheckDetected();
    const TWriteOutcome outcome = WriteByTheRules(host, flasher, placement, keepBackup, command, source);
    board.End();
    std::string tail = ": " + BytesAt(count, address);
    if (withSummary) tail += " (" + SmartWriteSummary(flasher, outcome.counts) + ")";
    bracket.Succeeded(done, tail);
  });
}

}  // namespace

void TfrmMain::WriteBackRescue(const TRescueRecord& record) {
  std::vector<uint8_t> bytes = ReadWholeFile(record.file);
  // Only what the record says was saved goes back: anything else under that
  // name would be flashed whole, every bank of it.
  if (!record.md5.empty() && Md5Hex(bytes.data(), bytes.size()) != record.md5)
    throw EAldraError("The rescue file " + record.file +
                      " is not what was saved there before the chip erase (its MD5 digest differs); it is not written.");
  TBoardUse board(FDetector->PortAddress());
  TAldraFlasher& flasher = ActiveFlasher();
  // The whole flash goes back whole: no bank of it is spliced from the board,
  // so the rescue that stands does not refuse it, and its success clears it.
  TPlacement placement = PlaceWholeFlash(record.file, std::move(bytes), flasher);
  WriteInTheBracket(*this, board, flasher, placement, "write", record.file,
                    "Successfully wrote back " + ExtractFileName(record.file) + " in ", false);
}

void TfrmMain::RestoreBackup(const TBackupEntry& entry) {
  const std::string dir = BackupDir();
  std::vector<uint8_t> bytes = ReadBackupForRestore(dir, entry);
  TBoardUse board(FDetector->PortAddress());
  TAldraFlasher& flasher = ActiveFlasher();
  CheckBackupFitsBoard(entry, flasher, false);
  TPlacement placement;
  PlaceBackup(entry, std::move(bytes), flasher, placement);
  CheckNoRescuePending(*this, flasher);
  WriteInTheBracket(*this, board, flasher, placement, "restore", dir + entry.file,
                    "Successfully restored " + entry.file + " in ", false);
}

void TfrmMain::OpenBackupAsImage(const TBackupEntry& entry) {
  if (!QuerySaveImage()) return;
  std::vector<uint8_t> bytes = ReadBackupForRestore(BackupDir(), entry);
  if (entry.first % kSlotSize != 0)
    throw EAldraError(Format("The backup %s starts at 0x%0.6x, where no bank starts.", {entry.file, entry.first}));
  auto image = std::make_unique<TFlashImage>();
  image->Flasher = FDetector ? FDetector->CurrentFlasher() : nullptr;
  if (static_cast<uint64_t>(entry.first) + bytes.size() > image->Capacity())
    throw EAldraError(Format("The backup %s reaches beyond the flash memory of %s bytes.",
                             {entry.file, FormatThousands(static_cast<long long>(image->Capacity()))}));
  // The slots before the backup stay empty banks, so that its bytes keep
  // their bank numbers.
  const int firstSlot = static_cast<int>(entry.first / kSlotSize);
  for (int k = 0; k < firstSlot; ++k) image->InsertBank(k);
  const auto size = static_cast<int64_t>(bytes.size());
  TMemoryStream s(std::move(bytes));
  s.SetPosition(size);
  const std::string name = "<Backup of " + entry.time + ">";
  image->LoadFromStream(s, firstSlot, static_cast<int64_t>(image->Capacity()) - entry.first, name);
  // Named as a whole, as Read names its banks: the loader takes a name for a
  // path and would keep only what follows the time's last colon.
  for (int k = firstSlot; k < image->BankCount(); ++k)
    if (image->GetBank(k).Data.Size() != 0) image->GetBank(k).FileName = name;
  // What was loaded exists in no image file yet.
  image->Modified = true;
  ReplaceImage(std::move(image));
  RebuildBankList();
}

void TfrmMain::WriteFileAgain(const TWriteRecord& record) {
  if (record.command == "erase" || record.source.empty())
    throw EAldraError("That was an erase: it wrote no file that could be written again.");
  if (!FileExists(record.source))
    throw EAldraError("The file " + record.source + " that was written then is no longer there.");
  std::vector<uint8_t> file = ReadWholeFile(record.source);
  TBoardUse board(FDetector->PortAddress());
  TAldraFlasher& flasher = ActiveFlasher();
  if (!record.board.empty() && record.board != BoardName(flasher))
    throw EAldraError("That write went to the " + record.board + "; the board here is the " +
                      flasher.GetChipName() + ".");
  const auto flashSize = static_cast<uint32_t>(flasher.FlashSize());
  TPlacement placement;
  if (record.first == 0 && record.last + 1 >= flashSize)
    placement = PlaceWholeFlash(record.source, std::move(file), flasher);
  else if (!PlaceAtBank(record.source, std::move(file), static_cast<int>(record.first / kSlotSize) + 1, flasher,
                        placement))
    return;
  CheckNoRescuePending(*this, flasher);
  WriteInTheBracket(*this, board, flasher, placement, record.command == "restore" ? "restore" : "write",
                    record.source, "Successfully flashed memory in ", true);
}

bool TfrmMain::CompareWithBoard(const std::vector<uint8_t>& expected, uint32_t address, std::vector<uint8_t>& actual) {
  TBoardUse board(FDetector->PortAddress());
  TDesktopJobHost host(*this);
  TProgressBracket bracket(*this, "Verify Flash Memory", "Reading flash memory...");
  TAldraFlasher& flasher = ActiveFlasher();
  const auto count = static_cast<uint32_t>(expected.size());
  if (static_cast<uint64_t>(address) + count > static_cast<uint64_t>(flasher.FlashSize()))
    throw EAldraError(Format("0x%0.6x to 0x%0.6x lies beyond the flash memory of the %s.",
                             {address, address + count - 1, flasher.GetChipName()}));
  try {
    flasher.CheckDetected();
    flasher.Observer().SetMax(static_cast<int32_t>(count));
    actual = ReadForCompare(host, flasher, expected.data(), address, count, false, false);
  } catch (const ESilentAbort&) {
    return false;
  }
  board.End();
  return true;
}

}  // namespace aldrabm
