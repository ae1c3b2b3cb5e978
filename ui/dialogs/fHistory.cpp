// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/fHistory.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "base/uFormat.h"
#include "base/uMessages.h"
#include "base/uProgramDir.h"
#include "bios_id/uBiosDictionary.h"
#include "jobs/uRestore.h"
#include "ui/dialogs/uAppGuard.h"

namespace aldrabm {

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

QLabel* NoteLabel(QWidget* parent, const QString& name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

std::string RescueText(const TRescueRecord& r) {
  return "A bank write to this board did not finish. The whole flash it saved first, the only copy of its other "
         "banks, is kept in " +
         r.file + ": write it back before any other bank write.";
}

// Runs an action of the caller's, then reads the list again, also when the
// action failed: a write that stopped is then listed as unfinished.
template <class F>
void ThenReload(TfrmHistory& form, F&& action) {
  try {
    action();
  } catch (...) {
    form.Reload();
    throw;
  }
  form.Reload();
}

}  // namespace

TfrmHistory::TfrmHistory(QWidget* parent, const std::string& boardKey, THistoryActions actions)
    : QDialog(parent), boardKey_(boardKey), actions_(std::move(actions)) {
  CreateControls();
  Reload();
  resize(InitialSize());
  lvHistory->setFocus(Qt::OtherFocusReason);
}

TfrmHistory::~TfrmHistory() = default;

void TfrmHistory::CreateControls() {
  setObjectName(QStringLiteral("frmHistory"));
  setWindowTitle(QStringLiteral("History"));
  setSizeGripEnabled(true);
  auto* top = new QVBoxLayout(this);

  notes_ = new QVBoxLayout;
  top->addLayout(notes_);
  auto* rescueRow = new QHBoxLayout;
  lblRescue = NoteLabel(this, QStringLiteral("lblRescue"));
  btnWriteBack = new QPushButton(QStringLiteral("Write &back"), this);
  btnWriteBack->setObjectName(QStringLiteral("btnWriteBack"));
  rescueRow->addWidget(lblRescue, 1);
  rescueRow->addWidget(btnWriteBack, 0, Qt::AlignTop);
  top->addLayout(rescueRow);

  lvHistory = new QTableView(this);
  lvHistory->setObjectName(QStringLiteral("lvHistory"));
  model_ = new QStandardItemModel(0, kColumnCount, this);
  const char* headings[kColumnCount] = {"#", "Time", "Board", "Range", "Command", "Banks", "Check"};
  for (int c = 0; c < kColumnCount; ++c) model_->setHorizontalHeaderItem(c, new QStandardItem(headings[c]));
  lvHistory->setModel(model_);
  lvHistory->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvHistory->setSelectionMode(QAbstractItemView::SingleSelection);
  lvHistory->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab leaves the list for the buttons instead of walking its cells.
  lvHistory->setTabKeyNavigation(false);
  lvHistory->setWordWrap(false);
  lvHistory->setTextElideMode(Qt::ElideNone);
  lvHistory->setAlternatingRowColors(true);
  lvHistory->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  lvHistory->verticalHeader()->hide();
  lvHistory->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  lvHistory->horizontalHeader()->setStretchLastSection(true);
  lvHistory->horizontalHeader()->setHighlightSections(false);
  top->addWidget(lvHistory, 1);
  lblEmpty = NoteLabel(this, QStringLiteral("lblEmpty"));
  top->addWidget(lblEmpty, 1);

  auto* buttons = new QHBoxLayout;
  btnRestore = new QPushButton(QStringLiteral("&Restore"), this);
  btnRestore->setObjectName(QStringLiteral("btnRestore"));
  btnOpenImage = new QPushButton(QStringLiteral("&Open as image"), this);
  btnOpenImage->setObjectName(QStringLiteral("btnOpenImage"));
  btnCompare = new QPushButton(QStringLiteral("&Compare with board"), this);
  btnCompare->setObjectName(QStringLiteral("btnCompare"));
  btnClose = new QPushButton(QStringLiteral("Close"), this);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  buttons->addWidget(btnRestore);
  buttons->addWidget(btnOpenImage);
  buttons->addWidget(btnCompare);
  buttons->addStretch(1);
  buttons->addWidget(btnClose);
  top->addLayout(buttons);

  // Return on the list opens the backup as an image: it touches no board.
  // Restore writes one, so it is reached only by its own button, and asks.
  btnOpenImage->setDefault(true);
  setTabOrder(btnWriteBack, lvHistory);
  setTabOrder(lvHistory, btnRestore);
  setTabOrder(btnRestore, btnOpenImage);
  setTabOrder(btnOpenImage, btnCompare);
  setTabOrder(btnCompare, btnClose);

  connect(btnRestore, &QPushButton::clicked, this, Guarded([this](bool) { btnRestoreClick(); }));
  connect(btnOpenImage, &QPushButton::clicked, this, Guarded([this](bool) { btnOpenImageClick(); }));
  connect(btnCompare, &QPushButton::clicked, this, Guarded([this](bool) { btnCompareClick(); }));
  connect(btnWriteBack, &QPushButton::clicked, this, Guarded([this](bool) { btnWriteBackClick(); }));
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(lvHistory, &QTableView::doubleClicked, this, Guarded([this](const QModelIndex&) { btnOpenImageClick(); }));
  connect(lvHistory->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex&, const QModelIndex&) { UpdateButtons(); });
}

void TfrmHistory::Reload() {
  FillNotes();
  FillList();
  UpdateButtons();
}

void TfrmHistory::FillNotes() {
  for (QLabel* label : UnfinishedLines) {
    notes_->removeWidget(label);
    delete label;
  }
  UnfinishedLines.clear();
  unfinished_.clear();
  rescue_.reset();
  std::vector<std::string> lines;
  try {
    unfinished_ = FindUnfinishedWrites(BackupDir(), boardKey_);
    for (const TUnfinishedWrite& w : unfinished_) lines.push_back(UnfinishedWriteText(w));
  } catch (const std::exception& x) {
    lines.push_back(std::string("The writes to this board that did not finish could not be looked up: ") + x.what());
  }
  for (const std::string& line : lines) {
    QLabel* label = NoteLabel(this, QStringLiteral("lblUnfinished"));
    label->setText(Text(line));
    notes_->addWidget(label);
    UnfinishedLines.push_back(label);
  }
  std::string rescueText;
  try {
    rescue_ = ReadRescueRecord(boardKey_);
    if (rescue_) rescueText = RescueText(*rescue_);
  } catch (const std::exception& x) {
    rescueText = std::string("The rescue record of this board could not be read: ") + x.what();
  }
  lblRescue->setText(Text(rescueText));
  lblRescue->setVisible(!rescueText.empty());
  btnWriteBack->setVisible(rescue_.has_value());
}

void TfrmHistory::FillList() {
  std::string selectedFile, selectedTime;
  if (const TBackupEntry* e = Selected()) {
    selectedFile = e->file;
    selectedTime = e->time;
  }
  dir_ = BackupDir();
  std::string failure;
  try {
    entries_ = NewestFirst(ReadBackupStore(dir_));
  } catch (const std::exception& x) {
    entries_.clear();
    failure = std::string("The backups could not be listed: ") + x.what();
  }
  // A digest named in the dictionary since the backup was made gets its name.
  TBiosDictionary dictionary;
  try {
    dictionary.LoadFromFile(ProgramDir() + "bios.ini");
  } catch (const std::exception&) {
    // Without the dictionary the digests stand for themselves.
  }
  NameBanks(entries_, dictionary);
  damage_.clear();
  for (const TBackupEntry& e : entries_) damage_.push_back(BackupDamage(dir_, e));

  model_->removeRows(0, model_->rowCount());
  int reselect = entries_.empty() ? -1 : 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const TBackupEntry& e = entries_[i];
    const std::string cells[kColumnCount] = {std::to_string(i + 1),
                                             e.time,
                                             e.board,
                                             RangeText(e),
                                             CommandText(e, true),
                                             BanksText(e),
                                             damage_[i].empty() ? "" : "damaged: " + damage_[i]};
    QList<QStandardItem*> row;
    for (const std::string& cell : cells) {
      auto* item = new QStandardItem(Text(cell));
      item->setEditable(false);
      row.append(item);
    }
    row[colNumber]->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    model_->appendRow(row);
    if (!selectedFile.empty() && e.file == selectedFile && e.time == selectedTime) reselect = static_cast<int>(i);
  }
  const bool empty = entries_.empty();
  lvHistory->setVisible(!empty);
  lblEmpty->setVisible(empty);
  lblEmpty->setText(Text(failure.empty() ? "No backups yet in " + dir_ : failure));
  if (reselect >= 0) {
    const QModelIndex index = model_->index(reselect, colNumber);
    lvHistory->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    lvHistory->scrollTo(index);
  }
  // With no list, Close takes the focus the list would have had.
  if (empty && (!focusWidget() || focusWidget() == lvHistory)) btnClose->setFocus(Qt::OtherFocusReason);
}

int TfrmHistory::SelectedRow() const {
  const QModelIndex current = lvHistory->selectionModel()->currentIndex();
  if (!current.isValid() || !lvHistory->selectionModel()->isRowSelected(current.row(), QModelIndex())) return -1;
  return current.row() < static_cast<int>(entries_.size()) ? current.row() : -1;
}

const TBackupEntry* TfrmHistory::Selected() const {
  const int row = SelectedRow();
  return row < 0 ? nullptr : &entries_[static_cast<size_t>(row)];
}

void TfrmHistory::UpdateButtons() {
  const bool selected = Selected() != nullptr;
  btnRestore->setEnabled(selected && actions_.restore);
  btnOpenImage->setEnabled(selected && actions_.openAsImage);
  btnCompare->setEnabled(selected && actions_.compareWithBoard);
  btnWriteBack->setEnabled(rescue_.has_value() && actions_.writeBackRescue);
}

void TfrmHistory::btnRestoreClick() {
  const int row = SelectedRow();
  if (row < 0 || !actions_.restore) return;
  const TBackupEntry entry = entries_[static_cast<size_t>(row)];
  const std::string& damage = damage_[static_cast<size_t>(row)];
  const std::string which = "the backup of " + entry.time + ", " + RangeText(entry);
  if (!damage.empty()) {
    // A backup that is not what its index line says would write a wrong BIOS.
    MessageDialog("Cannot write back " + which + ": it is damaged (" + damage + ").", mkError, mbsCancel);
    return;
  }
  if (MessageDialog("Write back " + which + ", to the board?", mkConfirmation, mbsYesNo) != mrYes) return;
  ThenReload(*this, [&] { actions_.restore(entry); });
}

void TfrmHistory::btnOpenImageClick() {
  const TBackupEntry* e = Selected();
  if (!e || !actions_.openAsImage) return;
  const TBackupEntry entry = *e;
  ThenReload(*this, [&] { actions_.openAsImage(entry); });
}

void TfrmHistory::btnCompareClick() {
  const TBackupEntry* e = Selected();
  if (!e || !actions_.compareWithBoard) return;
  const TBackupEntry entry = *e;
  ThenReload(*this, [&] { actions_.compareWithBoard(entry); });
}

void TfrmHistory::btnWriteBackClick() {
  if (!rescue_ || !actions_.writeBackRescue) return;
  const TRescueRecord record = *rescue_;
  if (MessageDialog("Write the rescue file " + record.file + " back to the whole flash of the board?", mkConfirmation,
                    mbsYesNo) != mrYes)
    return;
  ThenReload(*this, [&] { actions_.writeBackRescue(record); });
}

QSize TfrmHistory::InitialSize() const {
  // Wide enough for every column as its content needs, as tall as a dozen
  // rows, within the screen.
  QHeaderView* header = lvHistory->horizontalHeader();
  const QAbstractItemView* view = lvHistory;  // the public face of its size hints
  int columns = 0;
  for (int c = 0; c < kColumnCount; ++c) columns += std::max(header->sectionSizeHint(c), view->sizeHintForColumn(c));
  const int frame = 2 * lvHistory->frameWidth();
  const QMargins margins = layout()->contentsMargins();
  const int rowHeight = std::max(lvHistory->verticalHeader()->defaultSectionSize(), view->sizeHintForRow(0));
  const int rows = std::clamp(static_cast<int>(entries_.size()), 6, 12);
  const int width = columns + frame + lvHistory->verticalScrollBar()->sizeHint().width() + margins.left() +
                    margins.right();
  const QSize hint = sizeHint();
  const int height = hint.height() - lvHistory->sizeHint().height() + header->sizeHint().height() + rows * rowHeight +
                     frame + lvHistory->horizontalScrollBar()->sizeHint().height();
  QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  const QRect area = s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
  return QSize(std::clamp(width, std::min(560, area.width()), area.width() * 9 / 10),
               std::clamp(height, std::min(320, area.height()), area.height() * 8 / 10));
}

}  // namespace aldrabm
