// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// fHistory: the History window. It lists the backups of what writes replaced,
// newest first and numbered as the command line's history numbers them (1 is
// the newest), in the same row texts; a damaged backup is marked and its
// restore refused with the reason. Above the list stand what the board in
// use needs first: each write to it that did not finish, and a rescue file
// that must be written back before any bank write.
//
// The window changes nothing itself: the board work is its caller's, through
// THistoryActions. After an action the list is read again.
//
// Keyboard: the list has the focus at open, the arrows move in it, Return
// (and a double click) opens the selected backup as an image, which touches
// no board; Restore asks first. Tab reaches every button, each has its
// mnemonic, Escape closes.
#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chip/uRescueRecord.h"
#include "jobs/uHistory.h"

class QLabel;
class QPushButton;
class QStandardItemModel;
class QTableView;
class QVBoxLayout;

namespace aldrabm {

struct THistoryActions {
  // Called after the window asked and the user said yes.
  std::function<void(const TBackupEntry&)> restore;
  std::function<void(const TBackupEntry&)> openAsImage;
  std::function<void(const TBackupEntry&)> compareWithBoard;
  // Called after the window asked and the user said yes.
  std::function<void(const TRescueRecord&)> writeBackRescue;
};

class TfrmHistory : public QDialog {
  Q_OBJECT

 public:
  // boardKey names the board in use among the write and rescue records
  // (chip/uRescueRecord.h); "" for none.
  TfrmHistory(QWidget* parent, const std::string& boardKey, THistoryActions actions);
  ~TfrmHistory() override;

  // Reads the backups, the unfinished writes and the rescue record again;
  // the backup selected stays selected while it is listed.
  void Reload();
  QTableView* List() const { return lvHistory; }

  // The backups as listed, row by row (row 0 is number 1), and what is wrong
  // with each ("" for a sound one).
  const std::vector<TBackupEntry>& Entries() const { return entries_; }
  const std::vector<std::string>& Damage() const { return damage_; }
  // The selected backup's row; -1 for none.
  int SelectedRow() const;

  // Column numbers of the list.
  enum TColumn { colNumber, colTime, colBoard, colRange, colCommand, colBanks, colCheck, kColumnCount };

  QTableView* lvHistory = nullptr;
  // "No backups yet in <dir>", shown instead of the list when it is empty.
  QLabel* lblEmpty = nullptr;
  // One line per unfinished write, then the rescue record's line.
  std::vector<QLabel*> UnfinishedLines;
  QLabel* lblRescue = nullptr;
  QPushButton* btnWriteBack = nullptr;
  QPushButton* btnRestore = nullptr;
  QPushButton* btnOpenImage = nullptr;
  QPushButton* btnCompare = nullptr;
  QPushButton* btnClose = nullptr;

  // The handlers of the buttons.
  void btnRestoreClick();
  void btnOpenImageClick();
  void btnCompareClick();
  void btnWriteBackClick();

 private:
  void CreateControls();
  void FillNotes();
  void FillList();
  void UpdateButtons();
  // The selected backup, or nullptr.
  const TBackupEntry* Selected() const;
  QSize InitialSize() const;

  std::string boardKey_;
  THistoryActions actions_;
  std::string dir_;
  std::vector<TBackupEntry> entries_;
  std::vector<std::string> damage_;
  std::vector<TUnfinishedWrite> unfinished_;
  std::optional<TRescueRecord> rescue_;
  QVBoxLayout* notes_ = nullptr;
  QStandardItemModel* model_ = nullptr;
};

}  // namespace aldrabm
