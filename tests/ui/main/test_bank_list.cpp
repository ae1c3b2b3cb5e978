// SPDX-License-Identifier: GPL-3.0-or-later
// The bank list: nodes, heights, selection, and the painting checked by the
// pixels of the rendered list.
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>

#include "base/uAbort.h"
#include "tests/ui/main/main_test_util.h"

namespace aldrabm::testing {
namespace {

class BankListTest : public MainWindowTest {
 protected:
  TfrmMain& OpenList() {
    TfrmMain& w = Open();
    slot_ = w.lvBanks->viewport()->height() / 8;
    return w;
  }

  // The list as it is painted, in viewport coordinates.
  QImage Render() {
    QApplication::processEvents();
    QWidget* vp = window_->lvBanks->viewport();
    return vp->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }

  QRgb Highlight() const { return window_->lvBanks->palette().color(QPalette::Active, QPalette::Highlight).rgb(); }
  QRgb Base() const { return window_->lvBanks->palette().color(QPalette::Active, QPalette::Base).rgb(); }

  static QRgb Px(const QImage& img, int x, int y) { return img.pixel(x, y) | 0xFF000000u; }

  // A point of a node's background: right side, below the separator, away
  // from the texts.
  QPoint Background(int top) const { return QPoint(window_->lvBanks->viewport()->width() - 6, top + slot_ / 2); }

  void ClickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton) {
    const QRect r = window_->lvBanks->visualRect(window_->lvBanksModel->index(row, 0));
    QTest::mouseClick(window_->lvBanks->viewport(), button, modifiers, r.center());
  }

  std::vector<int> Selected() const { return window_->lvBanks->SelectedRows(); }

  int slot_ = 0;
};

const QRgb kEmpty = qRgb(0xFB, 0xF9, 0xCE);
const QRgb k256 = qRgb(0xA6, 0xCA, 0xF0);
const QRgb k512 = qRgb(0xC0, 0xDC, 0xC0);
const QRgb k1M = qRgb(0xC2, 0xE8, 0xFC);

TEST(BlendColors, DividesBy256) {
  EXPECT_EQ(BlendColors(qRgb(255, 255, 255), qRgb(255, 255, 255), 190), qRgb(254, 254, 254));
  EXPECT_EQ(BlendColors(qRgb(0, 0, 0), qRgb(0, 0, 0), 190), qRgb(0, 0, 0));
  // (0xFB*190 + 0x30*65) / 256 = 198, (0xF9*190 + 0x8C*65) / 256 = 220, (0xCE*190 + 0xC6*65) / 256 = 203
  EXPECT_EQ(BlendColors(kEmpty, qRgb(0x30, 0x8C, 0xC6), 190), qRgb(198, 220, 203));
  EXPECT_EQ(BlendColors(qRgb(100, 0, 255), qRgb(0, 100, 255), 255), qRgb(99, 0, 254));
  EXPECT_EQ(BlendColors(qRgb(100, 0, 255), qRgb(0, 100, 255), 0), qRgb(0, 99, 254));
}

TEST(BankClassColour, TableOfClasses) {
  const QColor ordinary(1, 2, 3);
  EXPECT_EQ(BankClassColour(bsEmpty, ordinary).rgb(), kEmpty);
  EXPECT_EQ(BankClassColour(bs256K, ordinary).rgb(), k256);
  EXPECT_EQ(BankClassColour(bs512K, ordinary).rgb(), k512);
  EXPECT_EQ(BankClassColour(bs1M, ordinary).rgb(), k1M);
  EXPECT_EQ(BankClassColour(bs2M, ordinary), ordinary);
  EXPECT_EQ(BankClassColour(bs4M, ordinary), ordinary);
  EXPECT_EQ(BankClassColour(static_cast<TBankSizeClass>(9), ordinary), ordinary);
}

TEST_F(BankListTest, NodeWithoutABankIsRefused) {
  TfrmMain& w = OpenList();
  const int rows = w.lvBanksModel->rowCount();
  try {
    w.lvBanksModel->AppendNode(TBankViewItem{}, slot_);
    ADD_FAILURE() << "a node without a bank was made";
  } catch (const EAldraError& e) {
    EXPECT_STREQ(e.what(), "No bank assigned to node");
  }
  EXPECT_EQ(w.lvBanksModel->rowCount(), rows);
  EXPECT_EQ(w.BankOfNode(QModelIndex()), nullptr);
  EXPECT_EQ(w.BankOfNode(w.lvBanksModel->index(99, 0)), nullptr);
}

TEST_F(BankListTest, FreshImagePaintsEightPaleYellowSlotsWithSeparators) {
  TfrmMain& w = OpenList();
  const QImage img = Render();
  ASSERT_EQ(w.lvBanksModel->rowCount(), 8);
  for (int k = 0; k < 8; ++k) {
    const int top = k * slot_;
    EXPECT_EQ(Px(img, Background(top).x(), Background(top).y()), kEmpty) << k;
    const QRgb sep = k == 0 ? kEmpty : Highlight();
    for (int dy : {0, 1}) {
      EXPECT_EQ(Px(img, 10, top + dy), sep) << "node " << k << " line " << dy;
      EXPECT_EQ(Px(img, img.width() - 1, top + dy), sep) << "node " << k << " line " << dy;
    }
    EXPECT_EQ(Px(img, 10, top + 2), kEmpty) << k;
  }
  // Below the eight slots the list shows its own background.
  if (8 * slot_ < img.height()) {
    EXPECT_EQ(Px(img, 10, img.height() - 1), Base());
  }
}

TEST_F(BankListTest, TextsAreDrawnOnTwoLinesAtTheLeft) {
  TfrmMain& w = OpenList();
  const QImage img = Render();
  // Some pixels of the first node differ from its background: on the first
  // text line (the description) and on the second (the info text), starting
  // a few pixels in from the left.
  const int line = QFontMetrics(w.lvBanks->font()).lineSpacing();
  auto inked = [&](int y0, int y1, int x0, int x1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += Px(img, x, y) != kEmpty;
    return n;
  };
  EXPECT_GT(inked(2, 2 + line, 0, 100), 10);
  EXPECT_GT(inked(2 + line, 2 + 2 * line, 0, 160), 10);
  EXPECT_EQ(inked(2, slot_, 0, TBankListDelegate::kTextIndent), 0);
  // The bold description is wider than the same text in the regular font.
  QFont bold = w.lvBanks->font();
  bold.setBold(true);
  EXPECT_GT(QFontMetrics(bold).horizontalAdvance("<Unknown>"),
            QFontMetrics(w.lvBanks->font()).horizontalAdvance("<Unknown>"));
  int right = 0;
  for (int y = 2; y < 2 + line; ++y)
    for (int x = 0; x < img.width() - 10; ++x)
      if (Px(img, x, y) != kEmpty) right = std::max(right, x);
  EXPECT_GE(right - TBankListDelegate::kTextIndent + 2, QFontMetrics(bold).horizontalAdvance("<Unknown>") - 2);
}

TEST_F(BankListTest, ClassColoursAndHeights) {
  TfrmMain& w = OpenList();
  // 256 KB, 512 KB, 1 MB, empty: 1 + 2 + 4 + 1 slots.
  SetBanks({0x40000, 0x80000, 0x100000, 0});
  const int tops[] = {0, slot_, 3 * slot_, 7 * slot_};
  const int heights[] = {slot_, 2 * slot_, 4 * slot_, slot_};
  const QRgb colours[] = {k256, k512, k1M, kEmpty};
  for (int k = 0; k < 4; ++k) {
    const QRect r = w.lvBanks->visualRect(w.lvBanksModel->index(k, 0));
    EXPECT_EQ(r.top(), tops[k]) << k;
    EXPECT_EQ(r.height(), heights[k]) << k;
  }
  const QImage img = Render();
  for (int k = 0; k < 4; ++k) {
    // The whole height of the node carries its colour (right edge, below the separator).
    for (int y = tops[k] + 2; y < tops[k] + heights[k]; ++y)
      ASSERT_EQ(Px(img, img.width() - 3, y), colours[k]) << "node " << k << " y " << y;
    if (k > 0) {
      EXPECT_EQ(Px(img, img.width() - 3, tops[k]), Highlight()) << k;
    }
  }
}

TEST_F(BankListTest, OneMegabyteBankThenFourEmptyOnes) {
  TfrmMain& w = OpenList();
  SetBanks({0x100000, 0, 0, 0, 0});
  const QImage img = Render();
  EXPECT_EQ(w.lvBanks->visualRect(w.lvBanksModel->index(0, 0)).height(), 4 * slot_);
  EXPECT_EQ(Px(img, 200, 4 * slot_ - 1), k1M);
  EXPECT_EQ(Px(img, 200, 4 * slot_), Highlight());
  EXPECT_EQ(Px(img, 200, 4 * slot_ + 1), Highlight());
  EXPECT_EQ(Px(img, 200, 4 * slot_ + 2), kEmpty);
  for (int k = 1; k < 5; ++k) EXPECT_EQ(w.lvBanks->visualRect(w.lvBanksModel->index(k, 0)).height(), slot_);
}

TEST_F(BankListTest, TwoMegabyteBankFillsTheListWithTheOrdinaryBackground) {
  TfrmMain& w = OpenList();
  SetBanks({0x200000});
  const QImage img = Render();
  EXPECT_EQ(w.lvBanks->visualRect(w.lvBanksModel->index(0, 0)).height(), 8 * slot_);
  EXPECT_GE(8 * slot_, img.height() - 7);  // fills the list but for the fraction of a slot
  for (int y : {0, 1, slot_, 4 * slot_, 8 * slot_ - 1}) EXPECT_EQ(Px(img, 200, y), Base()) << y;
  // The first bank has no separator.
  EXPECT_NE(Px(img, 200, 0), Highlight());
}

TEST_F(BankListTest, SelectedNodeBlendsItsColourAndTurnsItsSeparatorPink) {
  TfrmMain& w = OpenList();
  SetBanks({0x40000, 0x80000, 0, 0, 0, 0});
  Select({1});
  const QImage img = Render();
  const int top = slot_;
  EXPECT_EQ(Px(img, 200, top + slot_), BlendColors(k512, Highlight(), kSelectedBlendWeight));
  EXPECT_EQ(Px(img, 200, top), qRgb(0xFF, 0xCA, 0xCA));
  EXPECT_EQ(Px(img, 200, top + 1), qRgb(0xFF, 0xCA, 0xCA));
  // Its neighbours keep their own colours and separators.
  EXPECT_EQ(Px(img, 200, slot_ / 2), k256);
  EXPECT_EQ(Px(img, 200, 3 * slot_), Highlight());
  EXPECT_EQ(Px(img, 200, 3 * slot_ + slot_ / 2), kEmpty);

  // The texts of a selected node take the colour that reads on it (the
  // highlight-text colour only where its contrast is 4.5:1 or more): the ink
  // of the node is the one closest to it.
  const QColor text = NodeTextColour(bs512K, true, w.lvBanks->palette());
  EXPECT_GE(ContrastRatio(text, QColor(BlendColors(k512, Highlight(), kSelectedBlendWeight))), 4.5);
  int best = 1 << 30;
  for (int y = top + 2; y < top + 2 * slot_; ++y)
    for (int x = 0; x < 150; ++x) {
      const QRgb p = Px(img, x, y);
      const int d = std::abs(qRed(p) - text.red()) + std::abs(qGreen(p) - text.green()) + std::abs(qBlue(p) - text.blue());
      best = std::min(best, d);
    }
  EXPECT_LT(best, 40);

  // The first bank selected: blended, still without a separator.
  Select({0});
  const QImage first = Render();
  EXPECT_EQ(Px(first, 200, 0), BlendColors(k256, Highlight(), kSelectedBlendWeight));
  EXPECT_EQ(Px(first, 200, slot_ / 2), BlendColors(k256, Highlight(), kSelectedBlendWeight));
}

TEST_F(BankListTest, SelectionKeepsItsColourWithoutFocus) {
  TfrmMain& w = OpenList();
  Select({3});
  w.ddCorvanePortAddress->setFocus();
  ASSERT_FALSE(w.lvBanks->hasFocus());
  const QImage img = Render();
  EXPECT_EQ(Px(img, 200, 3 * slot_ + slot_ / 2), BlendColors(kEmpty, Highlight(), kSelectedBlendWeight));
}

TEST_F(BankListTest, MultiSelectionWithCtrlAndShiftInListOrder) {
  TfrmMain& w = OpenList();
  SetBanks({0x40000, 0x40000, 0, 0x40000, 0x40000, 0, 0, 0});
  ClickRow(4);
  EXPECT_EQ(Selected(), (std::vector<int>{4}));
  ClickRow(1, Qt::ShiftModifier);
  EXPECT_EQ(Selected(), (std::vector<int>{1, 2, 3, 4}));
  ClickRow(6, Qt::ControlModifier);
  EXPECT_EQ(Selected(), (std::vector<int>{1, 2, 3, 4, 6}));
  ClickRow(2, Qt::ControlModifier);
  EXPECT_EQ(Selected(), (std::vector<int>{1, 3, 4, 6}));

  // Whatever order they were picked in, the banks come top to bottom.
  EXPECT_EQ(w.SelectedCount(), 4);
  EXPECT_EQ(w.SelectedBank(), &w.FImage->GetBank(1));
  const std::vector<TFlashBank*> banks = w.SelectedBanks();
  ASSERT_EQ(banks.size(), 4u);
  EXPECT_EQ(banks[0], &w.FImage->GetBank(1));
  EXPECT_EQ(banks[3], &w.FImage->GetBank(6));
  EXPECT_TRUE(w.SelectionHasEmptyBank());
  ClickRow(6, Qt::ControlModifier);
  EXPECT_FALSE(w.SelectionHasEmptyBank());

  // A plain click starts over.
  ClickRow(0);
  EXPECT_EQ(Selected(), (std::vector<int>{0}));
  w.SelectAllNodes();
  EXPECT_EQ(w.SelectedCount(), 8);
}

TEST_F(BankListTest, RightClickSelectsBeforeThePopupMenuOpens) {
  TfrmMain& w = OpenList();
  ClickRow(0);
  ClickRow(5, Qt::NoModifier, Qt::RightButton);
  EXPECT_EQ(Selected(), (std::vector<int>{5}));

  // A right click inside a selection keeps it.
  ClickRow(2, Qt::ControlModifier);
  ASSERT_EQ(Selected(), (std::vector<int>{2, 5}));
  ClickRow(2, Qt::NoModifier, Qt::RightButton);
  EXPECT_EQ(Selected(), (std::vector<int>{2, 5}));

  // The menu opens at the mouse with the rules already applied.
  w.UpdateActions();
  const QPoint at = w.lvBanks->visualRect(w.lvBanksModel->index(2, 0)).center();
  QContextMenuEvent menu(QContextMenuEvent::Mouse, at, w.lvBanks->viewport()->mapToGlobal(at));
  QApplication::sendEvent(w.lvBanks->viewport(), &menu);
  EXPECT_TRUE(w.popBank->isVisible());
  EXPECT_FALSE(w.actBankOpen->isEnabled());  // two selected
  EXPECT_TRUE(w.actBankClear->isEnabled());
  w.popBank->close();
}

TEST_F(BankListTest, RebuildClearsTheSelectionRefreshKeepsIt) {
  TfrmMain& w = OpenList();
  SetBanks({0x40000, 0x40000, 0x80000, 0, 0, 0});
  Select({1, 2});
  w.RebuildBankList();
  EXPECT_EQ(w.SelectedCount(), 0);

  Select({1, 2});
  TFlashBank& bank = w.FImage->GetBank(1);
  EXPECT_EQ(w.lvBanksModel->index(1, 0).data().toString(), QStringLiteral("<Unknown>"));
  // Descriptions come from the user and files: shown as they stand.
  w.FDictionary->SetDescription(bank.GetDigest(), "<b>Board</b> & \"BIOS\"");
  w.RefreshDescriptions();
  EXPECT_EQ(w.lvBanksModel->index(1, 0).data().toString(), QStringLiteral("<b>Board</b> & \"BIOS\""));
  EXPECT_EQ(w.lvBanksModel->index(2, 0).data().toString(), QStringLiteral("<Unknown>"));
  EXPECT_EQ(Selected(), (std::vector<int>{1, 2}));
  // The info text is not refreshed; it names the bank's file and slots.
  EXPECT_EQ(w.lvBanksModel->index(2, 0).data(TBankListModel::StaticTextRole).toString(),
            QStringLiteral("\r\nFile: bank3.bin\r\nSize: 512 KB        Banks: 3,4"));
  EXPECT_EQ(w.lvBanksModel->index(3, 0).data(TBankListModel::StaticTextRole).toString(),
            QStringLiteral("\r\nSize: 256 KB        Bank: 5"));
}

TEST_F(BankListTest, ListSettings) {
  TfrmMain& w = OpenList();
  EXPECT_TRUE(w.lvBanks->isHeaderHidden());
  EXPECT_FALSE(w.lvBanks->uniformRowHeights());
  EXPECT_EQ(w.lvBanks->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(w.lvBanks->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(w.lvBanks->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(w.lvBanks->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(w.lvBanks->frameShape(), QFrame::NoFrame);
  EXPECT_EQ(w.lvBanks->PopupMenu(), w.popBank);
  const Qt::ItemFlags flags = w.lvBanksModel->flags(w.lvBanksModel->index(0, 0));
  EXPECT_FALSE(flags & Qt::ItemIsEditable);
  EXPECT_FALSE(flags & Qt::ItemIsDragEnabled);
  EXPECT_FALSE(flags & Qt::ItemIsUserCheckable);
}


// ---------------------------------------------------------------- the keyboard

// The list as a keyboard user reaches it: the focus comes by Tab from the
// box before it.
class BankListKeysTest : public BankListTest {
 protected:
  void FocusList() {
    window_->btnHistory->setFocus(Qt::OtherFocusReason);
    window_->lvBanks->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(window_->lvBanks->hasFocus());
  }

  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window_->lvBanks, static_cast<Qt::Key>(key), modifiers);
  }

  int Current() const { return window_->lvBanks->currentIndex().row(); }

  // Where the menu is meant to open for a row, in global coordinates.
  QPoint MenuPointOf(int row) const {
    const QRect r = window_->lvBanks->visualRect(window_->lvBanksModel->index(row, 0));
    return window_->lvBanks->viewport()->mapToGlobal(r.topLeft() + TBankListView::kKeyboardMenuOffset);
  }

  // The offscreen platform leaves the window inactive once the menu has
  // gone, which a desktop does not: it is made active again.
  void CloseMenu() {
    window_->popBank->hide();
    QApplication::processEvents();
    QApplication::setActiveWindow(window_.get());
    QApplication::processEvents();
  }
};

TEST_F(BankListKeysTest, MenuKeyAndShiftF10OpenTheMenuAtTheCurrentNode) {
  TfrmMain& w = OpenList();
  struct TKey {
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* name;
  };
  const TKey keys[] = {{Qt::Key_Menu, Qt::NoModifier, "Menu"}, {Qt::Key_F10, Qt::ShiftModifier, "Shift+F10"}};

  // What the menu's items say at the moment it is about to show, before the
  // event loop has had a chance to apply the rules on its own.
  int shown = 0;
  bool openEnabled = false, saveEnabled = false, pasteEnabled = true;
  QObject::connect(w.popBank, &QMenu::aboutToShow, [&] {
    ++shown;
    openEnabled = w.actBankOpen->isEnabled();
    saveEnabled = w.actBankSave->isEnabled();
    pasteEnabled = w.actBankPaste->isEnabled();
  });

  for (const TKey& k : keys) {
    SCOPED_TRACE(k.name);
    SetBanks({0x40000, 0x40000, 0, 0x40000, 0, 0, 0, 0});
    FocusList();

    // No current node (a rebuild leaves none): the first node is made
    // current and selected. The rules were last applied with nothing
    // selected, so Open and Save were off.
    w.RebuildBankList();
    w.UpdateActions();
    ASSERT_FALSE(w.actBankOpen->isEnabled());
    ASSERT_FALSE(w.lvBanks->currentIndex().isValid());
    shown = 0;
    Key(k.key, k.modifiers);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(w.popBank->isVisible());
    EXPECT_EQ(Selected(), (std::vector<int>{0}));
    EXPECT_EQ(Current(), 0);
    EXPECT_TRUE(openEnabled);
    EXPECT_TRUE(saveEnabled);
    EXPECT_FALSE(pasteEnabled);  // nothing copied
    EXPECT_EQ(w.popBank->pos(), MenuPointOf(0));
    CloseMenu();

    // A current node outside the selection is selected alone.
    Select({1});
    w.lvBanks->selectionModel()->setCurrentIndex(w.lvBanksModel->index(3, 0), QItemSelectionModel::NoUpdate);
    shown = 0;
    Key(k.key, k.modifiers);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(Selected(), (std::vector<int>{3}));
    EXPECT_EQ(Current(), 3);
    EXPECT_TRUE(openEnabled);
    EXPECT_EQ(w.popBank->pos(), MenuPointOf(3));
    CloseMenu();

    // A current node inside the selection keeps the selection, and the
    // rules see two banks, one of them empty, though they were last applied
    // to one bank that is not.
    Select({1});
    w.UpdateActions();
    ASSERT_TRUE(w.actBankOpen->isEnabled());
    Select({1, 2});
    w.lvBanks->selectionModel()->setCurrentIndex(w.lvBanksModel->index(2, 0), QItemSelectionModel::NoUpdate);
    shown = 0;
    Key(k.key, k.modifiers);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(Selected(), (std::vector<int>{1, 2}));
    EXPECT_EQ(Current(), 2);
    EXPECT_FALSE(openEnabled);  // two selected
    EXPECT_FALSE(saveEnabled);  // one of them is empty
    EXPECT_EQ(w.popBank->pos(), MenuPointOf(2));
    CloseMenu();

    // Other modifiers are not the menu keys.
    Key(Qt::Key_F10, Qt::ControlModifier);
    Key(Qt::Key_Menu, Qt::ControlModifier);
    EXPECT_FALSE(w.popBank->isVisible());

    // A list without nodes opens nothing.
    SetBanks({});
    ASSERT_EQ(w.lvBanksModel->rowCount(), 0);
    FocusList();
    shown = 0;
    Key(k.key, k.modifiers);
    EXPECT_EQ(shown, 0);
    EXPECT_FALSE(w.popBank->isVisible());
  }
}

TEST_F(BankListKeysTest, MenuKeyThroughTheWindowOpensTheMenuOnce) {
  // The key as the window system delivers it, to the window: whatever Qt
  // makes of an unanswered Menu key must not open the menu a second time.
  TfrmMain& w = OpenList();
  int shown = 0;
  QObject::connect(w.popBank, &QMenu::aboutToShow, [&] { ++shown; });
  FocusList();
  QTest::keyClick(w.windowHandle(), Qt::Key_Menu);
  QApplication::processEvents();
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(w.popBank->isVisible());
  EXPECT_EQ(Selected(), (std::vector<int>{0}));
  CloseMenu();

  // A context-menu event from the keyboard (as some platforms send for the
  // Menu key) opens it at the current node too, not at the mouse.
  w.lvBanks->selectionModel()->setCurrentIndex(w.lvBanksModel->index(4, 0), QItemSelectionModel::NoUpdate);
  shown = 0;
  QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(1, 1), w.lvBanks->mapToGlobal(QPoint(1, 1)));
  QApplication::sendEvent(w.lvBanks->viewport(), &menu);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(Selected(), (std::vector<int>{4}));
  EXPECT_EQ(w.popBank->pos(), MenuPointOf(4));
  CloseMenu();
}

TEST_F(BankListKeysTest, FirstArrowSelectsTheFirstNode) {
  TfrmMain& w = OpenList();
  struct TCase {
    std::vector<uint32_t> banks;
    int key;
    int row;  // selected alone, and current
  };
  const std::vector<uint32_t> eight(8, 0);
  const std::vector<uint32_t> one{0x200000};
  const TCase cases[] = {
      {eight, Qt::Key_Down, 0}, {eight, Qt::Key_Up, 0}, {eight, Qt::Key_Home, 0}, {eight, Qt::Key_End, 7},
      {one, Qt::Key_Down, 0},   {one, Qt::Key_Up, 0},   {one, Qt::Key_Home, 0},   {one, Qt::Key_End, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.banks.size() << " banks, key " << std::hex << c.key);
    SetBanks(c.banks);
    // When the list gets the focus.
    FocusList();
    Key(c.key);
    EXPECT_EQ(Selected(), (std::vector<int>{c.row}));
    EXPECT_EQ(Current(), c.row);

    // After a rebuild with the focus in the list: nothing is selected, and
    // the same key starts again at the top.
    w.RebuildBankList();
    EXPECT_EQ(w.SelectedCount(), 0);
    Key(c.key);
    EXPECT_EQ(Selected(), (std::vector<int>{c.row}));
  }

  // From then on the arrows move as ever.
  SetBanks(eight);
  FocusList();
  Key(Qt::Key_Down);
  Key(Qt::Key_Down);
  EXPECT_EQ(Selected(), (std::vector<int>{1}));
  Key(Qt::Key_Up);
  EXPECT_EQ(Selected(), (std::vector<int>{0}));
}

TEST_F(BankListKeysTest, CtrlAndShiftArrowsKeepTheirMultiSelection) {
  TfrmMain& w = OpenList();
  SetBanks(std::vector<uint32_t>(8, 0));
  FocusList();
  // Ctrl moves the current node without selecting; Space then picks it.
  Key(Qt::Key_Down, Qt::ControlModifier);
  Key(Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(Current(), 2);
  EXPECT_EQ(w.SelectedCount(), 0);
  Key(Qt::Key_Space, Qt::ControlModifier);
  EXPECT_EQ(Selected(), (std::vector<int>{2}));
  Key(Qt::Key_Down, Qt::ControlModifier);
  Key(Qt::Key_Down, Qt::ControlModifier);
  Key(Qt::Key_Space, Qt::ControlModifier);
  EXPECT_EQ(Selected(), (std::vector<int>{2, 4}));
  // Shift extends from the anchor.
  Key(Qt::Key_Down);
  Key(Qt::Key_Down, Qt::ShiftModifier);
  Key(Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(Selected(), (std::vector<int>{5, 6, 7}));

  // A selection made before the list lost the focus is where the arrows go
  // on from when it comes back.
  Select({3});
  w.lvBanks->selectionModel()->setCurrentIndex(w.lvBanksModel->index(3, 0), QItemSelectionModel::NoUpdate);
  FocusList();
  Key(Qt::Key_Down);
  EXPECT_EQ(Selected(), (std::vector<int>{4}));
}

TEST_F(BankListKeysTest, CurrentNodeIsMarkedOnlyWhileTheListHasTheFocus) {
  TfrmMain& w = OpenList();
  SetBanks({0x40000, 0x80000, 0x40000, 0, 0, 0});
  const QColor mark = FocusMarkColour(w.lvBanks->palette());
  // The outline: its four sides, each checked at one point clear of the texts.
  auto sides = [&](int row) {
    const QRect r = w.lvBanks->visualRect(w.lvBanksModel->index(row, 0));
    return std::vector<QPoint>{{r.left() + 1, r.center().y()},
                               {r.right() - 1, r.center().y()},
                               {r.right() - 10, r.top() + kSeparatorWidth + 1},
                               {r.right() - 10, r.bottom() - 1}};
  };
  struct TCase {
    bool selected;  // the current node is selected, or only current
    TBankSizeClass sizeClass;
    int row;
  };
  const TCase cases[] = {{true, bs256K, 0}, {true, bs512K, 1}, {false, bs256K, 2}, {false, bsEmpty, 3}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "row " << c.row << (c.selected ? " selected" : " current only"));
    Select({});
    if (c.selected) Select({c.row});
    w.lvBanks->selectionModel()->setCurrentIndex(w.lvBanksModel->index(c.row, 0), QItemSelectionModel::NoUpdate);
    const QColor back = NodeBackground(c.sizeClass, c.selected, w.lvBanks->palette());

    FocusList();
    const QImage focused = Render();
    for (const QPoint& p : sides(c.row)) EXPECT_EQ(Px(focused, p.x(), p.y()), mark.rgb()) << p.x() << "," << p.y();
    // Just inside and outside the outline the node keeps its background.
    const QPoint in = sides(c.row)[0] + QPoint(1, 0);
    EXPECT_EQ(Px(focused, in.x(), in.y()), back.rgb());
    EXPECT_EQ(Px(focused, in.x() - 2, in.y()), back.rgb());
    // No other node carries it.
    for (int other = 0; other < w.lvBanksModel->rowCount(); ++other) {
      if (other == c.row) continue;
      const QPoint p = sides(other)[0];
      EXPECT_NE(Px(focused, p.x(), p.y()), mark.rgb()) << "row " << other;
    }

    w.ddCorvanePortAddress->setFocus(Qt::TabFocusReason);
    ASSERT_FALSE(w.lvBanks->hasFocus());
    const QImage unfocused = Render();
    for (const QPoint& p : sides(c.row)) EXPECT_EQ(Px(unfocused, p.x(), p.y()), back.rgb()) << p.x() << "," << p.y();
    // Losing the focus takes the mark away, not the current node.
    EXPECT_EQ(Current(), c.row);
  }
}

// ---------------------------------------------------------------- the look of a selection

TEST_F(BankListTest, EverySizeClassShowsItsSelection) {
  TfrmMain& w = OpenList();
  const QPalette palette = w.lvBanks->palette();
  const QColor mark = FocusMarkColour(palette);
  for (TBankSizeClass cls : kAllSizeClasses) {
    SCOPED_TRACE(::testing::Message() << "class " << int(cls));
    const QColor plain = NodeBackground(cls, false, palette);
    const QColor selected = NodeBackground(cls, true, palette);
    // Unselected nodes keep their colours.
    EXPECT_EQ(plain, BankClassColour(cls, palette.color(QPalette::Active, QPalette::Base)));
    // Selected and unselected are told apart by more than a shade.
    EXPECT_GE(ContrastRatio(selected, plain), 1.5);
    for (bool isSelected : {false, true}) {
      const QColor back = isSelected ? selected : plain;
      EXPECT_GE(ContrastRatio(NodeTextColour(cls, isSelected, palette), back), 4.5) << isSelected;
      // The mark of the current node reads as a line on either (3:1, as for
      // any part of a control).
      EXPECT_GE(ContrastRatio(mark, back), 3.0) << isSelected;
    }
  }

  // As painted: two 256 KB nodes side by side, the second selected.
  SetBanks({0x40000, 0x40000, 0, 0, 0, 0, 0});
  Select({1});
  const QImage img = Render();
  const QColor painted0 = QColor(Px(img, 200, slot_ / 2));
  const QColor painted1 = QColor(Px(img, 200, slot_ + slot_ / 2));
  EXPECT_EQ(painted0, QColor(k256));
  EXPECT_GE(ContrastRatio(painted1, painted0), 1.5);
}

}  // namespace
}  // namespace aldrabm::testing
