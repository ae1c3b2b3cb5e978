// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// fMD5Manager: the editor of the BIOS dictionary (digest -> description), with
// the merge of a dictionary downloaded from the maker's web server.
//
// The dialog edits a list of entries that its caller owns and hands in with
// SetEntries; it never touches the dictionary object or bios.ini. The caller
// applies the list only when the dialog ends with OK and Modified is set.
//
// The rows, and what an edit does to them and to the list, follow the rules
// of bios_id/uDictionaryRows.h; the window only shows them and applies them.
#include <QDialog>
#include <QString>
#include <string>

#include "bios_id/uBiosDictionary.h"
#include "bios_id/uDictionaryRows.h"
#include "net/uHttpGet.h"
#include "ui/dialogs/uUpdateFailureText.h"

class QAction;
class QLabel;
class QPushButton;
class QTableView;

namespace aldrabm {

class TDictionaryModel;
class TDictionarySelection;
class TDictionaryView;

class TfrmMD5Manager : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmMD5Manager(QWidget* owner);
  ~TfrmMD5Manager() override;

  QTableView* lvDictionary = nullptr;
  QPushButton* btnUpdate = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnRemove = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  // The download's progress line under the list; shown only while it runs.
  QLabel* lblDownload = nullptr;
  QAction* actAdd = nullptr;
  QAction* actRemove = nullptr;
  QAction* actUpdate = nullptr;

  // Something was changed in Entries since SetEntries.
  bool Modified = false;
  // The list being edited (not owned); an empty list of the dialog's own until
  // SetEntries.
  TDictionaryEntries* Entries = nullptr;
  // A digest to focus once the list has rows.
  std::string PendingDigest;
  // The download's time-out and size limit (tests shorten the time-out).
  THttpGetOptions DownloadOptions;

  void SetEntries(TDictionaryEntries& list);
  void FocusDigest(std::string digest);
  void FillList();

  // Handlers.
  void FormShow();
  void FormClose();
  void lvDictionaryNewText(int row, int column, const QString& newText);
  void lvDictionaryFocusChanging(int oldRow, int newRow, bool& allowed);
  void lvDictionaryFocusChanged(int row, int column);
  int lvDictionaryCompareNodes(const TDictionaryItem& a, const TDictionaryItem& b, int column) const;
  void lvDictionaryHeaderClick(int column);
  void actAddExecute();
  void actRemoveExecute();
  void actRemoveUpdate();
  void actUpdateExecute();

  // The rows in display order, and the list's state.
  int RowCount() const;
  const TDictionaryItem& Row(int row) const;
  int FocusedRow() const;     // -1: none
  int FocusedColumn() const;  // -1: none
  int SortColumn() const { return sortColumn_; }
  Qt::SortOrder SortDirection() const { return sortOrder_; }
  // A download is running. The dialog then takes no input but Cancel (its
  // button, Escape, the close box), which stops the download and leaves the
  // dialog open with its entries.
  bool Downloading() const { return downloading_; }

  // The width of the digest column: wide enough for 32 digits.
  int DigestColumnWidth() const { return digestColumnWidth_; }

  // The background of the focused row.
  static QColor FocusedRowColor();

  void done(int result) override;
  // No button becomes the default by being shown (SetVisibleWithoutImplicitDefault).
  void setVisible(bool visible) override;

 protected:
  void showEvent(QShowEvent* event) override;
  // Enter with the focus anywhere but on a button presses nothing: the
  // dialog has no default button (it commits an edit, in the editor).
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend class TDictionarySelection;
  void DownloadUpdate();
  void ReportUpdateFailure(const THttpGetResult& result);
  void Sort();
  void SetFocusedRow(int row, int column);
  void RemoveRowQuietly(int row);
  void SetInputEnabled(bool enabled);
  void LayoutControls();

  TDictionaryModel* model_ = nullptr;
  TDictionarySelection* selection_ = nullptr;
  TDictionaryView* view_ = nullptr;
  TDictionaryEntries ownEntries_;
  int sortColumn_ = 0;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
  bool downloading_ = false;
  bool cancelRequested_ = false;  // Cancel was asked for during the download
  THttpGet* download_ = nullptr;  // the running download
  bool shown_ = false;
  int digestColumnWidth_ = 225;
};

}  // namespace aldrabm
