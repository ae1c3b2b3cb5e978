// SPDX-License-Identifier: GPL-3.0-or-later
// The message dialog. These tests drive the real TMessageForm (with
// QTest key and mouse events inside its modal loop); where the form raises an
// error of its own, the scripted message seam records it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <memory>

#include "base/uMessages.h"
#include "base/uAbort.h"
#include "base/uScriptedMessages.h"
#include "tests/ui/dialogs/dialogs_test_util.h"
#include "ui/dialogs/uDialogs.h"

namespace aldrabm {
namespace {

using test::ButtonNames;
using test::ButtonsInOrder;
using test::ExpectedLayout;
using test::KeyTarget;
using test::WhenModal;

// Expected copy of the Yes/No confirmation, compared character for character. "Confirm" is the
// caption that mkConfirmation gives, the lines end in CRLF, and every button caption is followed
// by three spaces, the last one included, so the trailing blanks after "No" are significant.
const QString kAbortText = QStringLiteral(
    "---------------------------\r\n"
    "Confirm\r\n"
    "---------------------------\r\n"
    "Abort this operation?\r\n"
    "---------------------------\r\n"
    "Yes   No   \r\n"
    "---------------------------\r\n");

// Captures what Ctrl+C writes; optionally fails as a clipboard held elsewhere.
class ClipboardCapture {
 public:
  // The installed writer captures this, so the object must stay where it is for as long as the
  // writer is in place. The count goes up before the availability test, so a refused write still
  // raises writes while captured stays empty.
  explicit ClipboardCapture(bool available = true) {
    previous_ = SetClipboardWriter([this, available](const QString& text) {
      ++writes;
      if (!available) return false;
      captured = text;
      return true;
    });
  }
  // Putting the earlier writer back keeps a lambda that points at a dead object from remaining
  // installed for the tests that follow.
  ~ClipboardCapture() { SetClipboardWriter(previous_); }
  QString captured;
  int writes = 0;

 private:
  TClipboardWriter previous_;
};

// Builds the form without entering the modal loop, so its widgets can be inspected directly. No
// owner is passed; the unique_ptr deletes the form at the end of the test.
std::unique_ptr<TMessageForm> Form(const std::string& text, TMessageKind kind, TMessageButtons buttons) {
  return std::unique_ptr<TMessageForm>(CreateMessageForm(text, kind, buttons, nullptr));
}

// The key press has to be arranged before MessageDialog is called, because that call blocks in its
// modal loop until the dialog closes. The button's modal result comes back as the return value.
int PressKey(const std::string& text, TMessageKind kind, TMessageButtons buttons, Qt::Key key) {
  WhenModal([key](QWidget* dialog) { QTest::keyClick(KeyTarget(dialog), key); });
  return MessageDialog(text, kind, buttons, 0, nullptr);
}

// Cancel is the one button that does not become the default when it stands alone; a lone OK does,
// as the table in DefaultAndCancelButtonsFollowTheRules shows. Escape still has a target, since
// Cancel remains the cancel button.
TEST(MessageForm, ErrorBoxWithOnlyCancelHasNoDefaultButton) {
  auto form = Form("Board not detected", mkError, mbsCancel);
  EXPECT_EQ(form->DefaultButton(), nullptr);
  ASSERT_NE(form->CancelButton(), nullptr);
  EXPECT_EQ(form->CancelButton()->objectName(), "Cancel");
  for (QPushButton* b : ButtonsInOrder(form.get())) EXPECT_FALSE(b->isDefault());
  // Every button is auto-default: the one with the focus takes Enter.
  for (QPushButton* b : ButtonsInOrder(form.get())) EXPECT_TRUE(b->autoDefault());
}

TEST(MessageForm, ErrorBoxEscapeReturnsCancel) {
  EXPECT_EQ(PressKey("Board not detected", mkError, mbsCancel, Qt::Key_Escape), mrCancel);
}

// The platform's convention: Enter and Space press the button that has the
// focus, which starts on the default button; Escape is the cancel button's
// wherever the focus is. A user who tabs to No and presses Enter gets No.
TEST(MessageForm, KeysPressTheFocusedButton) {
  struct TKey {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  };
  // Keypad Enter carries KeypadModifier and Backtab carries Shift, matching the way Qt reports
  // these keys from a real keyboard.
  const TKey ret{Qt::Key_Return}, enter{Qt::Key_Enter, Qt::KeypadModifier}, space{Qt::Key_Space},
      tab{Qt::Key_Tab}, backtab{Qt::Key_Backtab, Qt::ShiftModifier}, escape{Qt::Key_Escape};
  struct TRow {
    const char* name;
    TMessageButtons set;
    std::vector<TKey> keys;
    int result;
  };
  // Each row is a key sequence and the result it must end with. With Yes, No, Cancel the focus
  // starts on Yes: Tab, Tab, Return reaches Cancel, one more Tab wraps round to Yes, and a single
  // Shift+Tab goes backwards from Yes to Cancel.
  const TRow rows[] = {
      {"Return where the focus starts", mbsYesNo, {ret}, mrYes},
      {"Space where the focus starts", mbsYesNo, {space}, mrYes},
      {"Tab, Return", mbsYesNo, {tab, ret}, mrNo},
      {"Tab, Space", mbsYesNo, {tab, space}, mrNo},
      {"Tab, keypad Enter", mbsYesCancel, {tab, enter}, mrCancel},
      {"Tab, Return of three", mbsYesNoCancel, {tab, ret}, mrNo},
      {"Tab, Tab, Return", mbsYesNoCancel, {tab, tab, ret}, mrCancel},
      {"Shift+Tab wraps to the last", mbsYesNoCancel, {backtab, ret}, mrCancel},
      {"Tab, Tab, Tab wraps to the first", mbsYesNoCancel, {tab, tab, tab, ret}, mrYes},
      {"Escape after Tab is still Cancel", mbsYesNoCancel, {tab, escape}, mrCancel},
      {"Return on the only button", mbsCancel, {ret}, mrCancel},
  };
  for (const TRow& row : rows) {
    // The row can be captured by reference because the dialog runs and closes within the same pass
    // of the loop.
    WhenModal([&row](QWidget* dialog) {
      for (const TKey& k : row.keys) {
        // A key may already have closed the dialog, and the rest of the sequence must not be sent
        // to a hidden window. KeyTarget is asked again for every key because Tab moves the focus
        // in between.
        if (!dialog->isVisible()) break;
        QTest::keyClick(KeyTarget(dialog), k.key, k.modifiers);
      }
    });
    EXPECT_EQ(MessageDialog("Flash selected banks?", mkConfirmation, row.set, 0, nullptr), row.result) << row.name;
  }
}

// Closing the window presses no button, so the result is mrCancel even for sets without a Cancel
// button. This differs from Escape, which follows the cancel button and therefore gives mrNo for
// Yes/No.
TEST(MessageForm, CloseBoxReturnsCancelWhateverTheButtons) {
  for (TMessageButtons set : {mbsCancel, mbsOK, mbsYesNo, mbsYesCancel, mbsYesNoCancel}) {
    WhenModal([](QWidget* dialog) { dialog->close(); });
    EXPECT_EQ(MessageDialog("Closing", mkWarning, set, 0, nullptr), mrCancel) << "set " << set;
  }
}

// With no Cancel in the set, No takes the role of the cancel button, hence mrNo for Escape.
// Key_Enter is sent here without the keypad modifier, so both forms of Enter are covered between
// this test and the table above.
TEST(MessageForm, YesNoEnterGivesYesEscapeGivesNo) {
  EXPECT_EQ(PressKey("Abort this operation?", mkConfirmation, mbsYesNo, Qt::Key_Return), mrYes);
  EXPECT_EQ(PressKey("Abort this operation?", mkConfirmation, mbsYesNo, Qt::Key_Enter), mrYes);
  EXPECT_EQ(PressKey("Abort this operation?", mkConfirmation, mbsYesNo, Qt::Key_Escape), mrNo);
}

// The rows fix an order of preference. The cancel button is Cancel if present, else No, else OK,
// else none: {No, OK} gives No, and {OK, Abort} gives OK. The default is OK or Yes where there is
// one, otherwise Retry, and a lone Cancel gives none.
TEST(MessageForm, DefaultAndCancelButtonsFollowTheRules) {
  // A null def or cancel means that the form must report no such button.
  struct Row {
    TMessageButtons set;
    const char* def;
    const char* cancel;
  };
  const Row rows[] = {
      {mbsCancel, nullptr, "Cancel"},
      {mbsOK, "OK", "OK"},
      {mbsYesNo, "Yes", "No"},
      {mbsYesCancel, "Yes", "Cancel"},
      {mbsYesNoCancel, "Yes", "Cancel"},
      {Buttons({mbAbort, mbRetry, mbIgnore}), "Retry", nullptr},
      {Buttons({mbNo, mbOK}), "OK", "No"},
      {Buttons({mbOK, mbAbort}), "OK", "OK"},
  };
  for (const Row& row : rows) {
    auto form = Form("x", mkConfirmation, row.set);
    // The assertions on non-null pointers come first because the next lines dereference them; an
    // EXPECT would carry on and crash the test program.
    if (row.def) {
      ASSERT_NE(form->DefaultButton(), nullptr) << row.set;
      EXPECT_EQ(form->DefaultButton()->objectName(), row.def);
      EXPECT_TRUE(form->DefaultButton()->isDefault());
    } else {
      EXPECT_EQ(form->DefaultButton(), nullptr) << row.set;
    }
    if (row.cancel) {
      ASSERT_NE(form->CancelButton(), nullptr) << row.set;
      EXPECT_EQ(form->CancelButton()->objectName(), row.cancel);
    } else {
      EXPECT_EQ(form->CancelButton(), nullptr) << row.set;
    }
  }
}

// Abort, Retry, Ignore has neither Cancel, No nor OK, so Escape has nothing to press. Visibility
// is noted inside the modal loop, straight after the key, and the click on Ignore then lets
// MessageDialog return.
TEST(MessageForm, EscapeWithoutCancelButtonDoesNothing) {
  bool stillOpen = false;
  WhenModal([&](QWidget* dialog) {
    QTest::keyClick(KeyTarget(dialog), Qt::Key_Escape);
    stillOpen = dialog->isVisible();
    QTest::mouseClick(dialog->findChild<QPushButton*>("Ignore"), Qt::LeftButton);
  });
  EXPECT_EQ(MessageDialog("x", mkWarning, Buttons({mbAbort, mbRetry, mbIgnore}), 0, nullptr), mrIgnore);
  EXPECT_TRUE(stillOpen);
}

// The raw numbers pin the bit values of the set: Yes is 1, No 2, OK 4 and Cancel 8, so 11 = 1 + 2
// + 8 must give Yes, No, Cancel. Changing a bit or the order of the table breaks these rows.
TEST(MessageForm, ButtonSetValuesGiveTheNamedButtonsInTableOrder) {
  struct Row {
    int value;
    std::vector<std::string> names;
    std::vector<std::string> captions;
    std::vector<int> results;
  };
  // The three lists of a row run in parallel: entry i holds a button's object name, its caption
  // with the accelerator mark, and the result of clicking it.
  const Row rows[] = {
      {8, {"Cancel"}, {"Cancel"}, {mrCancel}},
      {4, {"OK"}, {"OK"}, {mrOk}},
      {3, {"Yes", "No"}, {"&Yes", "&No"}, {mrYes, mrNo}},
      {9, {"Yes", "Cancel"}, {"&Yes", "Cancel"}, {mrYes, mrCancel}},
      {11, {"Yes", "No", "Cancel"}, {"&Yes", "&No", "Cancel"}, {mrYes, mrNo, mrCancel}},
  };
  for (const Row& row : rows) {
    const auto set = static_cast<TMessageButtons>(row.value);
    auto form = Form("Question", mkConfirmation, set);
    EXPECT_EQ(ButtonNames(form.get()), row.names) << "set " << row.value;
    std::vector<std::string> captions;
    for (QPushButton* b : ButtonsInOrder(form.get())) captions.push_back(b->text().toStdString());
    EXPECT_EQ(captions, row.captions) << "set " << row.value;
    // Each button closes the dialog with its result.
    for (size_t i = 0; i < row.names.size(); ++i) {
      const QString name = QString::fromStdString(row.names[i]);
      // Buttons are found by object name rather than caption, since the captions contain
      // ampersands.
      WhenModal([name](QWidget* dialog) { QTest::mouseClick(dialog->findChild<QPushButton*>(name), Qt::LeftButton); });
      EXPECT_EQ(MessageDialog("Question", mkConfirmation, set, 0, nullptr), row.results[i])
          << "set " << row.value << " button " << row.names[i];
    }
  }
}

TEST(MessageForm, AllElevenButtonsInTableOrderWithTheirAccelerators) {
  // 0x7FF is 2047, the lowest eleven bits set, one for each button. The accelerators are not
  // unique in the full set: Abort, All and Yes to All share the letter A, while OK and Cancel have
  // none.
  auto form = Form("x", mkInformation, static_cast<TMessageButtons>(0x7FF));
  EXPECT_EQ(ButtonNames(form.get()), (std::vector<std::string>{"Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore",
                                                                "All", "NoToAll", "YesToAll", "Help"}));
  std::vector<std::string> captions;
  for (QPushButton* b : ButtonsInOrder(form.get())) captions.push_back(b->text().toStdString());
  EXPECT_EQ(captions, (std::vector<std::string>{"&Yes", "&No", "OK", "Cancel", "&Abort", "&Retry", "&Ignore", "&All",
                                                "N&o to All", "Yes to &All", "&Help"}));
}

TEST(MessageForm, HelpButtonAsksTheHelpSystemAndStaysOpen) {
  // Starting at -1 lets the test tell a handler that was never called from one called with a
  // context.
  int context = -1;
  QString file;
  THelpHandler previous = SetHelpHandler([&](int c, const QString& f) {
    context = c;
    file = f;
  });
  bool stillOpen = false;
  // Help must leave the dialog open, so its state is read between the two clicks; the OK click is
  // what ends the modal loop and supplies mrOk.
  WhenModal([&](QWidget* dialog) {
    QTest::mouseClick(dialog->findChild<QPushButton*>("Help"), Qt::LeftButton);
    stillOpen = dialog->isVisible();
    QTest::mouseClick(dialog->findChild<QPushButton*>("OK"), Qt::LeftButton);
  });
  EXPECT_EQ(MessageDialogAt("x", mkInformation, Buttons({mbOK, mbHelp}), 42, -1, -1, "aldrabm.hlp", nullptr), mrOk);
  // The handler refers to locals of this test, so the previous one goes back before they leave
  // scope.
  SetHelpHandler(previous);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(context, 42);
  EXPECT_EQ(file, "aldrabm.hlp");
}

TEST(MessageForm, LongMessageWrapsAtHalfTheScreenAndGrowsInHeight) {
  std::string text;
  // The sentence is 26 characters with its trailing space, so the text has 3120 characters on one
  // unbroken line and can only become several lines by wrapping.
  for (int i = 0; i < 120; ++i) text += "The board did not answer. ";
  auto form = Form(text, mkError, mbsCancel);
  const auto expected = ExpectedLayout(text, mkError, mbsCancel);
  const QRect message = form->Message->geometry();
  EXPECT_LE(message.width(), expected.halfScreen);
  // Together with the upper bound above, this keeps the width in a band: for a half screen of 800
  // pixels the label must be wider than 600 and at most 800.
  EXPECT_GT(message.width(), expected.halfScreen * 3 / 4) << "the lines fill the wrap width";
  EXPECT_GE(message.height(), 4 * expected.lineHeight) << "several lines";
  EXPECT_EQ(message, expected.message);
  EXPECT_EQ(form->size(), expected.client);
  // Not wider than half the screen apart from the icon and the margins.
  const QSize avg = AverageCharSize(MessageBoxFont());
  // The allowance is the 32-pixel icon, a gap of 10 units and a margin of 8 units on each side, a
  // unit being a quarter of the average character width. At an average of 7 that makes 32 + 18 + 2
  // * 14 = 78 pixels.
  EXPECT_LE(form->width(), expected.halfScreen + 32 + MulDiv(10, avg.width(), 4) + 2 * MulDiv(8, avg.width(), 4));
  EXPECT_TRUE(form->Message->wordWrap());
}

TEST(MessageForm, CustomKindHasNoIconAndTheApplicationTitle) {
  // The application title is shared by the whole program, so each test that changes it saves the
  // old value and puts it back.
  const QString saved = ApplicationTitle();
  SetApplicationTitle("Orvik BIOS Manager");
  auto form = Form("Successfully flashed memory in 3.045 sec", mkCustom, mbsOK);
  EXPECT_EQ(form->findChild<QLabel*>("Image"), nullptr);
  EXPECT_EQ(form->windowTitle(), "Orvik BIOS Manager");
  const auto expected = ExpectedLayout("Successfully flashed memory in 3.045 sec", mkCustom, mbsOK);
  EXPECT_EQ(form->Message->geometry(), expected.message);
  // Without an icon the message begins right at the left margin of 8 units, for example 8 * 7 / 4
  // = 14 pixels at an average width of 7.
  EXPECT_EQ(form->Message->x(), MulDiv(8, AverageCharSize(MessageBoxFont()).width(), 4));
  SetApplicationTitle(saved);
}

TEST(MessageForm, KindsGiveTheirCaptionsAndAnIcon) {
  const std::pair<TMessageKind, const char*> kinds[] = {
      {mkWarning, "Warning"}, {mkError, "Error"}, {mkInformation, "Information"}, {mkConfirmation, "Confirm"}};
  for (auto [kind, caption] : kinds) {
    auto form = Form("x", kind, mbsOK);
    EXPECT_EQ(form->windowTitle(), caption);
    auto* image = form->findChild<QLabel*>("Image");
    ASSERT_NE(image, nullptr) << caption;
    EXPECT_FALSE(image->pixmap().isNull());
    EXPECT_EQ(image->geometry().size(), QSize(32, 32));
  }
}

TEST(MessageForm, LayoutFollowsTheAlgorithm) {
  const std::string text = "Abort this operation?";
  auto form = Form(text, mkConfirmation, mbsYesNo);
  const auto expected = ExpectedLayout(text, mkConfirmation, mbsYesNo);
  EXPECT_EQ(form->size(), expected.client);
  // Equal minimum and maximum sizes are what stop the user from resizing the form.
  EXPECT_EQ(form->minimumSize(), expected.client);
  EXPECT_EQ(form->maximumSize(), expected.client) << "fixed dialog border";
  EXPECT_EQ(form->findChild<QLabel*>("Image")->geometry(), expected.icon);
  EXPECT_EQ(form->Message->geometry(), expected.message);
  const auto buttons = ButtonsInOrder(form.get());
  // The counts must agree before the loop uses one index for both lists.
  ASSERT_EQ(buttons.size(), expected.buttons.size());
  for (size_t i = 0; i < buttons.size(); ++i) EXPECT_EQ(buttons[i]->geometry(), expected.buttons[i]);
}

TEST(MessageForm, FormFlagsFontAndPlainText) {
  // Text with markup shows whether the label takes it literally. A QLabel left to detect the
  // format itself could render the tags and swallow <Unknown>, which error texts may contain.
  auto form = Form("<b>not bold</b> <Unknown>", mkInformation, mbsOK);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint) << "ForceForeground";
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(form->Message->textFormat(), Qt::PlainText);
  EXPECT_EQ(form->Message->text(), "<b>not bold</b> <Unknown>");
  EXPECT_EQ(form->Message->objectName(), "Message");
  EXPECT_EQ(form->font(), MessageBoxFont());
  EXPECT_EQ(form->layoutDirection(), QGuiApplication::layoutDirection());
}

TEST(MessageForm, RightToLeftMirrorsTheMessage) {
  // The direction is switched only while the form is built, so the mirroring must happen at
  // creation. It is back to left-to-right before the expected layout is worked out.
  QGuiApplication::setLayoutDirection(Qt::RightToLeft);
  auto form = Form("Abort this operation?", mkConfirmation, mbsYesNo);
  QGuiApplication::setLayoutDirection(Qt::LeftToRight);
  const auto expected = ExpectedLayout("Abort this operation?", mkConfirmation, mbsYesNo);
  // Mirroring measures from the right edge: with a client width of 300, a normal x of 60 and a
  // text width of 120, the message starts at 300 - 60 - 120 = 120.
  EXPECT_EQ(form->Message->x(), expected.client.width() - expected.message.x() - expected.textWidth);
}

TEST(MessageForm, ButtonWidthCacheHoldsMeasuredWidthPlusEight) {
  auto form = Form("x", mkConfirmation, Buttons({mbNoToAll, mbYesToAll}));
  const QFontMetrics fm(MessageBoxFont());
  for (TMessageButton b : {mbNoToAll, mbYesToAll}) {
    // TextShowMnemonic leaves the ampersand out of the measurement, so "N&o to All" is measured as
    // "No to All".
    const int measured =
        fm.size(Qt::TextSingleLine | Qt::TextShowMnemonic, QString::fromLatin1(ButtonCaption(b))).width();
    EXPECT_EQ(CachedButtonWidth(b), measured + 8);
  }
  // All buttons of a form share one width, the largest of 50 units and the cached widths of the
  // buttons present. At an average character width of 7 the floor is 350 / 4 = 87.5, rounded to
  // 88.
  const int width = std::max({MulDiv(50, AverageCharSize(MessageBoxFont()).width(), 4), CachedButtonWidth(mbNoToAll),
                              CachedButtonWidth(mbYesToAll)});
  for (QPushButton* b : ButtonsInOrder(form.get())) EXPECT_EQ(b->width(), width);
}

TEST(MessageForm, MulDivRoundsToNearest) {
  EXPECT_EQ(MulDiv(8, 7, 4), 14);
  EXPECT_EQ(MulDiv(10, 7, 4), 18);   // 17.5
  EXPECT_EQ(MulDiv(14, 15, 8), 26);  // 26.25
  EXPECT_EQ(MulDiv(10, 15, 8), 19);  // 18.75
  EXPECT_EQ(MulDiv(8, 13, 8), 13);
  EXPECT_EQ(MulDiv(-10, 7, 4), -18);  // halves away from zero
  EXPECT_EQ(MulDiv(10, 7, -4), -18);
  // A zero divisor returns -1 instead of trapping, so a caller cannot tell this failure from a
  // true quotient of -1.
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
  // The product is 6,000,000,000, beyond a 32-bit int, so the multiplication needs a wider type
  // before the division.
  EXPECT_EQ(MulDiv(2000000000, 3, 4), 1500000000) << "no overflow in the product";
}

TEST(MessageForm, AverageCharSizeMeasuresTheAlphabet) {
  QFont font = MessageBoxFont();
  const QFontMetrics fm(font);
  const QSize size = AverageCharSize(font);
  // The 52 letters are averaged with integer division, which drops the remainder: an advance of
  // 370 gives 7, not 7.1.
  EXPECT_EQ(size.width(), fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52);
  EXPECT_EQ(size.height(), fm.height());
  EXPECT_GT(size.width(), 0);
}

TEST(MessageForm, CtrlCCopiesTheDialogAsPlainText) {
  ClipboardCapture clipboard;
  auto form = Form("Abort this operation?", mkConfirmation, mbsYesNo);
  form->show();
  // Pending show and focus events are handled before the key is sent, as no modal loop is running
  // to do it.
  QApplication::processEvents();
  QTest::keyClick(KeyTarget(form.get()), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard.captured, kAbortText);
  EXPECT_EQ(form->DialogText(), kAbortText);
  EXPECT_TRUE(form->isVisible()) << "copying does not close the dialog";
}

TEST(MessageForm, CtrlCInsideTheModalLoopReachesTheSystemClipboard) {
  // No ClipboardCapture is used here, so the text goes through the regular writer. Clearing first
  // makes sure that text left by an earlier copy cannot satisfy the comparison.
  QGuiApplication::clipboard()->clear();
  WhenModal([](QWidget* dialog) {
    QTest::keyClick(KeyTarget(dialog), Qt::Key_C, Qt::ControlModifier);
    // Escape ends the modal loop after the copy and, with Yes/No, comes back as mrNo.
    QTest::keyClick(KeyTarget(dialog), Qt::Key_Escape);
  });
  EXPECT_EQ(MessageDialog("Abort this operation?", mkConfirmation, mbsYesNo, 0, nullptr), mrNo);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), kAbortText);
}

TEST(MessageForm, CtrlCRemovesAcceleratorsAndUsesTheApplicationTitle) {
  ClipboardCapture clipboard;
  const QString saved = ApplicationTitle();
  SetApplicationTitle("Orvik BIOS Manager");
  auto form = Form("Line one\nLine two", mkCustom, Buttons({mbNoToAll, mbYesToAll}));
  // The title is restored before the copy is made, yet the copied text must still hold the one set
  // above: the form takes its title when it is created.
  SetApplicationTitle(saved);
  form->show();
  QTest::keyClick(KeyTarget(form.get()), Qt::Key_C, Qt::ControlModifier);
  // The line break inside the message stays a bare LF, while the lines of the frame end in CRLF.
  // "N&o to All" and "Yes to &All" lose their ampersands.
  EXPECT_EQ(clipboard.captured, QStringLiteral("---------------------------\r\nOrvik BIOS Manager\r\n"
                                               "---------------------------\r\nLine one\nLine two\r\n"
                                               "---------------------------\r\nNo to All   Yes to All   \r\n"
                                               "---------------------------\r\n"));
}

TEST(MessageForm, OnlyCtrlCWithoutOtherModifiersCopies) {
  ClipboardCapture clipboard;
  auto form = Form("x", mkWarning, mbsOK);
  form->show();
  QTest::keyClick(KeyTarget(form.get()), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(KeyTarget(form.get()), Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
  QTest::keyClick(KeyTarget(form.get()), Qt::Key_C);
  EXPECT_EQ(clipboard.writes, 0);
  // The plain Ctrl+C at the end proves that keys do reach the form, so the zero above is a real
  // refusal and not lost input.
  QTest::keyClick(KeyTarget(form.get()), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard.writes, 1);
}

TEST(MessageForm, ClipboardThatCannotBeHadRaisesTheErrorAndTheDialogStaysOpen) {
  // Records the form's own error through the message seam, so no second dialog opens and waits for
  // an answer.
  TScriptedMessages messages;
  ClipboardCapture clipboard(/*available=*/false);
  auto form = Form("Abort this operation?", mkConfirmation, mbsYesNo);
  form->show();
  QApplication::processEvents();
  QTest::keyClick(KeyTarget(form.get()), Qt::Key_C, Qt::ControlModifier);
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Last().text, "Cannot open clipboard");
  EXPECT_EQ(messages.Last().kind, mkError);
  EXPECT_EQ(messages.Last().buttons, mbsCancel);
  EXPECT_TRUE(clipboard.captured.isEmpty());
  EXPECT_TRUE(form->isVisible());
  // Called directly, CopyToClipboard throws; through the key press the same failure arrives as a
  // recorded message and the form stays usable.
  EXPECT_THROW(form->CopyToClipboard(), EAldraError);
}

TEST(MessageForm, MessageDialogAtPlacesTheWindow) {
  QPoint where;
  WhenModal([&](QWidget* dialog) {
    where = dialog->pos();
    // The position is read before closing, while the window is still on screen.
    dialog->close();
  });
  MessageDialogAt("x", mkWarning, mbsOK, 0, 40, 30, QString(), nullptr);
  EXPECT_EQ(where, QPoint(40, 30));
}

TEST(MessageForm, DefaultPositionIsCentredOverTheOwner) {
  QWidget owner;
  owner.setGeometry(100, 80, 600, 400);
  owner.show();
  QRect dialogRect;
  WhenModal([&](QWidget* dialog) {
    dialogRect = dialog->frameGeometry();
    dialog->close();
  });
  MessageDialog("x", mkWarning, mbsOK, 0, &owner);
  // Two pixels of tolerance absorb the rounding when centres of odd and even sizes are halved to
  // whole pixels. The frame rectangles are compared, so title bars and borders count.
  EXPECT_LE(std::abs(dialogRect.center().x() - owner.frameGeometry().center().x()), 2);
  EXPECT_LE(std::abs(dialogRect.center().y() - owner.frameGeometry().center().y()), 2);
}

TEST(MessageForm, OwnerIsTheActiveWindowAndADisabledOwnerIsNotTheQtParent) {
  QWidget owner;
  owner.show();
  // The form is declared after its owner and so is destroyed first. In the other order the owner
  // would delete its child and the unique_ptr would delete it again.
  auto owned = std::unique_ptr<TMessageForm>(CreateMessageForm("x", mkWarning, mbsOK, &owner));
  EXPECT_EQ(owned->parentWidget(), &owner);
  // Disabling a Qt widget disables its children too, so a form parented to a disabled window could
  // not be answered; the form is expected to have no parent in that case.
  owner.setEnabled(false);
  auto unowned = std::unique_ptr<TMessageForm>(CreateMessageForm("x", mkWarning, mbsOK, &owner));
  EXPECT_EQ(unowned->parentWidget(), nullptr);
  EXPECT_TRUE(unowned->isEnabled()) << "a dialog over a disabled window still takes input";
}

TEST(MessageForm, ShowingBringsItselfToTheFront) {
  bool active = false, onTop = false;
  WhenModal([&](QWidget* dialog) {
    onTop = dialog->windowFlags() & Qt::WindowStaysOnTopHint;
    EXPECT_TRUE(BringToForeground(dialog));
    // Activation is granted by the window system some time after the request, so the test waits up
    // to two seconds for it.
    active = QTest::qWaitFor([dialog] { return dialog->isActiveWindow(); }, 2000);
    dialog->close();
  });
  MessageDialog("x", mkWarning, mbsOK, 0, nullptr);
  EXPECT_TRUE(onTop);
  EXPECT_TRUE(active);
  EXPECT_FALSE(BringToForeground(nullptr));
}

TEST(MessageForm, TheFormIsFreedAfterTheCall) {
  WhenModal([](QWidget* dialog) { dialog->close(); });
  MessageDialog("x", mkWarning, mbsOK, 0, nullptr);
  QApplication::processEvents();
  // topLevelWidgets lists hidden windows too, so a form that was closed but not deleted would
  // still be found. For widgets of other types the cast gives null and the check passes.
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<TMessageForm*>(w), nullptr);
}

TEST(QtMessageSink, TheSeamShowsTheQtForm) {
  TQtMessageSink sink;
  // Routes the message functions to the Qt sink for the length of the test. The sink is declared
  // first so that it outlives the scope that points to it.
  TMessageSinkScope scope(&sink);
  const QString saved = ApplicationTitle();
  SetApplicationTitle("Orvik BIOS Manager");
  QString caption;
  bool hasIcon = true;
  WhenModal([&](QWidget* dialog) {
    caption = dialog->windowTitle();
    hasIcon = dialog->findChild<QLabel*>("Image") != nullptr;
    QTest::keyClick(KeyTarget(dialog), Qt::Key_Return);
  });
  // A notice must look like an mkCustom form: the application title as caption and no icon. Return
  // presses OK and lets the call come back.
  ShowNoticeFmt("Successfully flashed memory in %s", {"3.045 sec"});
  EXPECT_EQ(caption, "Orvik BIOS Manager");
  EXPECT_FALSE(hasIcon);

  WhenModal([](QWidget* dialog) { QTest::keyClick(KeyTarget(dialog), Qt::Key_Return); });
  // This three-argument call goes through the seam rather than straight to the form; Return
  // presses Yes, the default of Yes/Cancel, which counts as affirmative.
  EXPECT_TRUE(IsAffirmative(aldrabm::MessageDialog("Flash selected banks?", mkConfirmation, mbsYesCancel)));
  SetApplicationTitle(saved);
}

TEST(QtMessageSink, BringApplicationToFrontRestoresMinimizedWindows) {
  TQtMessageSink sink;
  TMessageSinkScope scope(&sink);
  QWidget window;
  window.show();
  window.setWindowState(Qt::WindowMinimized);
  // Without this check the last expectation would also pass on a platform where the window never
  // became minimized.
  ASSERT_TRUE(window.isMinimized());
  BringApplicationToFront();
  EXPECT_FALSE(window.isMinimized());
}

// A short notice is wide enough for its whole title in the window manager's
// title bar (estimated from the application's font, bold, plus 120 pixels
// for the title bar's buttons), for every kind's caption and for the
// application's title, a long one included; the text keeps its place at the
// left and the buttons are centred in the wider dialog.
TEST(MessageForm, AShortMessageIsWideEnoughForItsWholeTitle) {
  const QString saved = ApplicationTitle();
  QFont titleFont = QApplication::font();
  titleFont.setBold(true);
  const QFontMetrics titleMetrics(titleFont);
  struct TCase {
    TMessageKind kind;
    QString applicationTitle;  // for mkCustom
  };
  const TCase cases[] = {{mkWarning, {}},
                         {mkError, {}},
                         {mkInformation, {}},
                         {mkConfirmation, {}},
                         {mkCustom, QStringLiteral("Orvik BIOS Manager")},
                         {mkCustom, QStringLiteral("Orvik BIOS Manager for the boards of a whole workshop")}};
  for (const TCase& c : cases) {
    if (c.kind == mkCustom) SetApplicationTitle(c.applicationTitle);
    const QString title = c.kind == mkCustom ? c.applicationTitle : QString::fromLatin1(KindCaption(c.kind));
    for (TMessageButtons set : {mbsOK, mbsYesNo}) {
      auto form = Form("Done.", c.kind, set);
      EXPECT_EQ(form->windowTitle(), title);
      EXPECT_GE(form->width(), titleMetrics.horizontalAdvance(title) + 120) << title.toStdString();
      EXPECT_EQ(form->minimumSize(), form->maximumSize()) << title.toStdString();
      const auto expected = ExpectedLayout("Done.", c.kind, set);
      EXPECT_EQ(form->size(), expected.client) << title.toStdString();
      EXPECT_EQ(form->Message->geometry(), expected.message) << title.toStdString();
      const auto buttons = ButtonsInOrder(form.get());
      ASSERT_FALSE(buttons.empty());
      // Centred: the room left and right differs by the odd pixel at most.
      EXPECT_LE(std::abs(buttons.front()->x() - (form->width() - buttons.back()->geometry().right() - 1)), 1)
          << title.toStdString();
    }
  }
  SetApplicationTitle(saved);
}

}  // namespace
}  // namespace aldrabm
