// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up notice of a write that did not finish: which answers it
// offers for which write, what each button returns through the test hook and
// through the real modal loop, and that its text is shown whole in the look
// of the program's messages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <ostream>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/ui/dialogs/dialogs_test_util.h"
#include "ui/dialogs/fUnfinishedWrite.h"
#include "ui/dialogs/uDialogs.h"

namespace aldrabm {
namespace {

// Restores the hook a test set.
class THookScope {
 public:
  explicit THookScope(TUnfinishedWriteHook hook) : previous_(SetUnfinishedWriteHook(std::move(hook))) {}
  ~THookScope() { SetUnfinishedWriteHook(previous_); }

 private:
  TUnfinishedWriteHook previous_;
};

struct TNoticeCase {
  const char* name;
  const char* command;
  bool sourceThere;  // the file written is still where it was
  bool backup;       // the backup of the range is still there
  bool restore, writeAgain;  // enabled
};

void PrintTo(const TNoticeCase& c, std::ostream* os) { *os << c.name; }

const TNoticeCase kNoticeCases[] = {
    {"WriteWithBackup", "write", true, true, true, true},
    {"WriteWithoutBackup", "write", true, false, false, true},
    {"WriteWhoseFileIsGone", "write", false, true, true, false},
    {"RestoreWithBackup", "restore", true, true, true, true},
    {"EraseWithBackup", "erase", false, true, true, false},
    {"EraseWithoutBackup", "erase", false, false, false, false},
};

class UnfinishedNotice : public ::testing::TestWithParam<TNoticeCase> {
 protected:
  TUnfinishedWrite Write(const TNoticeCase& c) {
    TUnfinishedWrite w;
    w.record.time = "2027-01-02 10:15:01";
    w.record.board = "aldra-pro";
    w.record.first = 0x40000;
    w.record.last = 0x7FFFF;
    w.record.command = c.command;
    if (std::string(c.command) != "erase") {
      w.record.source = temp_.File("new.bin");
      if (c.sourceThere) test::WriteAll(w.record.source, std::string("bios"));
    }
    if (c.backup) {
      TBackupEntry e;
      e.file = "20270102-101500-aldra-pro-0x040000-0x07FFFF-7-1.bin";
      e.time = "2027-01-02 10:15:00";
      w.backup = e;
      w.record.backup = e.file;
    }
    return w;
  }
  test::TempDir temp_{"aldrabm-notice"};
};

INSTANTIATE_TEST_SUITE_P(Writes, UnfinishedNotice, ::testing::ValuesIn(kNoticeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST_P(UnfinishedNotice, OffersWhatCanBeDoneAndReturnsEachChoice) {
  const TNoticeCase& c = GetParam();
  const TUnfinishedWrite w = Write(c);
  {
    TfrmUnfinishedWrite notice(nullptr, w);
    EXPECT_EQ(notice.Message->text().toStdString(), UnfinishedWriteText(w));
    EXPECT_EQ(notice.btnRestore->isEnabled(), c.restore);
    EXPECT_EQ(notice.btnWriteAgain->isEnabled(), c.writeAgain);
    EXPECT_TRUE(notice.btnLater->isEnabled());
    QPushButton* preferred = c.restore ? notice.btnRestore : notice.btnLater;
    EXPECT_TRUE(preferred->isDefault());
    EXPECT_EQ(notice.focusWidget(), preferred);
    EXPECT_EQ(test::ButtonNames(&notice), (std::vector<std::string>{"btnRestore", "btnWriteAgain", "btnLater"}));
  }
  // Each button as a user clicks it: one that is disabled answers nothing,
  // and the notice then ends as Later.
  struct TPress {
    QPushButton* TfrmUnfinishedWrite::*button;
    TUnfinishedChoice chosen;
    bool enabled;
  };
  const TPress presses[] = {{&TfrmUnfinishedWrite::btnRestore, TUnfinishedChoice::Restore, c.restore},
                            {&TfrmUnfinishedWrite::btnWriteAgain, TUnfinishedChoice::WriteAgain, c.writeAgain},
                            {&TfrmUnfinishedWrite::btnLater, TUnfinishedChoice::Later, true}};
  for (const TPress& p : presses) {
    THookScope hook([&](TfrmUnfinishedWrite& notice) { (notice.*p.button)->click(); });
    EXPECT_EQ(AskAboutUnfinishedWrite(nullptr, w), p.enabled ? p.chosen : TUnfinishedChoice::Later)
        << (p.enabled ? "enabled" : "disabled");
  }
}

TEST(UnfinishedNoticeWindow, EscapeAndTheDefaultAnswerInItsModalLoop) {
  test::TempDir temp("aldrabm-notice");
  TUnfinishedWrite w;
  w.record = {"t", "2027-01-02 10:15:01", "k", "aldra-pro", 0, 0xFFFFF, "write", temp.File("new.bin"), "", false};
  test::WriteAll(w.record.source, std::string("bios"));
  // No backup: Later is the default, and Return gives it as Escape does.
  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
    test::WhenModal([key](QWidget* modal) { QTest::keyClick(test::KeyTarget(modal), key); });
    EXPECT_EQ(AskAboutUnfinishedWrite(nullptr, w), TUnfinishedChoice::Later) << key;
  }
  // A mnemonic works in the active window; its click follows when the
  // button comes up, inside the modal loop.
  test::WhenModal([](QWidget* modal) {
    modal->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(modal));
    QTest::keyClick(test::KeyTarget(modal), Qt::Key_W, Qt::AltModifier);
  });
  EXPECT_EQ(AskAboutUnfinishedWrite(nullptr, w), TUnfinishedChoice::WriteAgain);

  TBackupEntry backup;
  backup.file = "20270102-101500-aldra-pro-0x000000-0x0FFFFF-7-1.bin";
  backup.time = "2027-01-02 10:15:00";
  w.backup = backup;
  test::WhenModal([](QWidget* modal) { QTest::keyClick(test::KeyTarget(modal), Qt::Key_Return); });
  EXPECT_EQ(AskAboutUnfinishedWrite(nullptr, w), TUnfinishedChoice::Restore);
  test::WhenModal([](QWidget* modal) { QTest::keyClick(test::KeyTarget(modal), Qt::Key_Escape); });
  EXPECT_EQ(AskAboutUnfinishedWrite(nullptr, w), TUnfinishedChoice::Later);
}

TEST(UnfinishedNoticeWindow, LooksLikeTheProgramsMessagesAndShowsItsTextWhole) {
  TUnfinishedWrite w;
  w.record = {"t",     "2027-01-02 10:15:01", "k", "aldra-pro", 0, 0xFFFFF, "restore",
              "/home/someone/.local/share/aldrabm/backups/20270102-101000-aldra-pro-0x000000-0x0FFFFF-7-1.bin",
              "20270102-101500-aldra-pro-0x000000-0x0FFFFF-8-1.bin", false};
  TfrmUnfinishedWrite notice(nullptr, w);
  EXPECT_EQ(notice.font(), MessageBoxFont());
  EXPECT_EQ(notice.Message->textFormat(), Qt::PlainText);
  EXPECT_TRUE(notice.Message->wordWrap());
  // The message form's metrics: icon and text where its layout puts them.
  const test::TExpectedLayout form = test::ExpectedLayout(UnfinishedWriteText(w), mkWarning, mbsYesNoCancel);
  EXPECT_EQ(notice.Image->geometry(), form.icon);
  EXPECT_EQ(notice.Message->x(), form.message.x());
  EXPECT_EQ(notice.Message->width(), form.textWidth);
  EXPECT_LE(notice.Message->width(), form.halfScreen);
  EXPECT_GE(notice.Message->height(), notice.Message->heightForWidth(notice.Message->width())) << "a line is cut";
  EXPECT_GT(notice.Message->height(), form.lineHeight) << "the text is not wrapped";
  for (QPushButton* b : test::ButtonsInOrder(&notice)) {
    EXPECT_GE(b->y(), notice.Message->geometry().bottom()) << b->objectName().toStdString();
    EXPECT_LE(b->geometry().right(), notice.width());
    EXPECT_GE(b->width(), b->fontMetrics().size(Qt::TextShowMnemonic, b->text()).width());
  }
  EXPECT_EQ(notice.minimumSize(), notice.maximumSize());
  notice.show();
  QApplication::processEvents();
  const QString dir = QStringLiteral(ALDRABM_TEST_OUTPUT_DIR) + QStringLiteral("/dialogs");
  QDir().mkpath(dir);
  EXPECT_TRUE(notice.grab().save(dir + "/unfinished-write.png"));
}

}  // namespace aldrabm
