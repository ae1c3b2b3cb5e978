// SPDX-License-Identifier: GPL-3.0-or-later
// The button glyphs of the window, and a picture of the window for a person
// to look at.
#include <QDir>
#include <QFrame>

#include "sim/uVirtualBoard.h"
#include "tests/ui/main/main_test_util.h"

namespace aldrabm::testing {
namespace {

// Checks how the window's button glyphs are built from two picture lists, and that the whole
// window can be rendered. A button's Tag is the index into both lists, and its glyph is one 32x16
// picture: the enabled half on the left, the grayed half on the right. The glyph tests compare
// pixels against halves built here from the same lists. The last test sets up a virtual board,
// banks and a selection before it grabs the window to a PNG file.
TEST_F(MainWindowTest, EveryButtonGetsItsTwoStateGlyph) {
  TfrmMain& w = Open();
  ASSERT_EQ(w.imgButtonsEnabled.Count(), 21);
  ASSERT_EQ(w.imgButtonsDisabled.Count(), 21);
  // QImage equality also compares the pixel format, so the grayed picture is converted before the
  // comparison.
  for (int i = 0; i < 21; ++i) EXPECT_EQ(w.imgButtonsDisabled.Picture(i), GrayedPicture(w.imgButtonsEnabled.Picture(i)).convertToFormat(QImage::Format_ARGB32)) << i;

  // Buttons with the same kind of work share a tag: both Open buttons and Read use picture 11.
  const std::pair<TPictureButton*, int> tags[] = {
      {w.btnBankCopy, 1},       {w.btnBankPaste, 2},      {w.btnCorvaneFlash, 3},  {w.btnBankFlash, 3},
      {w.btnCorvaneInfo, 7},    {w.btnImageNew, 8},       {w.btnBankClear, 9},     {w.btnCorvaneVerify, 10},
      {w.btnBankVerify, 10},    {w.btnImageOpen, 11},     {w.btnBankOpen, 11},     {w.btnCorvaneRead, 11},
      {w.btnImageSave, 12},     {w.btnBankSave, 12},      {w.btnCorvaneErase, 13}, {w.SpeedButton1, 20},
  };
  for (auto [button, tag] : tags) {
    SCOPED_TRACE(button->objectName().toStdString());
    EXPECT_EQ(button->Tag, tag);
    const QImage& glyph = button->Glyph();
    ASSERT_EQ(glyph.size(), QSize(32, 16));
    EXPECT_EQ(button->NumGlyphs(), 2);
    // Enabled half: the picture over fuchsia; disabled half: its grayed form.
    QImage left(16, 16, QImage::Format_RGB32);
    left.fill(kFuchsia);
    {
      // The inner scope ends the painter before the pixels of left are read.
      QPainter p(&left);
      p.drawImage(0, 0, w.imgButtonsEnabled.Picture(tag));
    }
    const QImage right = GrayedPicture(w.imgButtonsEnabled.Picture(tag));
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        // Setting the alpha byte on both sides leaves only the colour to compare: 0x00FF00FF and
        // 0xFFFF00FF count as the same fuchsia.
        ASSERT_EQ(glyph.pixel(x, y) | 0xFF000000u, left.pixel(x, y) | 0xFF000000u) << x << "," << y;
        ASSERT_EQ(glyph.pixel(16 + x, y) | 0xFF000000u, right.pixel(x, y) | 0xFF000000u) << x << "," << y;
      }
    // The icon shows the grayed half while the button is disabled.
    const QImage disabled =
        button->icon().pixmap(QSize(16, 16), QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage normal =
        button->icon().pixmap(QSize(16, 16), QIcon::Normal).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_NE(disabled, normal);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const QRgb g = right.pixel(x, y) | 0xFF000000u;
        // Fuchsia marks the background, which the icon must turn transparent; other pixels stay
        // opaque with their colour.
        if (g == kFuchsia) {
          ASSERT_EQ(qAlpha(disabled.pixel(x, y)), 0);
        } else {
          ASSERT_EQ(disabled.pixel(x, y), g);
        }
      }
  }
}

TEST_F(MainWindowTest, AssignButtonGlyphsSearchesControlsAndSkipsTagZero) {
  TfrmMain& w = Open(false);
  QWidget owner;
  auto* frame = new QFrame(&owner);
  // Sits inside a frame, so a search of the owner's direct children alone would miss it.
  auto* nested = new TPictureButton(frame);
  nested->Tag = 7;
  auto* untagged = new TPictureButton(&owner);
  QImage own(32, 16, QImage::Format_RGB32);
  own.fill(Qt::green);
  untagged->SetGlyph(own, 2);
  w.AssignButtonGlyphs(&owner);
  EXPECT_EQ(nested->Glyph().size(), QSize(32, 16));
  // Samples x = 24, the middle of the right half, against x = 8 of the grayed picture.
  EXPECT_EQ(nested->Glyph().pixel(16 + 8, 8) | 0xFF000000u,
            GrayedPicture(w.imgButtonsEnabled.Picture(7)).pixel(8, 8) | 0xFF000000u);
  EXPECT_EQ(untagged->Glyph(), own);
}

TEST_F(MainWindowTest, RenderMainWindowToPng) {
  TVirtualBoard board(TBoardKind::AldraPro);
  InstallPortBackend(&board);
  TfrmMain& w = Open();
  // A board found, a few banks of different sizes, one selected: the window
  // as a person sees it at work.
  ASSERT_TRUE(w.DetectBoard());
  w.imgPro->setVisible(w.ProDetected());
  w.SetStatus("Aldra Pro Detected");
  // The bank sizes add up to 0x100000 bytes, 1 MB.
  SetBanks({0x40000, 0x40000, 0x80000, 0, 0, 0, 0}, true);
  Select({2});
  w.UpdateActions();
  // Lets pending layout and paint events run before the window is grabbed.
  QApplication::processEvents();

  const QString dir = QStringLiteral(ALDRABM_TEST_OUTPUT_DIR);
  ASSERT_TRUE(QDir().mkpath(dir));
  const QImage shot = w.grab().toImage();
  EXPECT_EQ(shot.size(), QSize(484, 298));
  const QString file = dir + QStringLiteral("/main_window.png");
  ASSERT_TRUE(shot.save(file, "PNG"));
  EXPECT_TRUE(QFileInfo(file).size() > 0);
  // The board picture shows where the layout puts it.
  EXPECT_NE(shot.pixel(15 + 50, 184 + 30), w.palette().color(QPalette::Window).rgb());
  // The backend points to the local board, so it is taken out before the board is destroyed.
  InstallPortBackend(nullptr);
}

}  // namespace
}  // namespace aldrabm::testing
