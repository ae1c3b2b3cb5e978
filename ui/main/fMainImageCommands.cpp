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
#include "base/uProgramDir.h"
#include "image/uBankPlacement.h"
#include "image/uImageFormats.h"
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

// The image of a file chosen in a dialog, decoded from Intel HEX or S-record
// when it is one; errors name the file as the bank list shows it.
std::vector<uint8_t> ReadChosenImage(const std::string& path) {
  return ReadImageFile(path, TImageFormat::Auto, kLargestFlashSize, ExtractFileName(path));
}

// Bytes saved under a chosen name: Intel HEX or S-record by its suffix, else raw.
void SaveChosenImage(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::vector<uint8_t> file = EncodeImage(bytes, ImageFormatForName(path));
  // Written whole or not at all: a failed save leaves the old file as it was.
  TAtomicFile target(path);
  target.Write(file.data(), file.size());
  target.Commit();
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
  if (ImageFormatForName(dlgSaveBIOS.FileName) == TImageFormat::Binary) {
    FImage->SaveToFile(dlgSaveBIOS.FileName);
    return true;
  }
  std::vector<uint8_t> bytes;
  for (int i = 0; i < FImage->BankCount(); ++i) {
    const TFlashBank& bank = FImage->GetBank(i);
    bytes.insert(bytes.end(), bank.Data.Memory(), bank.Data.Memory() + bank.Data.Size());
  }
  SaveChosenImage(dlgSaveBIOS.FileName, bytes);
  FImage->Modified = false;
  return true;
}

bool TfrmMain::SaveSelectedBanks() {
  if (!dlgSaveBIOS.Execute(this)) return false;
  std::vector<uint8_t> bytes;
  for (TFlashBank* bank : SelectedBanks())
    bytes.insert(bytes.end(), bank->Data.Memory(), bank->Data.Memory() + bank->Data.Size());
  SaveChosenImage(dlgSaveBIOS.FileName, bytes);
  return true;
}

bool TfrmMain::LoadIntoSelectedBank(const TMemoryStream& source, const std::string& fileName, bool wholeImage) {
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
  if (wholeImage) {
    // A filled bank is one image whatever it carries: at the top of the
    // bank, an image's start signature no longer stands at its offset 0.
    TFlashBank& bank = FImage->InsertBank(first);
    bank.Data.Write(s.Memory(), s.Size());
    bank.Data.SetPosition(0);
    bank.FileName = ExtractFileName(fileName);
    int64_t filled = TFlashImage::SizeOfClass(bank.SizeClass());
    for (int i = first + 1; filled < total; ++i, filled += kSlotSize) FImage->InsertBank(i);
  } else {
    // Raises before anything changes when the size is refused.
    FImage->LoadFromStream(s, first, total, fileName);
  }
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
    // What OpenImage does, with the file decoded first.
    FImage->Clear();
    const TMemoryStream bytes(ReadChosenImage(dlgOpenBIOS.FileName));
    FImage->LoadFromStream(bytes, 0, FImage->Capacity(), dlgOpenBIOS.FileName);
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
  const std::string name = ExtractFileName(dlgOpenBIOS.FileName);
  std::vector<uint8_t> bytes = ReadChosenImage(dlgOpenBIOS.FileName);
  std::string fillNote;
  if (FillsBank(bytes.size())) {
    // A small image fills its 256 KB bank; how is the user's choice, as
    // boards differ in where they look for the rest of the bank.
    const std::string size = std::to_string(bytes.size() / 1024) + " KB";
    int answer;
    {
      const TButtonCaptions captions({{mbYes, "&Repeat"}, {mbNo, "At the &top"}});
      answer = MessageDialog(name + " is a " + size + " image; a bank is 256 KB.\r\n\r\nRepeat the image until the "
                             "bank is full, or place it at the top of the bank with 0xFF below?",
                             mkConfirmation, mbsYesNoCancel);
    }
    if (answer != mrYes && answer != mrNo) return;
    const TBankFill fill = answer == mrYes ? TBankFill::Repeat : TBankFill::Top;
    fillNote = name + ": " + BankFillText(bytes.size(), fill) + ".";
    bytes = FilledBank(bytes, fill);
  } else if (bytes.size() % kSlotSize != 0) {
    throw EAldraError(std::string("Flash image file is an invalid size: ") + name + " holds " +
                      std::to_string(bytes.size()) + " bytes; a bank takes " + kBankImageSizes + ".");
  }
  const TMemoryStream f(std::move(bytes));
  const bool loaded = LoadIntoSelectedBank(f, dlgOpenBIOS.FileName, !fillNote.empty());
  // Kept in the status line, as a command's note is, past the next probe.
  if (loaded && !fillNote.empty()) ShowJobNote(fillNote);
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
