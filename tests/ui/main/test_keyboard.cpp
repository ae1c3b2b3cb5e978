// SPDX-License-Identifier: GPL-3.0-or-later
// Every command of the main window by keyboard: the Tab chain through the
// picture buttons, Space and Return on a focused button, a key for every
// command that obeys its action's enabling rule, tool tips that name those
// keys, the port box's own editing keys, and the buttons' pictures while the
// window is disabled.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <map>
#include <string>
#include <vector>

#include "sim/uVirtualBoard.h"
#include "tests/ui/main/commands_test_util.h"

namespace aldrabm::testing {
namespace {

class KeyboardTest : public CommandsTest {
 protected:
  // A window on the board with an image of banks of `blocks` 256 KB blocks
  // (the whole flash, every bank with data), bank 1 marked by Copy and bank
  // 0 selected: every command of the window is open on the Aldra Pro.
  TfrmMain& OpenAllOpen(TVirtualBoard& board, const std::vector<int>& blocks = {1, 1, 1, 1}) {
    TfrmMain& w = OpenWithBoard(board, true);
    SetBiosBanks(blocks);
    w.FCopySource = &w.FImage->GetBank(1);
    Select({0});
    w.UpdateActions();
    return w;
  }

  // The object name of the control holding the focus (the port box for its
  // line edit).
  static std::string FocusName() {
    QWidget* f = QApplication::focusWidget();
    if (!f) return "(none)";
    if (qobject_cast<QLineEdit*>(f) && f->parentWidget()) f = f->parentWidget();
    return f->objectName().toStdString();
  }

  // The controls Tab visits from the port box until it comes back to it.
  std::vector<std::string> TabChain(Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    window_->ddCorvanePortAddress->setFocus(Qt::TabFocusReason);
    std::vector<std::string> chain{FocusName()};
    for (int i = 0; i < 40; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
      if (FocusName() == chain.front()) break;
      chain.push_back(FocusName());
    }
    return chain;
  }

  // Counts each action's triggers with its command cut off, so that a key
  // runs nothing but shows whether it reached the action.
  void CutOffAndCount() {
    counts_.clear();
    for (QAction* a : window_->findChildren<QAction*>()) {
      QObject::disconnect(a, &QAction::triggered, window_.get(), nullptr);
      counts_[a] = 0;
      QObject::connect(a, &QAction::triggered, window_.get(), [this, a] { ++counts_[a]; });
    }
  }

  // Types `keys` as the window system hands them in: to the window, which
  // gives them to the focused control unless a shortcut of the window takes
  // them first.
  void Type(const QKeySequence& keys) {
    const QKeyCombination k = keys[0];
    QTest::keyClick(window_->windowHandle(), k.key(), k.keyboardModifiers());
  }

  std::map<QAction*, int> counts_;
};

// ---------------------------------------------------------------- Tab

TEST_F(KeyboardTest, TabVisitsTheGroupsInTheirOrderAndSkipsClosedCommands) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenAllOpen(board);
  const std::vector<std::string> all{
      "ddCorvanePortAddress", "btnImageNew",     "btnImageOpen",     "btnImageSave",   "SpeedButton1",
      "btnBankOpen",          "btnBankSave",     "btnBankClear",     "btnBankCopy",    "btnBankPaste",
      "btnBankFlash",         "btnBankVerify",   "ddCorvaneType",    "btnCorvaneRead", "btnCorvaneFlash",
      "btnCorvaneErase",      "btnCorvaneVerify", "btnCorvaneInfo",  "chkSkipUnchanged", "btnHistory",
      "lvBanks"};
  EXPECT_EQ(TabChain(), all);
  // Shift+Tab goes the same way back.
  std::vector<std::string> back{all.front()};
  back.insert(back.end(), all.rbegin(), all.rend() - 1);
  EXPECT_EQ(TabChain(Qt::ShiftModifier), back);

  // No bank selected and an unchanged image: the bank commands, New and Save
  // are closed and Tab passes them by.
  w.lvBanks->clearSelection();
  w.FImage->Modified = false;
  w.UpdateActions();
  EXPECT_EQ(TabChain(),
            (std::vector<std::string>{"ddCorvanePortAddress", "btnImageNew", "btnImageOpen", "SpeedButton1",
                                      "ddCorvaneType", "btnCorvaneRead", "btnCorvaneFlash", "btnCorvaneErase",
                                      "btnCorvaneVerify", "btnCorvaneInfo", "chkSkipUnchanged", "btnHistory",
                                      "lvBanks"}));
}

TEST_F(KeyboardTest, WithoutABoardTabReachesOnlyTheOpenCommands) {
  TfrmMain& w = Open();
  w.SuspendAutoDetect();
  w.UpdateActions();
  // The port box has the focus from the start.
  EXPECT_EQ(FocusName(), "ddCorvanePortAddress");
  EXPECT_EQ(TabChain(),
            (std::vector<std::string>{"ddCorvanePortAddress", "btnImageOpen", "SpeedButton1", "ddCorvaneType",
                                      "btnCorvaneInfo", "chkSkipUnchanged", "btnHistory", "lvBanks"}));
}

TEST_F(KeyboardTest, AFocusedButtonShowsItAndAClickLeavesTheFocusAlone) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenAllOpen(board);
  const QImage unfocused = w.btnCorvaneRead->grab().toImage();
  w.btnCorvaneRead->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(w.btnCorvaneRead->hasFocus());
  const QImage focused = w.btnCorvaneRead->grab().toImage();
  EXPECT_NE(focused, unfocused) << "the focused button looks as when it has no focus";
  // A frame along the button's top edge is what shows it.
  int edge = 0;
  for (int x = 0; x < focused.width(); ++x)
    edge += focused.pixel(x, 0) != unfocused.pixel(x, 0) || focused.pixel(x, 1) != unfocused.pixel(x, 1);
  EXPECT_GT(edge, focused.width() / 2);

  // The mouse presses a button without taking the focus from the port box.
  CutOffAndCount();
  w.ddCorvanePortAddress->setFocus(Qt::TabFocusReason);
  QTest::mouseClick(w.btnCorvaneInfo, Qt::LeftButton);
  EXPECT_EQ(counts_[w.actCorvaneInfo], 1);
  EXPECT_EQ(FocusName(), "ddCorvanePortAddress");
}

// ---------------------------------------------------------------- Space and Return

TEST_F(KeyboardTest, SpaceReturnAndEnterOnAFocusedButtonRunItsCommandOnce) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenAllOpen(board);
  const struct {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } cases[] = {
      {"Space", Qt::Key_Space, Qt::NoModifier},
      {"Return", Qt::Key_Return, Qt::NoModifier},
      {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Info runs for real: its notice tells how often it ran.
    const size_t before = messages_.Messages().size();
    w.btnCorvaneInfo->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(w.btnCorvaneInfo->hasFocus());
    QTest::keyPress(w.btnCorvaneInfo, c.key, c.modifiers);
    QTest::keyRelease(w.btnCorvaneInfo, c.key, c.modifiers);
    ASSERT_EQ(messages_.Messages().size(), before + 1);
    EXPECT_NE(messages_.Last().text.find("Detected :: Device Code"), std::string::npos) << messages_.Last().text;
  }

  // Return held down: the repeats and the release press nothing more.
  CutOffAndCount();
  w.btnCorvaneRead->setFocus(Qt::TabFocusReason);
  QTest::keyPress(w.btnCorvaneRead, Qt::Key_Return);
  for (int i = 0; i < 3; ++i) {
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
    QApplication::sendEvent(w.btnCorvaneRead, &repeat);
  }
  QTest::keyRelease(w.btnCorvaneRead, Qt::Key_Return);
  EXPECT_EQ(counts_[w.actCorvaneRead], 1);
  // Nothing else ran.
  int others = 0;
  for (const auto& [action, n] : counts_)
    if (action != w.actCorvaneRead) others += n;
  EXPECT_EQ(others, 0);
}

// ---------------------------------------------------------------- keys

// Where the key is pressed: anywhere in the window (tried in the port box,
// whose line edit takes many keys, and in the bank list) or in the bank list
// only.
enum class TWhere { Window, BankList };

struct TKeyCase {
  QAction* TfrmMain::*action;
  QKeySequence keys;
  TWhere where;
  // Whether its rule opens it on a Pro with every command open, on a window
  // without a board, and on a Lite with every command open.
  bool onPro, bare, onLite;
};

TEST_F(KeyboardTest, EveryCommandHasAKeyThatRunsItOnlyWhileItsActionIsOpen) {
  const TKeyCase cases[] = {
      {&TfrmMain::actImageNew, QKeySequence(Qt::CTRL | Qt::Key_N), TWhere::Window, true, false, true},
      {&TfrmMain::actImageOpen, QKeySequence(Qt::CTRL | Qt::Key_O), TWhere::Window, true, true, true},
      {&TfrmMain::actImageSave, QKeySequence(Qt::CTRL | Qt::Key_S), TWhere::Window, true, false, true},
      {&TfrmMain::actMD5, QKeySequence(Qt::CTRL | Qt::Key_M), TWhere::Window, true, true, true},
      {&TfrmMain::actCorvaneRead, QKeySequence(Qt::Key_F5), TWhere::Window, true, false, true},
      {&TfrmMain::actCorvaneFlash, QKeySequence(Qt::Key_F6), TWhere::Window, true, false, true},
      {&TfrmMain::actCorvaneErase, QKeySequence(Qt::Key_F7), TWhere::Window, true, false, true},
      {&TfrmMain::actCorvaneVerify, QKeySequence(Qt::Key_F8), TWhere::Window, true, false, true},
      {&TfrmMain::actCorvaneInfo, QKeySequence(Qt::Key_F9), TWhere::Window, true, true, true},
      {&TfrmMain::actBankOpen, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), TWhere::Window, true, false, true},
      {&TfrmMain::actBankSave, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), TWhere::Window, true, false, true},
      // The Lite erases only whole: no bank Flash there.
      {&TfrmMain::actBankFlash, QKeySequence(Qt::SHIFT | Qt::Key_F6), TWhere::Window, true, false, false},
      {&TfrmMain::actBankVerify, QKeySequence(Qt::SHIFT | Qt::Key_F8), TWhere::Window, true, false, true},
      {&TfrmMain::actBankClear, QKeySequence(Qt::Key_Delete), TWhere::BankList, true, false, true},
      {&TfrmMain::actBankCopy, QKeySequence(Qt::CTRL | Qt::Key_C), TWhere::BankList, true, false, true},
      {&TfrmMain::actBankPaste, QKeySequence(Qt::CTRL | Qt::Key_V), TWhere::BankList, true, false, true},
      {&TfrmMain::actBankSelectAll, QKeySequence(Qt::CTRL | Qt::Key_A), TWhere::BankList, true, true, true},
      {&TfrmMain::actBankRename, QKeySequence(Qt::Key_F2), TWhere::BankList, true, false, true},
  };

  // Presses the case's key where it applies and checks that it reached its
  // action once when open and never when closed, and no other action.
  const auto press = [&](const TKeyCase& c, bool open, const char* world) {
    TfrmMain& w = *window_;
    QAction* action = w.*(c.action);
    SCOPED_TRACE(std::string(world) + ": " + action->objectName().toStdString() + " " +
                 c.keys.toString().toStdString());
    std::vector<QWidget*> targets{w.lvBanks};
    if (c.where == TWhere::Window) targets.insert(targets.begin(), w.ddCorvanePortAddress->lineEdit());
    for (QWidget* target : targets) {
      SCOPED_TRACE(target->objectName().toStdString());
      target->setFocus(Qt::TabFocusReason);
      w.UpdateActions();
      ASSERT_EQ(action->isEnabled(), open);
      for (auto& [a, n] : counts_) n = 0;
      Type(c.keys);
      for (const auto& [a, n] : counts_)
        EXPECT_EQ(n, a == action && open ? 1 : 0) << a->objectName().toStdString();
    }
    // The bank list's keys do nothing elsewhere: Delete on the model list
    // or a button empties no bank.
    if (c.where == TWhere::BankList) {
      for (QWidget* elsewhere : {static_cast<QWidget*>(w.ddCorvaneType), static_cast<QWidget*>(w.btnCorvaneInfo)}) {
        elsewhere->setFocus(Qt::TabFocusReason);
        for (auto& [a, n] : counts_) n = 0;
        Type(c.keys);
        EXPECT_EQ(counts_[action], 0) << "pressed on " << elsewhere->objectName().toStdString();
      }
    }
  };

  {
    TVirtualBoard board(TBoardKind::AldraPro);
    TfrmMain& w = OpenAllOpen(board);
    CutOffAndCount();
    for (const TKeyCase& c : cases) {
      // The key the action carries is the one pressed.
      EXPECT_EQ((w.*(c.action))->shortcut(), c.keys) << (w.*(c.action))->objectName().toStdString();
      press(c, c.onPro, "Aldra Pro");
    }
    // While an operation runs the window is disabled: no key reaches any
    // command, open or not.
    w.lvBanks->setFocus(Qt::TabFocusReason);
    w.setEnabled(false);
    for (const TKeyCase& c : cases) {
      for (auto& [a, n] : counts_) n = 0;
      Type(c.keys);
      for (const auto& [a, n] : counts_)
        EXPECT_EQ(n, 0) << "disabled window, " << c.keys.toString().toStdString() << ": "
                        << a->objectName().toStdString();
    }
    w.setEnabled(true);
  }
  {
    window_.reset();
    InstallPortBackend(nullptr);
    TfrmMain& w = Open();
    w.SuspendAutoDetect();
    CutOffAndCount();
    for (const TKeyCase& c : cases) press(c, c.bare, "no board");
  }
  {
    window_.reset();
    TVirtualBoard board(TBoardKind::AldraLite);
    OpenAllOpen(board, {2, 2});  // the Lite flashes its 1 MB as two 512 KB banks
    CutOffAndCount();
    for (const TKeyCase& c : cases) press(c, c.onLite, "Aldra Lite");
    window_.reset();
  }
}

// ---------------------------------------------------------------- tool tips

TEST_F(KeyboardTest, EveryButtonsTipSaysWhatItDoesAndNamesItsKey) {
  TfrmMain& w = Open(false);
  const struct {
    TPictureButton* TfrmMain::*button;
    const char* says;  // what every tip of its group says
  } buttons[] = {
      {&TfrmMain::btnImageNew, "image"},          {&TfrmMain::btnImageOpen, "image"},
      {&TfrmMain::btnImageSave, "image"},         {&TfrmMain::SpeedButton1, "dictionary"},
      {&TfrmMain::btnCorvaneRead, "the board"},   {&TfrmMain::btnCorvaneFlash, "the board"},
      {&TfrmMain::btnCorvaneErase, "the board"},  {&TfrmMain::btnCorvaneVerify, "the board"},
      {&TfrmMain::btnCorvaneInfo, "the board"},   {&TfrmMain::btnBankOpen, "the selected bank"},
      {&TfrmMain::btnBankSave, "the selected bank(s)"}, {&TfrmMain::btnBankClear, "the selected bank(s)"},
      {&TfrmMain::btnBankCopy, "the selected bank"},    {&TfrmMain::btnBankPaste, "the selected bank"},
      {&TfrmMain::btnBankFlash, "the selected bank(s)"}, {&TfrmMain::btnBankVerify, "the selected bank(s)"},
  };
  for (const auto& b : buttons) {
    TPictureButton* button = w.*(b.button);
    SCOPED_TRACE(button->objectName().toStdString());
    const QAction* action = button->Action();
    ASSERT_NE(action, nullptr);
    ASSERT_FALSE(action->shortcut().isEmpty());
    const QString key = action->shortcut().toString(QKeySequence::NativeText);
    const QString tip = button->toolTip();
    // The key at the end, and where it works when that is the bank list only.
    const bool listOnly = action->shortcutContext() == Qt::WidgetShortcut;
    const QString ending =
        QLatin1Char('(') + key + (listOnly ? QStringLiteral(" in the bank list)") : QStringLiteral(")"));
    EXPECT_TRUE(tip.endsWith(ending)) << tip.toStdString() << " does not end in " << ending.toStdString();
    EXPECT_TRUE(tip.contains(QString::fromLatin1(b.says))) << tip.toStdString();
    // A sentence before the key, not the caption alone.
    EXPECT_GT(tip.indexOf(QLatin1Char('(')), action->text().size()) << tip.toStdString();
    EXPECT_LE(tip.size(), 80) << tip.toStdString();
  }
}

// ---------------------------------------------------------------- the port box's own keys

TEST_F(KeyboardTest, ThePortBoxKeepsItsEditingKeys) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenAllOpen(board);
  CutOffAndCount();
  QLineEdit* box = w.ddCorvanePortAddress->lineEdit();
  // A plain line edit of the same length beside it is what those keys do.
  QLineEdit plain;
  plain.setMaxLength(box->maxLength());
  plain.show();
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } keys[] = {
      {Qt::Key_A, Qt::ControlModifier}, {Qt::Key_E, Qt::ControlModifier}, {Qt::Key_B, Qt::ControlModifier},
      {Qt::Key_F, Qt::ControlModifier}, {Qt::Key_D, Qt::ControlModifier}, {Qt::Key_K, Qt::ControlModifier},
      {Qt::Key_H, Qt::ControlModifier}, {Qt::Key_U, Qt::ControlModifier}, {Qt::Key_C, Qt::ControlModifier},
      {Qt::Key_X, Qt::ControlModifier}, {Qt::Key_V, Qt::ControlModifier}, {Qt::Key_Z, Qt::ControlModifier},
      {Qt::Key_Home, Qt::NoModifier},   {Qt::Key_End, Qt::NoModifier},    {Qt::Key_Delete, Qt::NoModifier},
      {Qt::Key_Left, Qt::ShiftModifier}, {Qt::Key_Home, Qt::ShiftModifier},
  };
  for (const auto& k : keys) {
    const std::string name = QKeySequence(k.key | k.modifiers).toString().toStdString();
    SCOPED_TRACE(name);
    for (QLineEdit* edit : {box, &plain}) {
      edit->setText(QStringLiteral("2bc"));
      edit->setCursorPosition(1);
      edit->activateWindow();
      QApplication::setActiveWindow(edit->window());
      edit->setFocus(Qt::TabFocusReason);
      QTest::keyClick(edit->window()->windowHandle(), k.key, k.modifiers);
    }
    EXPECT_EQ(box->text(), plain.text());
    EXPECT_EQ(box->cursorPosition(), plain.cursorPosition());
    EXPECT_EQ(box->selectedText(), plain.selectedText());
    for (const auto& [a, n] : counts_) EXPECT_EQ(n, 0) << a->objectName().toStdString();
  }
}

// ---------------------------------------------------------------- pictures in a disabled window

TEST_F(KeyboardTest, InADisabledWindowEveryButtonShowsItsGrayedPictureAsAClosedCommandDoes) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenAllOpen(board);
  w.FImage->Modified = false;  // Save closes
  w.UpdateActions();
  ASSERT_FALSE(w.actImageSave->isEnabled());
  ASSERT_TRUE(w.actMD5->isEnabled());
  const auto look = [](QWidget* button) { return button->grab().toImage().convertToFormat(QImage::Format_RGB32); };
  const QImage saveClosed = look(w.btnImageSave);
  const QImage md5Open = look(w.SpeedButton1);
  // MD5 closed by its own rule: the grayed picture, as the window shows it
  // for any closed command.
  w.SpeedButton1->setEnabled(false);
  const QImage md5Closed = look(w.SpeedButton1);
  w.SpeedButton1->setEnabled(true);
  ASSERT_NE(md5Closed, md5Open);

  w.setEnabled(false);  // as while an operation runs
  QApplication::processEvents();
  // A closed command keeps its look, and an open one takes the very look it
  // has when closed: no button stands out lighter or darker by its state.
  EXPECT_EQ(look(w.btnImageSave), saveClosed) << "a closed command changes its look when the window is disabled";
  EXPECT_EQ(look(w.SpeedButton1), md5Closed) << "an open command in a disabled window looks unlike a closed one";

  // The image changes while the window is disabled: Save opens, and still
  // looks closed until the window is enabled again.
  w.FImage->Modified = true;
  w.UpdateActions();
  ASSERT_TRUE(w.actImageSave->isEnabled());
  EXPECT_EQ(look(w.btnImageSave), saveClosed);

  w.setEnabled(true);
  QApplication::processEvents();
  EXPECT_EQ(look(w.SpeedButton1), md5Open);
  EXPECT_NE(look(w.btnImageSave), saveClosed);
  w.FImage->Modified = false;
  w.UpdateActions();
  EXPECT_EQ(look(w.btnImageSave), saveClosed);
}

}  // namespace
}  // namespace aldrabm::testing
