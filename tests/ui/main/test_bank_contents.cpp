// SPDX-License-Identifier: GPL-3.0-or-later
// What a bank holds in the desktop program: the short line after a
// description the dictionary does not give, painted in the node, and the
// Contents box of the bank menu.
#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <cstring>
#include <random>

#include "bios_id/uBiosDictionary.h"
#include "ui/dialogs/fContents.h"
#include "tests/ui/main/main_test_util.h"

namespace aldrabm::testing {
namespace {

// Builds a four-bank image in the real main window and checks what the list and the Contents box
// say about each bank. OpenBanks fills the image and rebuilds the list, so it has to run before
// the helpers, which read the model and the painted viewport of that window. One test compares the
// model's contents text with the pixels drawn beside the description, then names a bank and
// expects the text to go. The other checks which selections enable the Contents action and reads
// the box while it is open.
class BankContentsTest : public MainWindowTest {
 protected:
  // Bank 1 a SeaBIOS-like build, bank 2 random bytes, bank 3 empty, bank 4
  // random, all 256 KB.
  TfrmMain& OpenBanks() {
    TfrmMain& w = Open();
    TFlashImage& image = *w.FImage;
    // The list nodes and the copy source refer to banks of the old image, so both are dropped
    // before Clear removes those banks.
    w.lvBanksModel->ClearNodes();
    w.FCopySource = nullptr;
    image.Clear();
    for (int k = 0; k < 4; ++k) {
      TFlashBank& bank = image.InsertBank(k);
      if (k == 2) continue;
      // Fixed seeds 5, 6 and 8 give the same bytes on every run, yet different bytes per bank, so
      // a description stored under one digest does not name another bank.
      std::mt19937 gen(static_cast<uint32_t>(k + 5));
      std::vector<uint8_t> bytes(0x40000);
      for (auto& b : bytes) b = static_cast<uint8_t>(gen());
      if (k == 0) {
        // The leading NUL is built separately because a literal starting with one would convert to
        // an empty string. The NULs set the text apart from the random bytes around it.
        const std::string marker = std::string(1, '\0') + "SeaBIOS (version 1.16.2)" + '\0';
        std::memcpy(bytes.data() + 0x1000, marker.data(), marker.size());
        // In a 0x40000-byte image this is offset 0x3FFF5, the customary place of a PC BIOS date,
        // 11 bytes before the end.
        std::memcpy(bytes.data() + bytes.size() - 11, "04/01/14", 8);
      }
      bank.Data.Write(bytes.data(), bytes.size());
      bank.FileName = "bank" + std::to_string(k + 1) + ".bin";
    }
    w.RebuildBankList();
    return w;
  }

  QString ContentsOf(int row) const {
    return window_->lvBanksModel->index(row, 0).data(TBankListModel::ContentsRole).toString();
  }

  // Pixels unlike the node's background on the first text line of a row,
  // right of where its description ends.
  int InkRightOfDescription(int row) {
    QApplication::processEvents();
    const QImage img = window_->lvBanks->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect r = window_->lvBanks->visualRect(window_->lvBanksModel->index(row, 0));
    QFont bold = window_->lvBanks->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const int from = r.left() + metrics.horizontalAdvance(QString::fromLatin1(kUnknownDescription)) + 8;
    const QRgb back = img.pixel(r.right() - 4, r.top() + r.height() / 2);
    int ink = 0;
    // Starts below the separator and covers one line of text, so neither the separator nor the
    // lines underneath count as ink.
    for (int y = r.top() + kSeparatorWidth; y < r.top() + kSeparatorWidth + metrics.height(); ++y)
      for (int x = from; x < r.right() - 4; ++x) ink += img.pixel(x, y) != back;
    return ink;
  }
};

TEST_F(BankContentsTest, UnknownBanksShowWhatTheyHoldDescribedOnesKeepTheirName) {
  TfrmMain& w = OpenBanks();
  EXPECT_EQ(ContentsOf(0), QStringLiteral("SeaBIOS 1.16.2, 04/01/2014"));
  EXPECT_EQ(ContentsOf(1), QString()) << "random bytes hold nothing to name";
  EXPECT_EQ(ContentsOf(2), QString()) << "an empty bank";
  EXPECT_GT(InkRightOfDescription(0), 20) << "the line is not painted";
  EXPECT_EQ(InkRightOfDescription(1), 0);

  // Once the dictionary names the bank, its name alone stands.
  w.FDictionary->SetDescription(w.FImage->GetBank(0).GetDigest(), "My board's BIOS");
  w.RefreshDescriptions();
  EXPECT_EQ(ContentsOf(0), QString());
  EXPECT_EQ(w.lvBanksModel->index(0, 0).data(Qt::DisplayRole).toString(), QStringLiteral("My board's BIOS"));
}

TEST_F(BankContentsTest, ContentsBoxShowsTheReportOfOneNonEmptyBank) {
  TfrmMain& w = OpenBanks();
  struct Case {
    std::initializer_list<int> rows;
    bool enabled;
  } cases[] = {{{0}, true}, {{1}, true}, {{2}, false}, {{0, 1}, false}, {{}, false}};
  for (const Case& k : cases) {
    Select(k.rows);
    w.UpdateActions();
    EXPECT_EQ(w.actBankContents->isEnabled(), k.enabled) << k.rows.size();
  }

  Select({0});
  w.UpdateActions();
  std::string caption, report;
  QTimer looker;
  looker.setInterval(0);
  // The timer fires inside the modal box's own event loop, and keeps firing until a box is found.
  // Rejecting the box lets trigger return; without a box both strings stay empty and the checks
  // below fail.
  QObject::connect(&looker, &QTimer::timeout, [&] {
    auto* box = qobject_cast<TfrmContents*>(QApplication::activeModalWidget());
    if (!box) return;
    looker.stop();
    caption = box->windowTitle().toStdString();
    report = box->memReport->toPlainText().toStdString();
    box->reject();
  });
  looker.start();
  w.actBankContents->trigger();
  EXPECT_EQ(caption, "Contents of Bank 1 - bank1.bin");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(report.rfind("SeaBIOS 1.16.2, 04/01/2014\n\nMD5:         " + w.FImage->GetBank(0).GetDigest(), 0), 0u)
      << report;
  EXPECT_NE(report.find("Vendor:      SeaBIOS\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Date:        04/01/2014\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace aldrabm::testing
