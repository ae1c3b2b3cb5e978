// SPDX-License-Identifier: GPL-3.0-or-later
// What the window shows of the board's past and of the bytes: the History
// window, the notice of a write that did not finish, and the hex view of a
// bank, alone or against the board or a file.
#include <QPushButton>
#include <algorithm>
#include <string>
#include <vector>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "base/uFormat.h"
#include "base/uProgramDir.h"
#include "bios_id/uBiosContents.h"
#include "chip/uRescueRecord.h"
#include "jobs/uBackupStore.h"
#include "jobs/uHistory.h"
#include "jobs/uRestore.h"
#include "ui/dialogs/fContents.h"
#include "ui/dialogs/fHexView.h"
#include "ui/dialogs/fHistory.h"
#include "ui/dialogs/fUnfinishedWrite.h"
#include "ui/dialogs/uAppGuard.h"
#include "ui/main/fMain.h"

namespace aldrabm {

namespace {

std::string BoardKeyOf(const TfrmMain& window) {
  return CurrentRescueBoardKey(static_cast<uint16_t>(window.FDetector->PortAddress()));
}

// The bytes of a bank as the flash holds them from its address on.
std::vector<uint8_t> BankBytes(const TFlashBank& bank) {
  const uint8_t* data = bank.Data.Memory();
  return std::vector<uint8_t>(data, data + bank.Data.Size());
}

std::string BankCaption(const TFlashBank& bank) {
  return Format("Bank %d - %s", {bank.BankNumber(), ExtractFileName(bank.FileName)});
}

}  // namespace

void TfrmMain::CreateBoardViewControls(const QFont& font) {
  // Not among the described actions: each has its own enabling rule below.
  const auto newAction = [this](const char* text, const char* name, void (TfrmMain::*handler)()) {
    auto* action = new QAction(QString::fromUtf8(text), this);
    action->setObjectName(QString::fromLatin1(name));
    action->setIconVisibleInMenu(false);
    ConnectAction(action, handler);
    return action;
  };
  actBankView = newAction("View", "actBankView", &TfrmMain::actBankViewExecute);
  actBankContents = newAction("Contents", "actBankContents", &TfrmMain::actBankContentsExecute);
  actBankCompareBoard = newAction("Compare with board", "actBankCompareBoard", &TfrmMain::actBankCompareBoardExecute);
  actBankCompareFile = newAction("Compare with file...", "actBankCompareFile", &TfrmMain::actBankCompareFileExecute);
  actHistory = newAction("&History", "actHistory", &TfrmMain::actHistoryExecute);
  // After the described items, apart from them.
  popBank->addSeparator();
  popBank->addAction(actBankView);
  popBank->addAction(actBankContents);
  popBank->addAction(actBankCompareBoard);
  popBank->addAction(actBankCompareFile);
  // The bank list's own keys: Enter or F3 shows the bank's bytes.
  actBankView->setShortcuts({QKeySequence(Qt::Key_F3)});
  actBankView->setShortcutContext(Qt::WidgetShortcut);
  lvBanks->addAction(actBankView);

  // On the skip box's row, right of it: clear of the board picture, and the
  // status line grows up to that row and never over it.
  btnHistory = new QPushButton(this);
  btnHistory->setObjectName(QStringLiteral("btnHistory"));
  btnHistory->setFont(font);
  btnHistory->setText(actHistory->text());
  btnHistory->setToolTip(QStringLiteral("The backups of what writes replaced, and what a stopped write left (Alt+H)"));
  btnHistory->setGeometry(186, 168, 56, 16);
  connect(btnHistory, &QPushButton::clicked, actHistory, &QAction::trigger);
}

void TfrmMain::UpdateBoardViewActions() {
  const TFlashBank* bank = SelectedBank();
  const bool one = SelectedCount() == 1 && bank && !bank->IsEmpty();
  actBankView->setEnabled(one);
  actBankContents->setEnabled(one);
  actBankCompareFile->setEnabled(one);
  actBankCompareBoard->setEnabled(one && ProDetected());
}

void TfrmMain::actBankViewExecute() {
  TFlashBank* bank = SelectedBank();
  if (!bank || bank->IsEmpty()) throw EAldraError("No bank selected");
  TfrmHexView view(this, BankCaption(*bank), BankBytes(*bank),
                   static_cast<uint32_t>(FImage->AddressOfBank(bank->Index())));
  view.exec();
}

void TfrmMain::actBankContentsExecute() {
  TFlashBank* bank = SelectedBank();
  if (!bank || bank->IsEmpty()) throw EAldraError("No bank selected");
  const TBiosContents contents = RecogniseContents(bank->Data.Memory(), bank->Data.Size(), *FDictionary);
  std::string summary = ContentsSummary(contents);
  TfrmContents box(this, "Contents of " + BankCaption(*bank),
                   (summary.empty() ? std::string() : summary + "\n\n") + ContentsReport(contents));
  box.exec();
}

void TfrmMain::actBankCompareBoardExecute() {
  TFlashBank* bank = SelectedBank();
  if (!bank || bank->IsEmpty()) throw EAldraError("No bank selected");
  const std::vector<uint8_t> expected = BankBytes(*bank);
  const auto address = static_cast<uint32_t>(FImage->AddressOfBank(bank->Index()));
  std::vector<uint8_t> actual;
  if (!CompareWithBoard(expected, address, actual)) return;
  TfrmHexView view(this, BankCaption(*bank) + " against the board", expected, actual, address, "Image",
                   ActiveFlasher().GetChipName());
  view.exec();
}

void TfrmMain::actBankCompareFileExecute() {
  TFlashBank* bank = SelectedBank();
  if (!bank || bank->IsEmpty()) throw EAldraError("No bank selected");
  if (!dlgOpenBIOS.Execute(this)) return;
  const std::vector<uint8_t> file = ReadWholeFile(dlgOpenBIOS.FileName);
  TfrmHexView view(this, BankCaption(*bank) + " against " + ExtractFileName(dlgOpenBIOS.FileName), BankBytes(*bank),
                   file, static_cast<uint32_t>(FImage->AddressOfBank(bank->Index())), "Image",
                   ExtractFileName(dlgOpenBIOS.FileName));
  view.exec();
}

void TfrmMain::actHistoryExecute() {
  // The window may restore or compare, which probe the board themselves.
  const TResumeAutoDetectAtEnd resume(*this);
  SuspendAutoDetect();
  THistoryActions actions;
  actions.restore = [this](const TBackupEntry& e) { RestoreBackup(e); };
  actions.openAsImage = [this](const TBackupEntry& e) { OpenBackupAsImage(e); };
  actions.compareWithBoard = [this](const TBackupEntry& e) { CompareBackupWithBoard(e); };
  actions.writeBackRescue = [this](const TRescueRecord& r) { WriteBackRescue(r); };
  TfrmHistory history(this, BoardKeyOf(*this), std::move(actions));
  history.exec();
}

void TfrmMain::CompareBackupWithBoard(const TBackupEntry& entry) {
  const std::vector<uint8_t> kept = ReadBackupForRestore(BackupDir(), entry);
  std::vector<uint8_t> actual;
  if (!CompareWithBoard(kept, entry.first, actual)) return;
  TfrmHexView view(this, "The backup of " + entry.time + " against the board", kept, actual, entry.first,
                   "Backup of " + entry.time, ActiveFlasher().GetChipName());
  view.exec();
}

void TfrmMain::TellUnfinishedWrites() {
  const std::string key = BoardKeyOf(*this);
  // Once per board and run of the program: "Later" means later.
  if (key.empty() || std::find(toldUnfinished_.begin(), toldUnfinished_.end(), key) != toldUnfinished_.end()) return;
  // The detection timer comes here every half second: the index is read
  // again only when the board or the index has changed since.
  const std::string dir = BackupDir();
  const std::string stamp = key + "\n" + IndexStamp(dir);
  if (stamp == unfinishedChecked_) return;
  unfinishedChecked_ = stamp;
  std::vector<TUnfinishedWrite> writes;
  try {
    writes = FindUnfinishedWrites(dir, key);
  } catch (const std::exception&) {
    return;  // an index that cannot be read says nothing; history tells why
  }
  // What this run began and stopped, its user has just seen end: the notice
  // is for what an earlier run, or another program, left.
  writes.erase(std::remove_if(writes.begin(), writes.end(),
                              [](const TUnfinishedWrite& u) { return RecordedByThisProcess(u.record); }),
               writes.end());
  if (writes.empty()) return;
  toldUnfinished_.push_back(key);
  // The newest: what the board holds now is that write's half.
  const TUnfinishedWrite& w = writes.front();
  switch (AskAboutUnfinishedWrite(this, w)) {
    case TUnfinishedChoice::Restore:
      if (w.backup) RunGuarded([&] { RestoreBackup(*w.backup); });
      break;
    case TUnfinishedChoice::WriteAgain:
      RunGuarded([&] { WriteFileAgain(w.record); });
      break;
    case TUnfinishedChoice::Later:
      break;
  }
}

}  // namespace aldrabm
