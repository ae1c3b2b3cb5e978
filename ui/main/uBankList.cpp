// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/uBankList.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "base/uAbort.h"
#include "bios_id/uBiosDictionary.h"

namespace aldrabm {

// At the selection weight of 190 the second colour gets 65 parts: a channel of 251 blended with 0
// gives 47690 / 256 = 186. The alpha of both inputs is ignored and the result is opaque.
QRgb BlendColors(QRgb colour1, QRgb colour2, int weight) {
  // With a weight from 0 to 255 the quotient is at most 254, so the mask changes a value only for
  // weights outside that range.
  auto mix = [weight](int a, int b) { return ((a * weight + b * (255 - weight)) / 256) & 0xFF; };
  return qRgb(mix(qRed(colour1), qRed(colour2)), mix(qGreen(colour1), qGreen(colour2)),
              mix(qBlue(colour1), qBlue(colour2)));
}

QColor BankClassColour(TBankSizeClass sizeClass, const QColor& ordinary) {
  switch (sizeClass) {
    case bsEmpty: return QColor(0xFB, 0xF9, 0xCE);
    case bs256K: return QColor(0xA6, 0xCA, 0xF0);
    case bs512K: return QColor(0xC0, 0xDC, 0xC0);
    case bs1M: return QColor(0xC2, 0xE8, 0xFC);
    default: return ordinary;
  }
}

// The order of the arguments does not matter, because the lighter colour is always divided by the
// darker. The 0.05 on both sides keeps black from dividing by zero and sets the upper limit: white
// on black gives 1.05 / 0.05 = 21.
double ContrastRatio(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    // Undoes the sRGB gamma, which is linear near black and a power curve above; the weights below
    // apply to linear light only.
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Reads the Active colours whatever state the widget is in, so a row looks the same with and
// without focus.
QColor NodeBackground(TBankSizeClass sizeClass, bool selected, const QPalette& palette) {
  QColor back = BankClassColour(sizeClass, palette.color(QPalette::Active, QPalette::Base));
  if (selected)
    back = QColor(BlendColors(back.rgb(), palette.color(QPalette::Active, QPalette::Highlight).rgb(),
                              kSelectedBlendWeight));
  return back;
}

QColor NodeTextColour(TBankSizeClass sizeClass, bool selected, const QPalette& palette) {
  const QColor text = palette.color(QPalette::Active, QPalette::Text);
  if (!selected) return text;
  // The contrast is measured against the blended background that paint really fills, not against
  // the plain highlight colour.
  const QColor back = NodeBackground(sizeClass, selected, palette);
  const QColor highlighted = palette.color(QPalette::Active, QPalette::HighlightedText);
  constexpr double kReadable = 4.5;
  if (ContrastRatio(highlighted, back) >= kReadable) return highlighted;
  // The ordinary text colour wins ties, since a candidate must be strictly better. Black or white
  // reaches at least 4.58 (the square root of 21) on any opaque background, so this path ends
  // above kReadable too.
  QColor best = text;
  for (const QColor& candidate : {QColor(Qt::black), QColor(Qt::white)})
    if (ContrastRatio(candidate, back) > ContrastRatio(best, back)) best = candidate;
  return best;
}

QColor FocusMarkColour(const QPalette& palette) {
  auto worst = [&palette](const QColor& mark) {
    double least = 21.0;
    for (TBankSizeClass sizeClass : kAllSizeClasses)
      for (bool selected : {false, true})
        least = std::min(least, ContrastRatio(mark, NodeBackground(sizeClass, selected, palette)));
    return least;
  };
  QColor best = palette.color(QPalette::Active, QPalette::Text);
  for (const QColor& candidate : {QColor(Qt::black), QColor(Qt::white)})
    if (worst(candidate) > worst(best)) best = candidate;
  return best;
}

// ---------------------------------------------------------------- model

int TBankListModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is a row, and rows have no children. Without this check the
  // tree view would find the whole list again under each row.
  return parent.isValid() ? 0 : static_cast<int>(nodes_.size());
}

QVariant TBankListModel::data(const QModelIndex& index, int role) const {
  const TBankViewItem* item = index.isValid() ? Record(index.row()) : nullptr;
  if (!item) return {};
  switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(item->Description);
    case StaticTextRole: return QStringLiteral("\r\n") + QString::fromStdString(item->InfoText);
    case NodeHeightRole: return NodeHeight(index.row());
    case ContentsRole:
      return item->Description == kUnknownDescription ? QString::fromStdString(item->Contents) : QString();
    default: return {};
  }
}

Qt::ItemFlags TBankListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // No editing, dragging, dropping or check boxes.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// Updates nest through a depth counter. ClearNodes and several AppendNode calls inside one outer
// pair move the depth between 1 and 2 and cause a single reset. A reset drops the selection in
// attached views, so a caller that wants to keep it must restore it afterwards.
void TBankListModel::BeginUpdate() {
  if (updateDepth_++ == 0) beginResetModel();
}

void TBankListModel::EndUpdate() {
  // A surplus call at depth 0 is ignored, so the counter cannot go negative and upset the next
  // BeginUpdate.
  if (updateDepth_ > 0 && --updateDepth_ == 0) endResetModel();
}

void TBankListModel::FreeNode(TNode& node) {
  node.Item.Bank = nullptr;
  node.Item.InfoText.clear();
  node.Item.Description.clear();
  node.Item.Contents.clear();
}

void TBankListModel::ClearNodes() {
  BeginUpdate();
  for (auto& node : nodes_) FreeNode(node);
  nodes_.clear();
  EndUpdate();
}

// The node is completed before BeginUpdate, so the exception leaves both the list and the update
// depth unchanged. A bank of 4 slots at a slotHeight of 30 becomes 120 pixels tall.
void TBankListModel::AppendNode(const TBankViewItem& item, int slotHeight) {
  if (!item.Bank) throw EAldraError("No bank assigned to node");
  TNode node;
  node.Item = item;
  node.Height = TFlashImage::SlotsOfClass(item.Bank->SizeClass()) * slotHeight;
  // Values outside the known classes count as one slot.
  if (node.Height <= 0) node.Height = slotHeight;
  BeginUpdate();
  nodes_.push_back(std::move(node));
  EndUpdate();
}

// The pointer leads into the vector and goes stale with the next AppendNode or ClearNodes, so use
// it at once and do not store it.
const TBankViewItem* TBankListModel::Record(int row) const {
  if (row < 0 || row >= static_cast<int>(nodes_.size())) return nullptr;
  return &nodes_[static_cast<size_t>(row)].Item;
}

// Reports one changed row instead of a reset, so selection and scroll position survive a
// dictionary edit. A row outside the list is ignored.
void TBankListModel::SetDescription(int row, const std::string& description) {
  if (row < 0 || row >= static_cast<int>(nodes_.size())) return;
  nodes_[static_cast<size_t>(row)].Item.Description = description;
  const QModelIndex i = index(row, 0);
  emit dataChanged(i, i, {Qt::DisplayRole});
}

int TBankListModel::NodeHeight(int row) const {
  if (row < 0 || row >= static_cast<int>(nodes_.size())) return 0;
  return nodes_[static_cast<size_t>(row)].Height;
}

// ---------------------------------------------------------------- delegate

void TBankListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = qobject_cast<const TBankListModel*>(index.model());
  const TBankViewItem* item = model ? model->Record(index.row()) : nullptr;
  if (!item || !item->Bank) return;

  const bool selected = option.state & QStyle::State_Selected;
  const QPalette& pal = option.palette;
  const QRect r = option.rect;

  painter->save();
  // Background by size class; a selected node keeps a tint of its colour.
  const QColor back = NodeBackground(item->Bank->SizeClass(), selected, pal);
  painter->fillRect(r, back);

  const QColor textColour = NodeTextColour(item->Bank->SizeClass(), selected, pal);
  const QRect textRect = r.adjusted(kTextIndent, kSeparatorWidth, 0, 0);
  const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs | Qt::TextDontClip;

  // The description, bold, on the first line.
  QFont bold = option.font;
  bold.setBold(true);
  painter->setFont(bold);
  painter->setPen(textColour);
  painter->setClipRect(r);
  const QString description = index.data(Qt::DisplayRole).toString();
  const QString firstLine = description.section(QLatin1Char('\n'), 0, 0).remove(QLatin1Char('\r'));
  painter->drawText(textRect, flags, firstLine);

  // What the bytes hold, after a description the dictionary does not give,
  // on the same line: a line more would not fit a 256 KB node in the
  // smallest window, and a described bank keeps the name its user gave it.
  const QString contents = index.data(TBankListModel::ContentsRole).toString();
  QFont regular = option.font;
  regular.setBold(false);
  if (!contents.isEmpty()) {
    painter->setFont(regular);
    const int gap = QFontMetrics(bold).horizontalAdvance(firstLine + QStringLiteral("  "));
    painter->drawText(textRect.adjusted(gap, 0, 0, 0), flags, contents);
  }

  // The static text starts with a line break, so the info text begins on the
  // second line; it breaks only at its own line breaks.
  painter->setFont(regular);
  QString info = index.data(TBankListModel::StaticTextRole).toString();
  info.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  painter->drawText(textRect, flags, info);

  // The separator above every node but the one of the image's first bank.
  if (item->Bank->Index() != 0) {
    const QColor line = selected ? QColor(kSelectedSeparatorColour) : pal.color(QPalette::Active, QPalette::Highlight);
    painter->fillRect(QRect(r.left(), r.top(), r.width(), kSeparatorWidth), line);
  }
  painter->restore();
}

QSize TBankListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  return QSize(option.rect.width(), index.data(TBankListModel::NodeHeightRole).toInt());
}

// ---------------------------------------------------------------- view

TBankListView::TBankListView(QWidget* parent) : QTreeView(parent) {
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setIndentation(0);
  // With uniform heights the view would take one row's height for all and the map of the chip
  // would be lost.
  setUniformRowHeights(false);
  setItemsExpandable(false);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragEnabled(false);
  setAcceptDrops(false);
  setDragDropMode(QAbstractItemView::NoDragDrop);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // A row can fill much of the viewport, so scrolling by whole rows would jump too far.
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  header()->setStretchLastSection(true);
  setItemDelegate(new TBankListDelegate(this));
  // The selection keeps the highlight colour while the list has no focus.
  QPalette pal = palette();
  pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
  setPalette(pal);
}

// The selection model gives no useful order, hence the sort. Before a model is set there is no
// selection model, and the result is empty.
std::vector<int> TBankListView::SelectedRows() const {
  std::vector<int> rows;
  if (!selectionModel()) return rows;
  for (const QModelIndex& i : selectionModel()->selectedRows()) rows.push_back(i.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

int TBankListView::SelectedCount() const {
  return selectionModel() ? static_cast<int>(selectionModel()->selectedRows().size()) : 0;
}

// A viewport height of 245 gives 30, which leaves 5 pixels free below eight slots.
int TBankListView::SlotHeight() const {
  // The size the viewport has without scroll bars: right even before the
  // view has been shown and laid out.
  return maximumViewportSize().height() / 8;
}

void TBankListView::reset() {
  QTreeView::reset();
  freshStart_ = true;
}

void TBankListView::SelectOnly(int row) {
  const QModelIndex i = model()->index(row, 0);
  selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(i);
}

void TBankListView::mousePressEvent(QMouseEvent* event) {
  freshStart_ = false;
  if (event->button() == Qt::RightButton) {
    // A right click selects the node under the mouse before the menu opens; a
    // node already in the selection keeps the selection as it is.
    const QModelIndex i = indexAt(event->position().toPoint());
    if (i.isValid() && selectionModel() && !selectionModel()->isSelected(i)) {
      selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    event->accept();
    return;
  }
  QTreeView::mousePressEvent(event);
}

void TBankListView::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if ((event->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
      (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
    freshStart_ = false;
    OpenPopupMenuAtCurrent();
    event->accept();
    return;
  }
  const int rows = model() ? model()->rowCount() : 0;
  if (freshStart_ && modifiers == Qt::NoModifier && rows > 0 && selectionModel() &&
      !selectionModel()->hasSelection()) {
    // Qt would move on from the node it made current on its own, unselected
    // and unchosen: the first Down would select the second bank.
    int row = -1;
    switch (event->key()) {
      case Qt::Key_Down:
      case Qt::Key_Up:
      case Qt::Key_Home: row = 0; break;
      case Qt::Key_End: row = rows - 1; break;
      default: break;
    }
    if (row >= 0) {
      freshStart_ = false;
      SelectOnly(row);
      event->accept();
      return;
    }
  }
  // Any other key, and the arrows with Ctrl or Shift, work as Qt has them.
  if (event->key() != Qt::Key_Shift && event->key() != Qt::Key_Control && event->key() != Qt::Key_Alt &&
      event->key() != Qt::Key_Meta)
    freshStart_ = false;
  QTreeView::keyPressEvent(event);
}

void TBankListView::focusInEvent(QFocusEvent* event) {
  // Qt makes the first node current here, unselected, when none is.
  QTreeView::focusInEvent(event);
  if (selectionModel() && !selectionModel()->hasSelection()) freshStart_ = true;
  // The mark of the current node appears.
  viewport()->update();
}

void TBankListView::focusOutEvent(QFocusEvent* event) {
  QTreeView::focusOutEvent(event);
  viewport()->update();
}

void TBankListView::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  if (event->reason() == QContextMenuEvent::Keyboard) {
    OpenPopupMenuAtCurrent();
    return;
  }
  ShowPopupMenu(event->globalPos());
}

void TBankListView::OpenPopupMenuAtCurrent() {
  if (!popupMenu_ || !model() || !selectionModel() || model()->rowCount() == 0) return;
  QModelIndex current = currentIndex();
  if (!current.isValid()) {
    SelectOnly(0);
  } else if (!selectionModel()->isSelected(current)) {
    SelectOnly(current.row());
  } else {
    scrollTo(current);
  }
  current = currentIndex();
  ShowPopupMenu(viewport()->mapToGlobal(visualRect(current).topLeft() + kKeyboardMenuOffset));
}

void TBankListView::ShowPopupMenu(const QPoint& globalPos) {
  if (!popupMenu_) return;
  emit PopupMenuOpening();
  popupMenu_->popup(globalPos);
}

void TBankListView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  const bool selected = selectionModel() && selectionModel()->isSelected(index);
  if (selected) opt.state |= QStyle::State_Selected;
  else opt.state &= ~QStyle::State_Selected;
  itemDelegateForIndex(index)->paint(painter, opt, index);

  // The current node, while the list has the focus: a 1-pixel outline just
  // inside the node, under the separator, so the keyboard user sees where
  // the next Space or arrow acts.
  if (hasFocus() && index.row() == currentIndex().row() && currentIndex().isValid()) {
    const QRect r = option.rect.adjusted(1, kSeparatorWidth + 1, -2, -2);
    if (r.width() > 0 && r.height() > 0) {
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing, false);
      painter->setPen(QPen(FocusMarkColour(opt.palette), 1));
      painter->setBrush(Qt::NoBrush);
      painter->drawRect(r);
      painter->restore();
    }
  }
}

}  // namespace aldrabm
