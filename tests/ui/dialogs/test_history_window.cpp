// SPDX-License-Identifier: GPL-3.0-or-later
// The History window over a real backup folder: backups kept by the store
// itself, one of them damaged afterwards, write records and a rescue record
// of the board. The questions it asks are answered through the scripted
// message seam; the keyboard is driven with QTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "base/uDataDir.h"
#include "base/uFormat.h"
#include "base/uProgramDir.h"
#include "base/uScriptedMessages.h"
#include "bios_id/uBiosDictionary.h"
#include "bios_id/uMD5.h"
#include "tests/support/env_scope.h"
#include "tests/ui/dialogs/dialogs_test_util.h"
#include "ui/dialogs/fHistory.h"

namespace aldrabm {
namespace {

// Drives a TfrmHistory window over backup files that StoreBackup really writes, and checks its row
// texts, its questions, its buttons and its keyboard handling. A test first fills the folder, and
// damages or records what it needs, because the window reads the folder as it is constructed;
// later changes show after an action or a Reload. The window is handed callbacks that note the
// file they were called with, so a test compares file names instead of touching a board. Answers
// to questions are queued before the click, since the question is asked and answered inside it.
constexpr uint32_t kBank = 0x40000;
// Files the write record and the rescue record under one board. A window opened with another key
// shows neither, so records and window must be given the same one.
const char* const kKey = "board-file-test-1";
// 2027-01-02 around noon, a minute apart: their order is their times'.
constexpr long long kWhen = 1798891200;

// Pictures of the windows go under <build>/test-output/dialogs, to be looked at.
QString OutputFile(const QString& name) {
  const QString dir = QStringLiteral(ALDRABM_TEST_OUTPUT_DIR) + QStringLiteral("/dialogs");
  // mkpath also makes missing parents and succeeds when the folder is already there, so each
  // caller may go through here.
  QDir().mkpath(dir);
  return dir + "/" + name;
}

std::string Cell(TfrmHistory& w, int row, int column) {
  return w.List()->model()->index(row, column).data().toString().toStdString();
}

// A data folder of the test's own, with backups kept as a write keeps them.
class HistoryWindow : public ::testing::Test {
 protected:
  // Keeps one bank-sized backup and returns the entry as the store completed it; the tests take
  // file, time and bank digests from that result. The range is inclusive: first 0x40000 gives last
  // 0x7FFFF.
  TBackupEntry Keep(uint32_t first, const std::string& command, const std::string& source, uint8_t fill, int minute) {
    TBackupEntry e;
    e.board = "aldra-pro";
    e.deviceCode = 0x01D5;
    e.flashSize = 0x100000;
    e.first = first;
    e.last = first + kBank - 1;
    e.command = command;
    e.source = source;
    std::vector<uint8_t> bytes(kBank, fill);
    // The minute in byte 0 makes the contents, and so the digests, differ even between backups
    // with the same fill.
    bytes[0] = static_cast<uint8_t>(minute);
    std::vector<std::string> warnings;
    return StoreBackup(BackupDir(), e, bytes, dictionary_, TBackupLimits{}, kWhen + 60 * minute, warnings);
  }

  // Describes a digest in the bios.ini on disk, leaving dictionary_ as it was. The file is loaded
  // first so that entries already in it survive the save. Call it before building the window that
  // should show the name.
  void Name(const std::string& md5, const std::string& name) {
    TBiosDictionary d;
    d.LoadFromFile(ProgramDir() + "bios.ini");
    d.SetDescription(md5, name);
    d.SaveToFile(ProgramDir() + "bios.ini");
  }

  // Three backups: a write of bank 1, an erase of bank 2, a restore of bank 1.
  void KeepThree() {
    older_ = Keep(0, "write", "/home/u/award.bin", 0x11, 1);
    erased_ = Keep(kBank, "erase", "", 0x33, 2);
    // Needs older_ to be kept already: its file is the source of this restore, and the list later
    // shows that name in the command column.
    newest_ = Keep(0, "restore", BackupDir() + older_.file, 0x22, 3);
  }

  // Records, per action, the files it was called with in order. The order between different
  // actions is not kept.
  struct TCalls {
    std::vector<std::string> restored, opened, compared, rescued;
  };
  // The callbacks hold a reference to calls, so calls must outlive the window; declare it before
  // the window.
  THistoryActions Actions(TCalls& calls) {
    THistoryActions a;
    a.restore = [&calls](const TBackupEntry& e) { calls.restored.push_back(e.file); };
    a.openAsImage = [&calls](const TBackupEntry& e) { calls.opened.push_back(e.file); };
    a.compareWithBoard = [&calls](const TBackupEntry& e) { calls.compared.push_back(e.file); };
    a.writeBackRescue = [&calls](const TRescueRecord& r) { calls.rescued.push_back(r.file); };
    return a;
  }

  // Stays the first member: members are built in this order and destroyed in reverse, so the
  // folder exists before the others and goes after them.
  test::TFilesFolderScope home_{"aldrabm-history"};
  TBiosDictionary dictionary_;
  TScriptedMessages messages_;
  TBackupEntry older_, erased_, newest_;
};

TEST_F(HistoryWindow, ListsTheBackupsNewestFirstInTheRowTextsOfHistory) {
  KeepThree();
  // Only the digest of older_ gets a name. newest_ covers the same bank with other bytes, so its
  // row still shows the bare digest.
  Name(older_.banks.at(0).md5, "Award 6.00PG");
  // Damaged after it was kept: the same size, other bytes.
  test::WriteAll(BackupDir() + erased_.file, std::vector<uint8_t>(kBank, 0x44));
  TCalls calls;
  TfrmHistory w(nullptr, kKey, Actions(calls));

  ASSERT_EQ(w.List()->model()->rowCount(), 3);
  // The bank number counts from 1: 0x040000 / 0x40000 + 1 = 2. A file source is cut to its name,
  // and the erase, which has no source, shows the command alone.
  const std::vector<std::vector<std::string>> rows = {
      {"1", newest_.time, "aldra-pro", "0x000000-0x03FFFF", "restore " + older_.file, "1: " + newest_.banks[0].md5, ""},
      {"2", erased_.time, "aldra-pro", "0x040000-0x07FFFF", "erase", "2: " + erased_.banks[0].md5,
       "damaged: its MD5 digest is not its index line's"},
      {"3", older_.time, "aldra-pro", "0x000000-0x03FFFF", "write award.bin", "1: Award 6.00PG", ""},
  };
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < TfrmHistory::kColumnCount; ++c) EXPECT_EQ(Cell(w, r, c), rows[r][c]) << r << "," << c;
  EXPECT_EQ(w.SelectedRow(), 0);
  EXPECT_FALSE(w.lblEmpty->isVisible());
  EXPECT_TRUE(w.UnfinishedLines.empty());
  EXPECT_TRUE(w.btnWriteBack->isHidden());

  // Every cell is shown whole.
  w.show();
  // Lets the layout settle before the column widths are measured.
  QApplication::processEvents();
  const QFontMetrics fm(w.List()->font());
  // The last column, which holds the damage text, is left out of this measurement.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < TfrmHistory::kColumnCount - 1; ++c)
      EXPECT_GE(w.List()->columnWidth(c), fm.horizontalAdvance(QString::fromStdString(rows[r][c])))
          << "column " << c << " cuts " << rows[r][c];
}

TEST_F(HistoryWindow, RestoreAsksNamingTheBackupAndRestoresOnlyOnYes) {
  KeepThree();
  TCalls calls;
  TfrmHistory w(nullptr, kKey, Actions(calls));
  const std::string question = "Write back the backup of " + newest_.time + ", 0x000000-0x03FFFF, to the board?";

  messages_.Answer(mrNo);
  w.btnRestore->click();
  ASSERT_EQ(messages_.Messages().size(), 1u);
  EXPECT_EQ(messages_.Last().text, question);
  EXPECT_EQ(messages_.Last().kind, mkConfirmation);
  EXPECT_EQ(messages_.Last().buttons, mbsYesNo);
  EXPECT_TRUE(calls.restored.empty());

  // Unanswered, the question gets its safe answer: No.
  w.btnRestore->click();
  // The first click used up the queued No, so this one found no answer waiting.
  EXPECT_EQ(messages_.unanswered, 1);
  EXPECT_TRUE(calls.restored.empty());

  messages_.Answer(mrYes);
  w.btnRestore->click();
  EXPECT_EQ(calls.restored, std::vector<std::string>{newest_.file});
  EXPECT_TRUE(calls.opened.empty() && calls.compared.empty());
}

TEST_F(HistoryWindow, ADamagedBackupIsNotRestoredAndTheReasonIsGiven) {
  KeepThree();
  // 100 bytes against a range of 262,144: the length alone gives the damage away, unlike a file of
  // the right size, which only its digest betrays.
  test::WriteAll(BackupDir() + erased_.file, std::vector<uint8_t>(100, 0x44));
  TCalls calls;
  TfrmHistory w(nullptr, kKey, Actions(calls));
  QTest::keyClick(w.List(), Qt::Key_Down);
  ASSERT_EQ(w.SelectedRow(), 1);
  messages_.Answer(mrYes);  // would say yes, were it asked
  w.btnRestore->click();
  // One message in all means the error came instead of the question, not after it.
  ASSERT_EQ(messages_.Messages().size(), 1u);
  EXPECT_EQ(messages_.Last().kind, mkError);
  EXPECT_EQ(messages_.Last().text, "Cannot write back the backup of " + erased_.time +
                                       ", 0x040000-0x07FFFF: it is damaged (100 bytes, not the " +
                                       FormatThousands(kBank) + " of its range).");
  EXPECT_TRUE(calls.restored.empty());
}

TEST_F(HistoryWindow, EachActionGetsTheSelectedBackupAndTheListIsReadAgain) {
  KeepThree();
  TCalls calls;
  THistoryActions actions = Actions(calls);
  // What a restore does: it keeps a backup of its own, which is listed after.
  actions.restore = [&](const TBackupEntry& e) {
    calls.restored.push_back(e.file);
    // Minute 4 makes this the newest of all, so it enters at row 0 and moves the others down by
    // one.
    Keep(0, "restore", BackupDir() + e.file, 0x55, 4);
  };
  TfrmHistory w(nullptr, kKey, actions);
  QTest::keyClick(w.List(), Qt::Key_Down);
  QTest::keyClick(w.List(), Qt::Key_Down);
  ASSERT_EQ(w.SelectedRow(), 2);
  w.btnOpenImage->click();
  w.btnCompare->click();
  EXPECT_EQ(calls.opened, std::vector<std::string>{older_.file});
  EXPECT_EQ(calls.compared, std::vector<std::string>{older_.file});
  EXPECT_EQ(w.SelectedRow(), 2) << "the selection stays on its backup";

  messages_.Answer(mrYes);
  w.btnRestore->click();
  EXPECT_EQ(calls.restored, std::vector<std::string>{older_.file});
  ASSERT_EQ(w.List()->model()->rowCount(), 4);
  EXPECT_EQ(Cell(w, 0, TfrmHistory::colCommand), "restore " + older_.file);
  // older_ went from row 2 to row 3, so the selection has to follow the backup and not the row
  // number.
  EXPECT_EQ(w.SelectedRow(), 3) << "the backup restored is still the one selected";
}

TEST_F(HistoryWindow, UnfinishedWritesAndTheRescueOfTheBoardStandOnTop) {
  KeepThree();
  TWriteRecord record;
  record.boardKey = kKey;
  record.board = "aldra-pro";
  record.first = 0;
  record.last = kBank - 1;
  record.command = "write";
  record.source = "/home/u/ami.bin";
  record.backup = newest_.file;
  // kWhen + 240 is minute 4, after the last of the three backups.
  RecordWriteBegun(BackupDir(), record, kWhen + 240);
  TRescueRecord rescue{home_.File("rescue.bin"), std::string(32, 'c'), "aldrabm-cli write rescue.bin"};
  WriteRescueRecord(kKey, rescue);

  test::WriteAll(BackupDir() + erased_.file, std::vector<uint8_t>(kBank, 0x44));

  TCalls calls;
  TfrmHistory w(nullptr, kKey, Actions(calls));
  w.show();
  QApplication::processEvents();
  EXPECT_TRUE(w.grab().save(OutputFile("history.png")));
  // A wrapped label needs more height the narrower it gets, so its height is held against what the
  // text needs at its present width.
  for (QLabel* label : {w.UnfinishedLines.at(0), w.lblRescue})
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "a line is cut";
  const std::vector<TUnfinishedWrite> open = FindUnfinishedWrites(BackupDir(), kKey);
  ASSERT_EQ(open.size(), 1u);
  ASSERT_EQ(w.UnfinishedLines.size(), 1u);
  EXPECT_EQ(w.UnfinishedLines[0]->text().toStdString(), UnfinishedWriteText(open[0]));
  // Plain text keeps a file name with markup characters in it from being read as rich text.
  EXPECT_EQ(w.UnfinishedLines[0]->textFormat(), Qt::PlainText);
  EXPECT_NE(w.lblRescue->text().toStdString().find(rescue.file), std::string::npos);
  EXPECT_FALSE(w.btnWriteBack->isHidden());
  ASSERT_TRUE(w.btnWriteBack->isEnabled());

  // Write back stands in the Tab order before the list, after Close.
  w.activateWindow();
  // The Tab checks that follow depend on keyboard focus, so the window has to be active first.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  w.btnClose->setFocus(Qt::TabFocusReason);
  QTest::keyClick(w.focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(w.focusWidget(), w.btnWriteBack);
  QTest::keyClick(w.focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(w.focusWidget(), w.List());

  messages_.Answer(mrNo);
  w.btnWriteBack->click();
  EXPECT_TRUE(calls.rescued.empty());
  messages_.Answer(mrYes);
  w.btnWriteBack->click();
  EXPECT_EQ(calls.rescued, std::vector<std::string>{rescue.file});
  EXPECT_EQ(messages_.Last().text, "Write the rescue file " + rescue.file + " back to the whole flash of the board?");

  // Another board has neither.
  TfrmHistory other(nullptr, "port-0x278", Actions(calls));
  EXPECT_TRUE(other.UnfinishedLines.empty());
  // This window is not shown, so isVisible would be false whatever its state; isHidden tells
  // whether the button itself was hidden.
  EXPECT_TRUE(other.btnWriteBack->isHidden());
  EXPECT_TRUE(other.lblRescue->isHidden());

  // Once the write is ended, and the rescue cleared, the window says no more.
  RecordWriteEnded(BackupDir(), record);
  ClearRescueRecord(kKey);
  // The window is already open and does not see the records change by itself, so it must be told
  // to read again.
  w.Reload();
  EXPECT_TRUE(w.UnfinishedLines.empty());
  EXPECT_TRUE(w.btnWriteBack->isHidden());
}

TEST_F(HistoryWindow, AnEmptyFolderSaysSoAndOffersNothingToRestore) {
  TCalls calls;
  TfrmHistory w(nullptr, kKey, Actions(calls));
  w.show();
  QApplication::processEvents();
  EXPECT_EQ(w.lblEmpty->text().toStdString(), "No backups yet in " + BackupDir());
  EXPECT_TRUE(w.lblEmpty->isVisible());
  EXPECT_FALSE(w.List()->isVisible());
  EXPECT_FALSE(w.btnRestore->isEnabled());
  EXPECT_FALSE(w.btnOpenImage->isEnabled());
  EXPECT_FALSE(w.btnCompare->isEnabled());
  // With the list hidden and the other buttons disabled, Close takes the focus, and the Return
  // below presses it.
  EXPECT_EQ(w.focusWidget(), w.btnClose);
  QTest::keyClick(w.focusWidget(), Qt::Key_Return);
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(calls.opened.empty());
}

// Adds a shown, active window over the three backups, for tests that send keys. The backups are
// kept before the window is built, so it lists them from the start.
class HistoryWindowKeys : public HistoryWindow {
 protected:
  void SetUp() override {
    KeepThree();
    window_ = std::make_unique<TfrmHistory>(nullptr, kKey, Actions(calls_));
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }
  TfrmHistory& W() { return *window_; }
  // Looked up anew on each call, so that a key goes to whichever widget the key before it moved
  // the focus to.
  QWidget* Focus() { return W().focusWidget(); }

  // Declared before window_, so it is destroyed after the window whose callbacks refer to it.
  TCalls calls_;
  std::unique_ptr<TfrmHistory> window_;
};

TEST_F(HistoryWindowKeys, TheListHasTheFocusArrowsMoveReturnOpensAsImage) {
  EXPECT_EQ(Focus(), W().List());
  QTest::keyClick(Focus(), Qt::Key_Down);
  EXPECT_EQ(W().SelectedRow(), 1);
  QTest::keyClick(Focus(), Qt::Key_Return);
  EXPECT_EQ(calls_.opened, std::vector<std::string>{erased_.file});
  EXPECT_TRUE(calls_.restored.empty());
  // Opening as an image runs without a confirmation, unlike a restore.
  EXPECT_TRUE(messages_.Messages().empty()) << "Return asked something";
  QTest::keyClick(Focus(), Qt::Key_Up);
  EXPECT_EQ(W().SelectedRow(), 0);
  EXPECT_TRUE(W().isVisible());
}

TEST_F(HistoryWindowKeys, TabReachesEveryButtonAndReturnPressesTheOneFocused) {
  std::vector<QWidget*> reached;
  // Five Tabs from the list pass four buttons and come back to it. Write back is not among them,
  // as there is no rescue record here.
  for (int i = 0; i < 5; ++i) {
    QTest::keyClick(Focus(), Qt::Key_Tab);
    reached.push_back(Focus());
  }
  const std::vector<QWidget*> order = {W().btnRestore, W().btnOpenImage, W().btnCompare, W().btnClose, W().List()};
  EXPECT_EQ(reached, order);
  // On Compare, Return is Compare's.
  QTest::keyClick(Focus(), Qt::Key_Tab);
  QTest::keyClick(Focus(), Qt::Key_Tab);
  QTest::keyClick(Focus(), Qt::Key_Tab);
  ASSERT_EQ(Focus(), W().btnCompare);
  QTest::keyClick(Focus(), Qt::Key_Return);
  EXPECT_EQ(calls_.compared, std::vector<std::string>{newest_.file});
  EXPECT_TRUE(calls_.opened.empty());
}

TEST_F(HistoryWindowKeys, MnemonicsPressTheirButtonsAndEscapeCloses) {
  // A mnemonic presses its button as a click that shows: the button goes
  // down at once and is clicked when it comes up again.
  auto press = [&](Qt::Key key, QPushButton* button) {
    QSignalSpy clicked(button, &QPushButton::clicked);
    QTest::keyClick(Focus(), key, Qt::AltModifier);
    EXPECT_TRUE(button->isDown()) << button->objectName().toStdString();
    // The click may have come already, and wait sees only signals emitted after it starts, so the
    // count is looked at first.
    EXPECT_TRUE(clicked.count() == 1 || clicked.wait(5000)) << button->objectName().toStdString();
  };
  press(Qt::Key_C, W().btnCompare);
  EXPECT_EQ(calls_.compared, std::vector<std::string>{newest_.file});
  press(Qt::Key_O, W().btnOpenImage);
  EXPECT_EQ(calls_.opened, std::vector<std::string>{newest_.file});
  // Queued before the key press, because the question comes up while press waits for the click.
  messages_.Answer(mrNo);
  press(Qt::Key_R, W().btnRestore);
  ASSERT_EQ(messages_.Messages().size(), 1u) << "Alt+R did not ask";
  EXPECT_EQ(messages_.Last().kind, mkConfirmation);
  EXPECT_TRUE(calls_.restored.empty());

  QTest::keyClick(Focus(), Qt::Key_Escape);
  EXPECT_FALSE(W().isVisible());
  EXPECT_EQ(W().result(), QDialog::Rejected);
}

TEST_F(HistoryWindowKeys, OpensResizableAndWideEnoughForItsColumns) {
  EXPECT_FALSE(W().isMinimized());
  EXPECT_NE(W().minimumSize(), W().maximumSize()) << "the window cannot be resized";
  // The columns fit as it opens, unless the window already takes all the
  // room the screen gives it.
  const QRect screen = W().screen()->availableGeometry();
  // A scroll maximum of 0 means that no column lies outside the view. Otherwise the width must be
  // nine tenths of the screen's, in whole pixels: 720 on a screen 800 wide.
  EXPECT_TRUE(W().List()->horizontalScrollBar()->maximum() == 0 || W().width() == screen.width() * 9 / 10)
      << W().width() << " of " << screen.width();
  EXPECT_LE(W().width(), screen.width());
  EXPECT_LE(W().height(), screen.height());
}

}  // namespace
}  // namespace aldrabm
