// SPDX-License-Identifier: GPL-3.0-or-later
// No text is cut: every label of the program's windows shows its whole text,
// measured with the font metrics of the platform the tests run on.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontMetrics>
#include <QStyle>
#include <algorithm>
#include <QLabel>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "sim/uVirtualBoard.h"
#include "tests/ui/main/main_test_util.h"
#include "ui/dialogs/fErase.h"
#include "ui/dialogs/fProgress.h"
#include "ui/dialogs/uDialogs.h"
#include "ui/dialogs/uAppGuard.h"

namespace aldrabm::testing {
namespace {

// What of `window` does not show its whole text: labels (word-wrapped ones
// within their width and height, others on their lines) and button captions.
std::vector<std::string> CutTexts(QWidget* window) {
  std::vector<std::string> cut;
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(window) || label->text().isEmpty()) continue;
    const QRect box = label->contentsRect();
    const QFontMetrics fm(label->font());
    const bool wrap = label->wordWrap();
    const QRect need = fm.boundingRect(QRect(0, 0, wrap ? box.width() : 1 << 20, 1 << 20),
                                       Qt::TextExpandTabs | (wrap ? Qt::TextWordWrap : 0), label->text());
    if (need.width() > box.width() || need.height() > box.height())
      cut.push_back(label->objectName().toStdString() + " \"" + label->text().toStdString() + "\" needs " +
                    std::to_string(need.width()) + "x" + std::to_string(need.height()) + ", has " +
                    std::to_string(box.width()) + "x" + std::to_string(box.height()));
  }
  for (QPushButton* button : window->findChildren<QPushButton*>()) {
    if (!button->isVisibleTo(window)) continue;
    const QFontMetrics fm(button->font());
    const int need = fm.size(Qt::TextShowMnemonic, button->text()).width();
    if (need > button->width() - 4)
      cut.push_back(button->objectName().toStdString() + " \"" + button->text().toStdString() + "\" needs " +
                    std::to_string(need) + ", has " + std::to_string(button->width()));
  }
  return cut;
}

// The same for the check boxes of `window`.
std::vector<std::string> CutCheckBoxes(QWidget* window) {
  std::vector<std::string> cut;
  for (QCheckBox* box : window->findChildren<QCheckBox*>()) {
    if (!box->isVisibleTo(window)) continue;
    // The indicator, the style's spacing and the text with its mnemonic; the
    // focus frame around the text may be clipped, the text may not.
    const QStyle* style = box->style();
    const QSize text = QFontMetrics(box->font()).size(Qt::TextShowMnemonic, box->text());
    const QSize need(style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                         style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box) + text.width(),
                     std::max(style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, box), text.height()));
    if (need.width() > box->width() || need.height() > box->height())
      cut.push_back(box->objectName().toStdString() + " \"" + box->text().toStdString() + "\" needs " +
                    std::to_string(need.width()) + "x" + std::to_string(need.height()) + ", has " +
                    std::to_string(box->width()) + "x" + std::to_string(box->height()));
  }
  return cut;
}

using TextFitsTest = MainWindowTest;

// The status line wraps upwards from where it always stood; the rest of the
// window keeps its place and size.
TEST_F(TextFitsTest, TheStatusLineShowsItsWholeSentence) {
  TfrmMain& w = Open();
  w.SuspendAutoDetect();
  const QSize size = w.size();
  const QRect list = w.lvBanks->geometry();
  const QRect bankGroup = w.gbBank->geometry();
  const std::vector<std::string> texts = {
      "Aldra Pro Detected",
      "Corvane chip not detected: no board answers at port 378.",
      "Orvik Pro Detected. The chip commands here stay closed for it: aldrabm-cli reads, writes and verifies it.",
      "The stored port \"LPT1\" is not a port address; using 378. Orvik Pro Detected. The chip commands here stay "
      "closed for it: aldrabm-cli reads, writes and verifies it.",
      "seabios-1.16.3-with-a-long-build-name.bin holds no image in the boards' format (no image start "
      "signature); its banks are shown empty. Aldra Lite Detected",
  };
  for (const std::string& text : texts) {
    w.SetStatus(text);
    EXPECT_EQ(CutTexts(&w), std::vector<std::string>{}) << text;
    const QRect status = w.lblStatus->geometry();
    EXPECT_EQ(status.left(), 6) << text;
    EXPECT_EQ(status.bottom(), 292) << text;  // 280 + 13 - 1, as ever
    EXPECT_GE(status.top(), bankGroup.bottom() + 1) << text;
    EXPECT_LE(status.right(), list.left() - 1) << text;
    EXPECT_EQ(w.size(), size);
    EXPECT_EQ(w.lvBanks->geometry(), list);
  }
  // A short text takes the one line again.
  w.SetStatus("Aldra Pro Detected");
  EXPECT_EQ(w.lblStatus->geometry(), QRect(6, 280, 245, 13));
  w.ResetProgress();
  EXPECT_EQ(w.lblStatus->geometry(), QRect(6, 280, 245, 13));
}

// A text taller than the room the line may take: its beginning shows, at the
// top of the room, and the whole text is the line's tool tip; once the text
// fits again, the line stands at the bottom with no tip.
TEST_F(TextFitsTest, AStatusTooLongForItsRoomShowsItsBeginningAndTipsTheWhole) {
  TfrmMain& w = Open();
  w.SuspendAutoDetect();
  std::string text = "The write was stopped: the board may be left partly erased or programmed.";
  while (w.lblStatus->fontMetrics().boundingRect(QRect(0, 0, 245, 10000), Qt::TextWordWrap,
                                                 QString::fromStdString(text)).height() < 400)
    text += " The backup of 0x000000-0x0FFFFF in a folder with a long name holds what it had.";
  w.SetStatus(text);
  const QRect status = w.lblStatus->geometry();
  EXPECT_EQ(status.bottom(), 292);
  EXPECT_EQ(status.top(), w.chkSkipUnchanged->geometry().bottom() + 1);
  EXPECT_TRUE(w.lblStatus->alignment() & Qt::AlignTop);
  EXPECT_EQ(w.lblStatus->toolTip().toStdString(), text);

  w.SetStatus("Aldra Pro Detected");
  EXPECT_TRUE(w.lblStatus->alignment() & Qt::AlignBottom);
  EXPECT_TRUE(w.lblStatus->toolTip().isEmpty());
}

TEST_F(TextFitsTest, TheMainWindowAndTheEraseDialogShowTheirWholeTexts) {
  TVirtualBoard board(TBoardKind::AldraPro);
  InstallPortBackend(&board);
  TfrmMain& w = Open();
  w.SuspendAutoDetect();
  RunGuarded([&] { w.tmrAutoDetectTimer(); });
  w.SuspendAutoDetect();
  ASSERT_FALSE(w.imgPro->isHidden());
  EXPECT_EQ(CutTexts(&w), std::vector<std::string>{});

  TfrmErase erase(&w, [&w]() -> TAldraFlasher& { return w.ActiveFlasher(); }, &w);
  erase.show();
  EXPECT_EQ(CutTexts(&erase), std::vector<std::string>{});
  erase.hide();
}

// The skip box sits in the free band under the bank group, clear of every
// described control and of the board picture; the status line a Flash
// leaves (where its backups went) stays below it.
TEST_F(TextFitsTest, TheSkipBoxFitsBetweenTheGroupsAndTheBoardPicture) {
  TfrmMain& w = Open();
  w.SuspendAutoDetect();
  const QRect box = w.chkSkipUnchanged->geometry();
  EXPECT_EQ(w.chkSkipUnchanged->text(), QStringLiteral("&Skip what the board already holds."));
  EXPECT_GT(box.top(), w.gbBank->geometry().bottom());
  EXPECT_LE(box.right(), 245);
  EXPECT_LE(box.bottom(), 276);
  for (QWidget* other : {static_cast<QWidget*>(w.imgPro), static_cast<QWidget*>(w.gbImage),
                         static_cast<QWidget*>(w.gbCorvane), static_cast<QWidget*>(w.gbBank),
                         static_cast<QWidget*>(w.lvBanks)})
    EXPECT_FALSE(box.intersects(other->geometry())) << other->objectName().toStdString();
  // The History button on the same row, clear of the box and the rest.
  const QRect history = w.btnHistory->geometry();
  EXPECT_GT(history.top(), w.gbBank->geometry().bottom());
  EXPECT_LE(history.right(), 245);
  EXPECT_LT(history.bottom(), w.imgPro->geometry().top());
  EXPECT_FALSE(history.intersects(box));
  // Two banks kept by one Flash, in a data folder of an ordinary length.
  const std::string kept =
      "Backups of 0x040000-0x07FFFF and 0x0C0000-0x0FFFFF kept in /home/someone/.local/share/aldrabm/backups/: "
      "20270102-162811-aldra-pro-0x040000-0x07FFFF-123456-1.bin, "
      "20270102-162811-aldra-pro-0x0C0000-0x0FFFFF-123456-2.bin";
  EXPECT_EQ(CutCheckBoxes(&w), std::vector<std::string>{});
  w.ShowJobNote(kept + " Aldra Pro Detected");
  EXPECT_EQ(CutTexts(&w), std::vector<std::string>{});
  EXPECT_GT(w.lblStatus->geometry().top(), box.bottom());
  EXPECT_GT(w.lblStatus->geometry().top(), history.bottom());
}

TEST_F(TextFitsTest, TheProgressWindowShowsItsWholeTexts) {
  TfrmMain& w = Open();
  w.SuspendAutoDetect();
  IFlashObserver* observer = nullptr;
  for (const char* status : {"Reading flash memory...", "Writing flash memory...", "Verifying flash memory...",
                             "Erasing flash memory..."}) {
    ShowProgress("Write Flash Memory", status, &w, observer);
    observer->SetMax(100);
    observer->SetPosition(100);
    EXPECT_EQ(CutTexts(ProgressForm()), std::vector<std::string>{}) << status;
    HideProgress();
  }
}

// The overwrite question ends with its last line of text: no blank space
// under it beyond the form's margin.
TEST_F(TextFitsTest, AQuestionHasNoGapUnderItsText) {
  const std::string question =
      "Overwrite these banks?\r\n\r\n   File: old.bin\r\n   Size: 512 KB        Banks: 1,2\r\n   \r\n"
      "   File: new.bin\r\n   Size: 256 KB        Banks: 3";
  std::unique_ptr<TMessageForm> form(CreateMessageForm(question, mkConfirmation, mbsYesNo, nullptr));
  form->show();
  EXPECT_EQ(CutTexts(form.get()), std::vector<std::string>{});
  const QFontMetrics fm(form->Message->font());
  const int lines = 7;
  EXPECT_LE(form->Message->height(), lines * fm.lineSpacing() + fm.height());
  form->hide();
}

}  // namespace
}  // namespace aldrabm::testing
