// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The bank list: one node per bank of the image, each as tall as the share of
// the flash its bank occupies, so the list reads as a map of the chip. A Qt
// model / view / delegate trio; the model holds no bank data beyond two cached
// texts per node and is rebuilt from the image after every change of the bank
// structure.
#include <QAbstractListModel>
#include <QColor>
#include <QModelIndex>
#include <QPoint>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <string>
#include <vector>

#include "image/uFlashAldra.h"

class QMenu;

namespace aldrabm {

// The record of one node. Bank is not owned: the image owns its banks, and the
// list is rebuilt before a bank it shows can go away.
struct TBankViewItem {
  TFlashBank* Bank = nullptr;
  std::string InfoText;     // Bank->GetInfoText() when the node was made; never refreshed
  std::string Description;  // Bank->GetDescription(dictionary); follows dictionary edits
  std::string Contents;     // ContentsSummary of the bank's bytes when the node was made; "" for none
};

// For each of red, green and blue: (c1 * weight + c2 * (255 - weight)) / 256,
// fraction dropped, kept to 8 bits. The divisor is 256, so blending a channel
// of 255 with itself gives 254.
QRgb BlendColors(QRgb colour1, QRgb colour2, int weight);

// The weight of a selected node's own colour against the highlight colour.
// The bank colours are pale and the default highlight is a mid blue; a
// heavier weight left a selected 256 KB node at a contrast of about 1.2:1 to
// its unselected self, which many eyes cannot tell apart. At 110 every class
// keeps a tint of its own and, with the default highlight, stands at 1.5:1 or
// more (256 KB, the closest, at about 1.55:1).
constexpr int kSelectedBlendWeight = 110;
// The separator above a selected node.
constexpr QRgb kSelectedSeparatorColour = 0xFFFFCACAu;
// Pen width of the separator line.
constexpr int kSeparatorWidth = 2;

// Background of a node by the size class of its bank; `ordinary` (the list's
// own background) for the 2 MB and 4 MB classes and any other value.
QColor BankClassColour(TBankSizeClass sizeClass, const QColor& ordinary);

// The contrast ratio of two colours (1 to 21) by their relative luminance.
double ContrastRatio(const QColor& a, const QColor& b);
// The background of a node and the colour of its texts, as painted.
QColor NodeBackground(TBankSizeClass sizeClass, bool selected, const QPalette& palette);
// The highlight-text colour where it reads on the background (a contrast of
// at least 4.5:1); else whichever of the ordinary text colour, black and
// white reads best. A pale bank blended with the highlight colour stays pale,
// and white text on it cannot be read.
QColor NodeTextColour(TBankSizeClass sizeClass, bool selected, const QPalette& palette);
// The colour of the mark of the current node: of the text colour, black and
// white, the one whose worst contrast on the background of any size class,
// selected or not, is best, so the mark reads wherever the current node is.
QColor FocusMarkColour(const QPalette& palette);
// The size classes a node can show, for whatever must hold on all of them.
inline constexpr TBankSizeClass kAllSizeClasses[] = {bsEmpty, bs256K, bs512K, bs1M, bs2M, bs4M};

class TBankListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum TRole {
    StaticTextRole = Qt::UserRole + 1,  // CR LF + InfoText, drawn under the description
    NodeHeightRole,                     // the node's height in pixels
    ContentsRole,                       // what the bytes hold, shown while the dictionary names no description
  };

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // A bulk update: views learn of the changes once, when the outermost one ends.
  void BeginUpdate();
  void EndUpdate();

  // Removes all nodes; each is released through FreeNode.
  void ClearNodes();
  // Appends a node with `item` as its record and initialises it: raises
  // EAldraError "No bank assigned to node" (and appends nothing) when the
  // record holds no bank; the node's height is the bank's slots times
  // slotHeight.
  void AppendNode(const TBankViewItem& item, int slotHeight);

  // The record of a row, nullptr outside the list.
  const TBankViewItem* Record(int row) const;
  void SetDescription(int row, const std::string& description);
  int NodeHeight(int row) const;

 private:
  struct TNode {
    TBankViewItem Item;
    int Height = 0;
  };
  static void FreeNode(TNode& node);
  std::vector<TNode> nodes_;
  int updateDepth_ = 0;
};

// Paints a node: the class colour (blended with the highlight colour when
// selected), the bold description on the first line, the info text under it,
// and the separator above every node but the one of the image's first bank.
class TBankListDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Horizontal offset of both texts within the node.
  static constexpr int kTextIndent = 5;
};

class TBankListView : public QTreeView {
  Q_OBJECT

 public:
  explicit TBankListView(QWidget* parent = nullptr);

  // The menu a right click, the Menu key and Shift+F10 open (not owned).
  void SetPopupMenu(QMenu* menu) { popupMenu_ = menu; }
  QMenu* PopupMenu() const { return popupMenu_; }

  // Where the keyboard opens the menu, from the top-left corner of the
  // current node: below its separator, clear of the mark.
  static constexpr QPoint kKeyboardMenuOffset{8, 8};

  // The selected rows, top to bottom, whatever order they were selected in.
  std::vector<int> SelectedRows() const;
  int SelectedCount() const;

  // The height of one slot: the client height divided by 8, fraction dropped.
  int SlotHeight() const;

  // A model reset (every rebuild of the list) leaves no current node, so the
  // first arrow key starts again at the top.
  void reset() override;

 signals:
  // Just before the menu opens, whether by mouse or keyboard: the owner
  // brings the enabling rules of its actions up to date here, so the menu
  // shows them as they stand for the new selection.
  void PopupMenuOpening();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  // The delegate paints the whole row, selection included; the view adds the
  // mark of the current node while it has the focus.
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  // The menu from the keyboard: at the current node, which is selected alone
  // first unless it is in the selection already; the first node when none is
  // current. Nothing opens on an empty list.
  void OpenPopupMenuAtCurrent();
  void ShowPopupMenu(const QPoint& globalPos);
  // Selects `row` alone and makes it current.
  void SelectOnly(int row);

  QMenu* popupMenu_ = nullptr;
  // True from the moment the list gets the focus, or is rebuilt, with
  // nothing selected, until the first key or click: the first Down, Up or
  // Home then selects the first node and End the last, rather than moving on
  // from a node that was never chosen.
  bool freshStart_ = true;
};

}  // namespace aldrabm
