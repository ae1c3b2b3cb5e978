// SPDX-License-Identifier: GPL-3.0-or-later
// The Contents box: the report as given, read-only,
// closed by Escape, Return and Close also while the text has the focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <string>

#include "ui/dialogs/fContents.h"

namespace aldrabm {
namespace {

const std::string kReport = "SeaBIOS 1.16.2, 04/01/2014\n\nMD5:         0123  <Unknown>\nVendor:      SeaBIOS\n";

TEST(Contents, ShowsTheReportReadOnly) {
  TfrmContents box(nullptr, "Contents of Bank 2 - sea.bin", kReport);
  EXPECT_EQ(box.windowTitle(), QStringLiteral("Contents of Bank 2 - sea.bin"));
  EXPECT_EQ(box.memReport->toPlainText().toStdString(), kReport);
  EXPECT_TRUE(box.memReport->isReadOnly());
  EXPECT_EQ(box.btnClose->text(), QStringLiteral("Close"));
  // Typing changes nothing.
  box.show();
  box.memReport->setFocus();
  QTest::keyClicks(box.memReport, "xyz");
  EXPECT_EQ(box.memReport->toPlainText().toStdString().find("xyz"), std::string::npos);
}

// Each key and the button, pressed in the running dialog with the focus on
// the text: the dialog's exec ends.
TEST(Contents, EscapeReturnAndCloseEndTheDialog) {
  struct Case {
    const char* what;
    int key;  // 0: click Close
    int result;
  } cases[] = {{"Escape", Qt::Key_Escape, QDialog::Rejected},
               {"Return", Qt::Key_Return, QDialog::Accepted},
               {"Enter", Qt::Key_Enter, QDialog::Accepted},
               {"Close", 0, QDialog::Accepted}};
  for (const Case& k : cases) {
    TfrmContents box(nullptr, "Contents", kReport);
    bool pressed = false;
    QTimer::singleShot(0, &box, [&] {
      box.memReport->setFocus();
      pressed = true;
      if (k.key)
        QTest::keyClick(box.memReport, static_cast<Qt::Key>(k.key));
      else
        QTest::mouseClick(box.btnClose, Qt::LeftButton);
    });
    // A box the key did not close is closed after a while, and the result tells.
    QTimer::singleShot(10000, &box, [&] { box.done(-1); });
    const int result = box.exec();
    EXPECT_TRUE(pressed) << k.what;
    EXPECT_EQ(result, k.result) << k.what;
  }
}

}  // namespace
}  // namespace aldrabm
