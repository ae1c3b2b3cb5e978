// SPDX-License-Identifier: GPL-3.0-or-later
// The commands that edit the image in memory and move BIOS files in and out of
// it, without touching the board.
#include <QFileInfo>
#include <memory>
#include <string>
#include <vector>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "base/uMessages.h"
#include "image/uBankPlacement.h"
#include "ui/dialogs/uAppGuard.h"
#include "ui/main/fMain.h"

namespace aldrabm {

namespace {

// The lines of the overwrite question: every line of the texts, the empty
// ones too, behind three blanks.
std::string IndentedLines(const std::string& text) {
  std::string result;
  std::string line;
  auto flush = [&] {
    result += "   " + line + "\r\n";
    line.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      flush();
    } else if (c == '\n') {
      flush();
    } else {
      line += c;
    }
  }
  if (!line.empty()) flush();
  return result;
}

}  // namespace

bool TfrmMain::QuerySaveImage() {
  if (FImage->IsEmpty()) return true;
  if (!FImage->Modified) return true;
  const int answer = MessageDialog("BIOS image changed.  Save changes to a file?", mkConfirmation, mbsYesNoCancel);
  if (answer == mrYes) {
    // The Save button's rule: an image with an empty bank has no whole file
    // to be (the banks after it would move up and read as other banks).
    // Nothing is saved, and what was asked for does not happen either.
    if (FImage->HasEmptyBank()) {
      MessageDialog("The image has an empty bank, so it cannot be saved as one file: nothing was saved, and the "
                    "image is kept as it is. Save the banks one by one, or fill the empty bank first.",
                    mkWarning, mbsOK);
      return false;
    }
    return SaveImageAs();
  }
  return answer == mrNo;
}

bool TfrmMain::SaveImageAs() {
  if (!dlgSaveBIOS.Execute(this)) return false;
  FImage->SaveToFile(dlgSaveBIOS.FileName);
  return true;
}

bool TfrmMain::SaveSelectedBanks() {
  if (!dlgSaveBIOS.Execute(this)) return false;
  // Written whole or not at all: a failed save leaves the old file as it was.
  TAtomicFile file(dlgSaveBIOS.FileName);
  for (TFlashBank* bank : SelectedBanks()) file.Write(bank->Data.Memory(), bank->Data.Size());
  file.Commit();
  return true;
}

bool TfrmMain::LoadIntoSelectedBank(const TMemoryStream& source, const std::string& fileName) {
  // The board is asked first, as before the bank: without one the load
  // fails the same way whatever is selected.
  const TBankSizeClass smallestBank = ActiveFlasher().MinBankClass();
  TFlashBank* selected = SelectedBank();
  if (!selected) throw EAldraError("No bank selected");
  const TBankPlacement rule = PlaceInBank(source.Size(), smallestBank, selected->BankNumber());
  if (rule.refusal != TBankRefusal::None) {
    MessageDialog(BankRefusalText(rule.refusal), mkWarning, mbsCancel);
    return false;
  }
  // A copy: the source may be a bank that this load replaces.
  TMemoryStream s(BytesAsPlaced(source.Bytes(), rule));
  const TBankSizeClass cls = rule.sizeClass;
  TFlashBankArray covered = FImage->CollectBanks(selected->Index(), cls);
  // An empty file still replaces the selected bank.
  if (covered.empty()) covered.push_back(selected);
  int64_t total = 0;
  std::string infoTexts;
  for (TFlashBank* bank : covered) {
    total += TFlashImage::SizeOfClass(bank->SizeClass());
    if (!bank->IsEmpty()) infoTexts += bank->GetInfoText() + "\r\n\r\n";
  }
  // Every line keeps its indent, the blank one after the last text too: the
  // question reads as a list of the banks, each closed by its blank line.
  const std::string lines = IndentedLines(infoTexts);
  if (!lines.empty() && !IsAffirmative(MessageDialog("Overwrite these banks?\r\n\r\n" + lines, mkConfirmation, mbsYesNo)))
    return false;

  const int first = covered.front()->Index();
  // Raises before anything changes when the size is refused.
  FImage->LoadFromStream(s, first, total, fileName);
  lvBanksModel->BeginUpdate();
  try {
    for (TFlashBank* bank : covered) {
      if (bank == FCopySource) FCopySource = nullptr;
      FImage->DeleteBank(bank->Index());
    }
  } catch (...) {
    // The nodes must not keep banks that are gone.
    RunGuarded([this] { RebuildBankList(); });
    lvBanksModel->EndUpdate();
    throw;
  }
  try {
    RebuildBankList();
  } catch (...) {
    lvBanksModel->EndUpdate();
    throw;
  }
  lvBanksModel->EndUpdate();
  return true;
}

void TfrmMain::actImageOpenExecute() {
  if (!QuerySaveImage()) return;
  if (!dlgOpenBIOS.Execute(this)) return;
  ReplaceImage(std::make_unique<TFlashImage>());
  FImage->Flasher = FDetector ? FDetector->CurrentFlasher() : nullptr;
  try {
    FImage->OpenImage(dlgOpenBIOS.FileName);
  } catch (...) {
    // The window shows the image as the failed load left it.
    FCopySource = nullptr;
    RebuildBankList();
    throw;
  }
  FCopySource = nullptr;
  RebuildBankList();
  // The image rules load a file without the boards' start signature (a BIOS
  // build of another format) as empty banks; the user is told why the banks
  // are empty.
  const QFileInfo file(QString::fromStdString(dlgOpenBIOS.FileName));
  if (file.size() > 0 && FImage->BankCount() > 0 && FImage->GetBank(0).IsEmpty()) {
    foreignImage_ = FImage.get();
    ForeignFileNote = file.fileName().toStdString() +
                      " holds no image in the boards' format (no image start signature); its banks are shown empty.";
    SetStatus(ForeignFileNote);
  }
}

void TfrmMain::actImageSaveExecute() { SaveImageAs(); }

void TfrmMain::actBankOpenExecute() {
  if (!dlgOpenBIOS.Execute(this)) return;
  const TMemoryStream f(ReadWholeFile(dlgOpenBIOS.FileName));
  const bool loaded = LoadIntoSelectedBank(f, dlgOpenBIOS.FileName);
  // A file as large as the whole flash counts as saved, once it is in.
  if (loaded && f.Size() == static_cast<size_t>(ActiveFlasher().FlashSize())) FImage->Modified = false;
}

void TfrmMain::actBankSaveExecute() { SaveSelectedBanks(); }

void TfrmMain::actBankClearExecute() {
  // Each bank's index is taken when its turn comes: an earlier clear that
  // split a large bank has moved the later ones.
  const std::vector<TFlashBank*> banks = SelectedBanks();
  try {
    for (TFlashBank* bank : banks) {
      if (bank == FCopySource) FCopySource = nullptr;
      FImage->ClearBank(bank->Index());
    }
  } catch (...) {
    RunGuarded([this] { RebuildBankList(); });
    throw;
  }
  RebuildBankList();
}

void TfrmMain::actBankCopyExecute() {
  TFlashBank* bank = SelectedBank();
  if (!bank) throw EAldraError("No bank selected");
  FCopySource = bank;
}

void TfrmMain::actBankPasteExecute() {
  // The overwrite question may wait a long time: no probe meanwhile.
  const TResumeAutoDetectAtEnd resume(*this);
  const int32_t index = CopySourceIndex();
  if (index < 0) throw EAldraError("No bank copied");
  const TFlashBank& bank = FImage->GetBank(index);
  const std::string fileName = bank.FileName;  // the bank may be replaced by the load
  LoadIntoSelectedBank(bank.Data, fileName);
}

void TfrmMain::actBankRenameExecute() {
  TFlashBank* bank = SelectedBank();
  if (!bank) throw EAldraError("No bank selected");
  const std::string digest = bank->GetDigest();
  std::string text = FDictionary->Lookup(digest);
  if (!InputQuery("BIOS Description", "Description for BIOS idenitified by MD5 code\r\n0x" + digest, text, this))
    return;
  FDictionary->SetDescription(digest, text);
  RefreshDescriptions();
}

void TfrmMain::actBankSelectAllExecute() { SelectAllNodes(); }

void TfrmMain::actImageNewExecute() {
  // One keystroke (Ctrl+N) from a read nobody has saved yet: it asks as Open
  // and Read do.
  if (!QuerySaveImage()) return;
  NewImage();
}

void TfrmMain::NewImage() {
  // Part of start-up as well: the image is filled to the flash of the board
  // last probed, or to the default 2 MB while none is known.
  ReplaceImage(std::make_unique<TFlashImage>());
  FImage->Flasher = FDetector ? FDetector->CurrentFlasher() : nullptr;
  FImage->OpenImage("");
  FCopySource = nullptr;
  RebuildBankList();
}

}  // namespace aldrabm
