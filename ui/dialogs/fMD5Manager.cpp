// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/fMD5Manager.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "base/uMessages.h"
#include "chip/uDetectAldra.h"
#include "net/uDictionaryUpdate.h"
#include "ui/dialogs/uAppGuard.h"
#include "ui/dialogs/uDialogs.h"
#include "ui/dialogs/uMD5Model.h"
#include "ui/dialogs/uMouse.h"

namespace aldrabm {

namespace {

constexpr int kClientWidth = 536;   // an outer size of 544 x 412 on a sizeable frame
constexpr int kClientHeight = 385;

}  // namespace

// ---------------------------------------------------------------------------
// Focus (the current cell) and selection. Every move of the focus asks the
// form first; the selection is always the focused row.

class TDictionarySelection : public QItemSelectionModel {
 public:
  TDictionarySelection(TDictionaryModel* model, TfrmMD5Manager* form) : QItemSelectionModel(model), form_(form) {}

  // Set while the form moves the focus itself without asking.
  bool bypass = false;

  void setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override;

  void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override {
    const QModelIndex current = currentIndex();
    if (!bypass && !selection.isEmpty() && (command & (Select | Toggle))) {
      bool onCurrent = current.isValid();
      for (const QItemSelectionRange& r : selection)
        if (r.top() != current.row() || r.bottom() != current.row()) onCurrent = false;
      if (!onCurrent) {
        if (!current.isValid()) return;
        QItemSelectionModel::select(QItemSelection(model()->index(current.row(), 0), model()->index(current.row(), 1)),
                                    ClearAndSelect);
        return;
      }
    }
    QItemSelectionModel::select(selection, command);
  }
  using QItemSelectionModel::select;

  // Moves the focus without asking the form.
  void ForceCurrent(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) {
    const bool was = bypass;
    bypass = true;
    QItemSelectionModel::setCurrentIndex(index, command);
    bypass = was;
  }

 private:
  TfrmMD5Manager* form_;
};

// The list control: gives the form access to the open editor.
class TDictionaryView : public QTableView {
 public:
  using QTableView::QTableView;

  // Set while the view takes the keyboard focus: a plain item view then makes
  // its first cell current, but the focus of this list moves only when asked.
  bool takingFocus = false;

  void focusInEvent(QFocusEvent* event) override {
    takingFocus = true;
    QTableView::focusInEvent(event);
    takingFocus = false;
  }

  // A single click on the focused cell opens its editor after 250 ms, unless
  // the click turns out to be part of a double click (which opens it at once).
  void mousePressEvent(QMouseEvent* event) override {
    const QModelIndex at = indexAt(event->position().toPoint());
    clickOnCurrent_ = event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier && at.isValid() &&
                      at == currentIndex() && state() != EditingState;
    EditTimer().stop();
    QTableView::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    QTableView::mouseReleaseEvent(event);
    if (clickOnCurrent_ && indexAt(event->position().toPoint()) == currentIndex()) EditTimer().start();
    clickOnCurrent_ = false;
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    EditTimer().stop();
    clickOnCurrent_ = false;
    QTableView::mouseDoubleClickEvent(event);
  }
  bool EditPending() const { return editTimer_ && editTimer_->isActive(); }

  QWidget* OpenEditor() const {
    const QModelIndex current = currentIndex();
    return current.isValid() && state() == EditingState ? indexWidget(current) : nullptr;
  }
  void CommitEditor() {
    if (QWidget* editor = OpenEditor()) {
      commitData(editor);
      closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
  }
  void CancelEditor() {
    EditTimer().stop();
    if (QWidget* editor = OpenEditor()) closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
  }

 private:
  void StartDelayedEdit() {
    if (state() != EditingState && currentIndex().isValid()) edit(currentIndex());
  }
  QTimer& EditTimer() {
    if (!editTimer_) {
      editTimer_ = new QTimer(this);
      editTimer_->setSingleShot(true);
      editTimer_->setInterval(250);
      QObject::connect(editTimer_, &QTimer::timeout, this, [this] { StartDelayedEdit(); });
    }
    return *editTimer_;
  }
  QTimer* editTimer_ = nullptr;
  bool clickOnCurrent_ = false;
};

void TDictionarySelection::setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) {
  const QModelIndex old = currentIndex();
  if (!bypass && !old.isValid() && form_->view_->takingFocus) return;
  if (bypass || !old.isValid() || (index.isValid() && index.row() == old.row())) {
    QItemSelectionModel::setCurrentIndex(index, command);
    return;
  }
  // The text being typed belongs to the old row: it counts before the row is judged.
  const QPersistentModelIndex target(index);
  form_->view_->CommitEditor();
  const QModelIndex now = currentIndex();
  if (!now.isValid()) {
    QItemSelectionModel::setCurrentIndex(target, command);
    return;
  }
  if (index.isValid() && !target.isValid()) return;  // the row asked for is gone
  bool allowed = true;
  form_->lvDictionaryFocusChanging(now.row(), target.isValid() ? target.row() : -1, allowed);
  if (!allowed) return;
  QItemSelectionModel::setCurrentIndex(target, command);
}

// Cells: "[none]" for empty ones, plain text always (the default painting
// never interprets markup), the focused row on light yellow with only the
// focused cell highlighted; an edit commits only what was typed.
class TDictionaryDelegate : public QStyledItemDelegate {
 public:
  TDictionaryDelegate(QTableView* view) : QStyledItemDelegate(view), view_(view) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QModelIndex current = view_->currentIndex();
    if (current.isValid() && index.row() == current.row()) {
      painter->fillRect(opt.rect, TfrmMD5Manager::FocusedRowColor());
      if (index.column() != current.column()) opt.state &= ~QStyle::State_Selected;
    }
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
  }

  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    // Leaving a cell untouched changes nothing.
    if (auto* line = qobject_cast<QLineEdit*>(editor); line && !line->isModified()) return;
    QStyledItemDelegate::setModelData(editor, model, index);
  }

 private:
  QTableView* view_;
};

// ---------------------------------------------------------------------------
// TfrmMD5Manager

TfrmMD5Manager::TfrmMD5Manager(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("frmMD5Manager"));
  setWindowTitle(QStringLiteral("MD5 Manager"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);
  QFont font = QApplication::font("QDialog");
  font.setPointSize(8);
  setFont(font);
  Entries = &ownEntries_;
  // A server that keeps silent is given up after this long.
  DownloadOptions.TimeoutMs = 20'000;

  model_ = new TDictionaryModel(
      this, [this](int row, int column, const QString& text) { lvDictionaryNewText(row, column, text); });
  view_ = new TDictionaryView(this);
  lvDictionary = view_;
  view_->setObjectName(QStringLiteral("lvDictionary"));
  view_->setModel(model_);
  selection_ = new TDictionarySelection(model_, this);
  view_->setSelectionModel(selection_);
  view_->setItemDelegate(new TDictionaryDelegate(view_));
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // A focus move opens the editor by itself; a click on a cell of the
  // selected row must not start a second, delayed edit that would fail.
  view_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::DoubleClicked);
  view_->setShowGrid(true);
  view_->setWordWrap(false);
  view_->setSortingEnabled(false);  // sorted by the form, see lvDictionaryHeaderClick
  view_->verticalHeader()->hide();
  view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
  QHeaderView* header = view_->horizontalHeader();
  header->setSectionsClickable(true);
  header->setSectionsMovable(true);
  header->setSortIndicatorShown(true);
  header->setSortIndicator(sortColumn_, sortOrder_);
  header->setHighlightSections(false);
  header->resizeSection(1, 225);
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  header->setSectionResizeMode(1, QHeaderView::Interactive);
  header->resizeSection(0, 294);
  connect(header, &QHeaderView::sectionClicked, this,
          [this](int logical) { RunGuarded([&] { lvDictionaryHeaderClick(logical); }); });
  connect(selection_, &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current, const QModelIndex&) {
    view_->viewport()->update();
    RunGuarded([&] { lvDictionaryFocusChanged(current.isValid() ? current.row() : -1, current.column()); });
  });
  connect(selection_, &QItemSelectionModel::selectionChanged, this, [this] { actRemoveUpdate(); });
  connect(model_, &QAbstractItemModel::rowsRemoved, this, [this] { actRemoveUpdate(); });
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { actRemoveUpdate(); });

  actUpdate = new QAction(QStringLiteral("Internet Update"), this);
  actUpdate->setObjectName(QStringLiteral("actUpdate"));
  actAdd = new QAction(QStringLiteral("Add"), this);
  actAdd->setObjectName(QStringLiteral("actAdd"));
  actRemove = new QAction(QStringLiteral("Remove"), this);
  actRemove->setObjectName(QStringLiteral("actRemove"));
  connect(actUpdate, &QAction::triggered, this, [this] { RunGuarded([this] { actUpdateExecute(); }); });
  connect(actAdd, &QAction::triggered, this, [this] { RunGuarded([this] { actAddExecute(); }); });
  connect(actRemove, &QAction::triggered, this, [this] { RunGuarded([this] { actRemoveExecute(); }); });

  auto makeButton = [this](const char* name, const QString& text, QAction* action) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(name));
    // Enter presses the button that has the focus; with the focus in the list
    // (or an open edit) there is no default button, so Enter commits an edit
    // and never closes the dialog.
    b->setAutoDefault(true);
    if (action) {
      connect(b, &QPushButton::clicked, action, &QAction::trigger);
      connect(action, &QAction::changed, b, [b, action] { b->setEnabled(action->isEnabled()); });
    }
    return b;
  };
  btnUpdate = makeButton("btnUpdate", actUpdate->text(), actUpdate);
  btnAdd = makeButton("btnAdd", actAdd->text(), actAdd);
  btnRemove = makeButton("btnRemove", actRemove->text(), actRemove);
  btnOK = makeButton("btnOK", QStringLiteral("OK"), nullptr);
  btnCancel = makeButton("btnCancel", QStringLiteral("Cancel"), nullptr);
  connect(btnOK, &QPushButton::clicked, this, [this] { accept(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });  // Escape does the same

  setTabOrder(view_, btnUpdate);
  setTabOrder(btnUpdate, btnOK);
  setTabOrder(btnOK, btnCancel);
  setTabOrder(btnCancel, btnRemove);
  setTabOrder(btnRemove, btnAdd);

  lblDownload = new QLabel(this);
  lblDownload->setObjectName(QStringLiteral("lblDownload"));
  lblDownload->setTextFormat(Qt::PlainText);
  lblDownload->hide();
  // Every digest shows whole in the window's font: 32 of the widest hex
  // digit, the cell's text margins and the grid line.
  {
    const QFontMetrics fm(view_->font());
    int digit = 0;
    for (const char c : std::string("0123456789abcdefABCDEF")) digit = std::max(digit, fm.horizontalAdvance(QLatin1Char(c)));
    const int margin = 2 * (view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view_) + 1);
    digestColumnWidth_ = std::max(225, 32 * digit + margin + 1 + 4);
    header->resizeSection(1, digestColumnWidth_);
  }

  resize(std::max(kClientWidth, 294 + digestColumnWidth_ + 17), kClientHeight);
  // Smaller, OK would slide over Remove: the left buttons end at 265, OK and
  // Cancel take the last 162 pixels; the list keeps a few rows.
  setMinimumSize(265 + 5 + 162, 46 + 100);
  actRemoveUpdate();
}

TfrmMD5Manager::~TfrmMD5Manager() = default;

void TfrmMD5Manager::keyPressEvent(QKeyEvent* event) {
  // A focused button takes Enter itself and never gets here. Qt would press
  // the button that had the focus first (it stays the dialog's default).
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TfrmMD5Manager::setVisible(bool visible) {
  SetVisibleWithoutImplicitDefault(*this, visible, [this](bool v) { QDialog::setVisible(v); });
}

QColor TfrmMD5Manager::FocusedRowColor() { return QColor(251, 249, 206); }

void TfrmMD5Manager::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  LayoutControls();
}

void TfrmMD5Manager::LayoutControls() {
  const int w = width(), h = height();
  // Anchors: the list to all four sides, the left buttons to the bottom left,
  // OK and Cancel to the bottom right. During a download its progress line
  // takes the list's last 20 pixels.
  const int progress = lblDownload->isVisible() ? 20 : 0;
  view_->setGeometry(8, 8, w - 15, h - 46 - progress);
  lblDownload->setGeometry(8, h - 36 - progress + 2, w - 15, progress > 0 ? progress - 4 : 0);
  btnUpdate->setGeometry(8, h - 32, 97, 25);
  btnAdd->setGeometry(110, h - 32, 75, 25);
  btnRemove->setGeometry(190, h - 32, 75, 25);
  btnOK->setGeometry(w - 162, h - 32, 75, 25);
  btnCancel->setGeometry(w - 82, h - 32, 75, 25);
}

void TfrmMD5Manager::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized()) MinimizeApplication();
}

void TfrmMD5Manager::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous() || shown_) return;
  shown_ = true;
  RunGuarded([this] { FormShow(); });
}

void TfrmMD5Manager::done(int result) {
  if (downloading_) {
    // OK cannot apply a list that is about to change; Cancel (its button,
    // Escape, the close box) stops only the download: the dialog stays open
    // with every entry it held, edits of this session included.
    if (result == QDialog::Rejected) {
      cancelRequested_ = true;
      if (download_) download_->Cancel();
      lblDownload->setText(QStringLiteral("Stopping the download..."));
    }
    return;
  }
  FormClose();
  QDialog::done(result);
}

void TfrmMD5Manager::SetEntries(TDictionaryEntries& list) {
  Entries = &list;
  Modified = false;
}

void TfrmMD5Manager::FocusDigest(std::string digest) {
  if (RowCount() == 0 || PendingDigest.empty()) {
    PendingDigest = digest;
    return;
  }
  PendingDigest.clear();
  const int row = FindDictionaryRow(model_->Rows(), digest);
  if (row >= 0) SetFocusedRow(row, 0);
}

void TfrmMD5Manager::FillList() {
  view_->setUpdatesEnabled(false);
  model_->Reset(DictionaryRows(*Entries));
  Sort();
  view_->setUpdatesEnabled(true);
}

void TfrmMD5Manager::FormShow() {
  if (RowCount() == 0) FillList();
  FocusDigest(PendingDigest);
}

void TfrmMD5Manager::FormClose() { view_->CancelEditor(); }

int TfrmMD5Manager::RowCount() const { return model_->RowCount(); }
const TDictionaryItem& TfrmMD5Manager::Row(int row) const { return model_->Row(row); }
int TfrmMD5Manager::FocusedRow() const {
  const QModelIndex c = selection_->currentIndex();
  return c.isValid() ? c.row() : -1;
}
int TfrmMD5Manager::FocusedColumn() const {
  const QModelIndex c = selection_->currentIndex();
  return c.isValid() ? c.column() : -1;
}

void TfrmMD5Manager::SetFocusedRow(int row, int column) {
  if (row < 0) {
    selection_->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
    return;
  }
  const QModelIndex index = model_->index(row, std::max(column, 0));
  selection_->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  if (selection_->currentIndex() == index) view_->scrollTo(index);
}

void TfrmMD5Manager::RemoveRowQuietly(int row) {
  const QModelIndex current = selection_->currentIndex();
  if (current.isValid() && current.row() == row) {
    view_->CancelEditor();
    selection_->ForceCurrent(QModelIndex(), QItemSelectionModel::Clear);
  }
  model_->Remove(row);
}

void TfrmMD5Manager::lvDictionaryNewText(int row, int column, const QString& newText) {
  TDictionaryRowEdit edit = EditDictionaryRow(model_->Rows(), row, column, newText.toStdString(), *Entries);
  if (!edit.Changed) return;
  model_->SetRow(row, std::move(edit.Item));
  if (edit.MergedRow >= 0) RemoveRowQuietly(edit.MergedRow);
  Modified = true;
}

void TfrmMD5Manager::lvDictionaryFocusChanging(int oldRow, int newRow, bool& allowed) {
  if (oldRow < 0 || oldRow == newRow || oldRow >= RowCount()) return;
  switch (LeaveDictionaryRow(Row(oldRow))) {
    case TDictionaryRowLeave::Remove:
      RemoveRowQuietly(oldRow);
      allowed = true;
      break;
    case TDictionaryRowLeave::Refuse:
      // The row keeps the focus, and its selection.
      selection_->ForceCurrent(selection_->currentIndex(),
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      allowed = false;
      break;
    case TDictionaryRowLeave::Allow:
      break;
  }
}

void TfrmMD5Manager::lvDictionaryFocusChanged(int row, int column) {
  if (row < 0 || downloading_) return;
  // Opened once the event that moved the focus (a click, a key) is through,
  // so that the rest of its handling cannot close the new editor again.
  const QPersistentModelIndex index(model_->index(row, std::max(column, 0)));
  QTimer::singleShot(0, view_, [this, index] {
    if (!downloading_ && index.isValid() && view_->currentIndex() == QModelIndex(index) && !view_->OpenEditor())
      view_->edit(index);
  });
}

int TfrmMD5Manager::lvDictionaryCompareNodes(const TDictionaryItem& a, const TDictionaryItem& b, int column) const {
  return CompareDictionaryRows(a, b, column);
}

void TfrmMD5Manager::Sort() {
  model_->Reorder(SortedDictionaryOrder(model_->Rows(), sortColumn_, sortOrder_ == Qt::AscendingOrder));
  view_->horizontalHeader()->setSortIndicator(sortColumn_, sortOrder_);
}

void TfrmMD5Manager::lvDictionaryHeaderClick(int column) {
  if (column == sortColumn_) {
    sortOrder_ = sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
  } else {
    sortColumn_ = column;
    sortOrder_ = Qt::AscendingOrder;
  }
  Sort();
}

void TfrmMD5Manager::actAddExecute() {
  const QPersistentModelIndex added(model_->index(model_->Append({}), 0));
  Sort();
  view_->setFocus();
  SetFocusedRow(added.row(), 0);
  if (selection_->currentIndex() != QModelIndex(added)) {
    // The focus could not leave a half-filled row: the new row goes again.
    if (added.isValid()) model_->Remove(added.row());
  }
  // The focus move opens the editor on the new row's description.
}

void TfrmMD5Manager::actRemoveExecute() {
  view_->setUpdatesEnabled(false);
  const int column = std::max(FocusedColumn(), 0);
  view_->CancelEditor();
  QPersistentModelIndex next;
  for (;;) {
    const QModelIndexList selected = selection_->selectedRows();
    if (selected.isEmpty()) break;
    const int row = selected.first().row();
    next = row + 1 < RowCount() ? QPersistentModelIndex(model_->index(row + 1, 0)) : QPersistentModelIndex();
    RemoveDictionaryRowEntry(Row(row), *Entries);
    RemoveRowQuietly(row);
    selection_->ForceCurrent(QModelIndex(), QItemSelectionModel::Clear);
  }
  int target = next.isValid() ? next.row() : RowCount() - 1;
  SetFocusedRow(target, column);
  view_->setFocus();
  Modified = true;
  view_->setUpdatesEnabled(true);
}

void TfrmMD5Manager::actRemoveUpdate() {
  actRemove->setEnabled(!downloading_ && selection_->hasSelection());
}

void TfrmMD5Manager::actUpdateExecute() {
  cancelRequested_ = false;
  DownloadUpdate();
  FillList();
}

void TfrmMD5Manager::SetInputEnabled(bool enabled) {
  view_->setEnabled(enabled);
  actUpdate->setEnabled(enabled);
  actAdd->setEnabled(enabled);
  btnOK->setEnabled(enabled);
  // Cancel stays live: it stops the download.
  actRemoveUpdate();
}

void TfrmMD5Manager::DownloadUpdate() {
  // Disabling the controls moves the focus to Cancel, the one left enabled,
  // and a click on Cancel (the stop) puts it there too. Left there, the next
  // Return would press Cancel and drop every edit: the focus goes back where
  // the user had it.
  struct TCleanUp {
    TfrmMD5Manager* form;
    QPointer<QWidget> focus;
    ~TCleanUp() {
      form->downloading_ = false;
      form->download_ = nullptr;
      form->SetInputEnabled(true);
      const bool usable = focus && focus != form->btnCancel && focus->isEnabled() && focus->isVisible();
      QWidget* back = usable ? focus.data() : form->view_;
      back->setFocus(Qt::OtherFocusReason);
      BusyCursorOff();
    }
  } cleanUp{this, focusWidget()};
  view_->CancelEditor();
  cancelRequested_ = false;
  downloading_ = true;
  SetInputEnabled(false);
  BusyCursorOn();

  const std::string url = DictionaryUpdateURL();
  THttpAddress address;
  const QString host = ParseHttpAddress(url, address) ? QString::fromStdString(address.Host) : QString();
  // The progress line: where from, and the seconds since the start, so the
  // user sees that the download is alive.
  QElapsedTimer clock;
  clock.start();
  const auto showProgress = [this, &clock, host] {
    if (cancelRequested_) return;
    const qint64 seconds = clock.elapsed() / 1000;
    const QString from = host.isEmpty() ? QString() : QStringLiteral(" from ") + host;
    lblDownload->setText(QStringLiteral("Downloading BIOS descriptions%1... %2 s").arg(from).arg(seconds));
  };
  showProgress();
  lblDownload->show();
  LayoutControls();
  QTimer ticker;
  ticker.setInterval(250);
  connect(&ticker, &QTimer::timeout, this, showProgress);
  ticker.start();
  struct THideProgress {
    TfrmMD5Manager* form;
    ~THideProgress() {
      form->lblDownload->hide();
      form->LayoutControls();
    }
  } hideProgress{this};

  THttpGet download;
  download_ = &download;
  // The worker only posts an empty call to wake the event loop below.
  download.Start(url, DownloadOptions, [] { QMetaObject::invokeMethod(qApp, [] {}, Qt::QueuedConnection); });
  while (!download.Finished()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  ticker.stop();
  const THttpGetResult& result = download.Wait();
  // Stopped by the user: nothing merged, nothing to report.
  if (cancelRequested_ && !result.Success) return;
  if (!result.Success) {
    ReportUpdateFailure(result);
    return;
  }
  const size_t added = MergeDictionaryText(result.Body, *Entries);
  if (added > 0) Modified = true;
  BusyCursorOff();
  ShowNotice(added == 1 ? std::string("1 BIOS description was added.")
                        : std::to_string(added) + " BIOS descriptions were added.");
}

void TfrmMD5Manager::ReportUpdateFailure(const THttpGetResult& result) {
  BusyCursorOff();
  BringApplicationToFront();
  // The transfer library's own words go to the debug log only; the user reads
  // why in a sentence of this program's own.
  DebugLogLine("Dictionary update failed: " + result.Detail);
  MessageDialog(std::string(kUpdateFailureMessage) + "\r\n\r\n" +
                    UpdateFailureSentence(result, DictionaryUpdateURL(), DownloadOptions),
                mkError, mbsCancel, 0);
}

}  // namespace aldrabm
