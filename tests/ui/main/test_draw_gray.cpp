// SPDX-License-Identifier: GPL-3.0-or-later
// The grayed button pictures and the artwork they are made from.
#include <gtest/gtest.h>

#include <QFrame>
#include <QPainter>
#include <cmath>

#include "ui/main/uDrawGray.h"
#include "ui/main/uPictureButton.h"

namespace aldrabm {
namespace {

// A 16 x 16 picture with many different colours, some see-through pixels
// (alpha 0) and, when asked, an opaque bottom-left pixel.
QImage KnownPicture(bool opaqueCorner) {
  QImage img(16, 16, QImage::Format_ARGB32);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int r = (x * 17 + y * 5) & 0xFF;
      const int g = (y * 16 + x * 3) & 0xFF;
      const int b = (x * y * 7 + 11) & 0xFF;
      img.setPixel(x, y, qRgba(r, g, b, 255));
    }
  // See-through: a border ring and a diagonal.
  for (int i = 0; i < 16; ++i) {
    img.setPixel(i, 0, 0);
    img.setPixel(0, i, 0);
    img.setPixel(i, i, 0);
  }
  // A few pure whites and pure blacks, the ends of the scale.
  img.setPixel(5, 9, qRgba(255, 255, 255, 255));
  img.setPixel(6, 9, qRgba(255, 255, 255, 255));
  img.setPixel(7, 9, qRgba(0, 0, 0, 255));
  if (opaqueCorner) img.setPixel(0, 15, qRgba(255, 255, 255, 255));
  return img;
}

// The arithmetic written out independently: average with the fraction dropped,
// then 30 % of the way to white, to the nearest integer, halves upwards.
int ExpectedGray(int r, int g, int b) {
  const int avg = (r + g + b) / 3;
  return static_cast<int>(std::floor(avg + (255 - avg) * 3 / 10.0 + 0.5));
}

TEST(DrawGray, ChannelArithmeticAtTheEndsAndAtHalves) {
  EXPECT_EQ(GrayedChannel(0), 77);     // 76.5 goes up
  EXPECT_EQ(GrayedChannel(255), 255);
  EXPECT_EQ(GrayedChannel(250), 252);  // 251.5 goes up
  EXPECT_EQ(GrayedChannel(100), 147);  // 146.5 goes up
  EXPECT_EQ(GrayedChannel(101), 147);  // 147.2
  EXPECT_EQ(GrayedChannel(254), 254);  // 254.3
  for (int c = 0; c <= 255; ++c) EXPECT_EQ(GrayedChannel(c), ExpectedGray(c, c, c)) << c;
}

TEST(DrawGray, GrayedPictureMatchesTheArithmeticPixelByPixel) {
  for (bool opaqueCorner : {false, true}) {
    SCOPED_TRACE(opaqueCorner ? "opaque bottom-left pixel" : "see-through bottom-left pixel");
    const QImage picture = KnownPicture(opaqueCorner);
    const QImage gray = GrayedPicture(picture);
    ASSERT_EQ(gray.size(), QSize(16, 16));

    // The see-through colour is whatever the bottom-left pixel shows over fuchsia.
    const QRgb corner = qAlpha(picture.pixel(0, 15)) == 0 ? kFuchsia : (picture.pixel(0, 15) | 0xFF000000u);
    int seeThrough = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const QRgb src = picture.pixel(x, y);
        const QRgb shown = qAlpha(src) == 0 ? kFuchsia : (src | 0xFF000000u);
        const QRgb got = gray.pixel(x, y) | 0xFF000000u;
        if (shown == corner) {
          ++seeThrough;
          EXPECT_EQ(got, kFuchsia) << x << "," << y;
        } else {
          const int g = ExpectedGray(qRed(shown), qGreen(shown), qBlue(shown));
          EXPECT_EQ(got, qRgb(g, g, g)) << x << "," << y;
        }
      }
    // With a white corner every white pixel is see-through, not only the corner.
    EXPECT_EQ(seeThrough, opaqueCorner ? 3 : 46);
  }
}

TEST(DrawGray, FuchsiaInsideAPictureWithAnotherCornerIsGrayedLikeAnyColour) {
  QImage picture(16, 16, QImage::Format_ARGB32);
  picture.fill(qRgb(0, 0, 0));
  picture.setPixel(3, 3, kFuchsia);
  const QImage gray = GrayedPicture(picture);
  // Black corner: black pixels are the see-through ones; fuchsia averages to 170.
  EXPECT_EQ(gray.pixel(3, 3) | 0xFF000000u, qRgb(ExpectedGray(255, 0, 255), ExpectedGray(255, 0, 255),
                                                 ExpectedGray(255, 0, 255)));
  EXPECT_EQ(gray.pixel(5, 5) | 0xFF000000u, kFuchsia);
}

TEST(DrawGray, ArtworkRendersToItsSizes) {
  TImageList list(QSize(16, 16));
  LoadButtonPictures(list);
  ASSERT_EQ(list.Count(), kButtonPictureCount);
  for (int i = 0; i < list.Count(); ++i) {
    const QImage& p = list.Picture(i);
    EXPECT_EQ(p.size(), QSize(16, 16)) << i;
    int opaque = 0, partial = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const int a = qAlpha(p.pixel(x, y));
        opaque += a == 255;
        partial += a != 0 && a != 255;
      }
    EXPECT_GT(opaque, 20) << "picture " << i << " is (nearly) blank";
    EXPECT_LT(opaque, 256) << "picture " << i << " has no see-through pixels";
    EXPECT_EQ(partial, 0) << "picture " << i << " has half-transparent pixels";
  }
  // Every picture is drawn for itself.
  for (int i = 0; i < list.Count(); ++i)
    for (int k = i + 1; k < list.Count(); ++k) EXPECT_NE(list.Picture(i), list.Picture(k)) << i << " " << k;
  EXPECT_THROW(list.Picture(21), std::exception);

  const QImage board = BoardPicture();
  EXPECT_EQ(board.size(), QSize(102, 73));
  EXPECT_EQ(qAlpha(board.pixel(0, 72)), 0);   // transparent background
  EXPECT_EQ(qAlpha(board.pixel(50, 30)), 255);
}

TEST(DrawGray, IconOfAGlyphHasItsOwnDisabledPicture) {
  QImage glyph(32, 16, QImage::Format_RGB32);
  glyph.fill(kFuchsia);
  {
    QPainter p(&glyph);
    p.fillRect(2, 2, 10, 10, QColor(200, 0, 0));
    p.fillRect(18, 2, 10, 10, QColor(150, 150, 150));
  }
  const QIcon icon = IconFromGlyph(glyph, 2);
  const QImage normal = icon.pixmap(QSize(16, 16), QIcon::Normal).toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage disabled = icon.pixmap(QSize(16, 16), QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(normal.pixel(5, 5), qRgb(200, 0, 0));
  EXPECT_EQ(disabled.pixel(5, 5), qRgb(150, 150, 150));
  EXPECT_EQ(qAlpha(normal.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(disabled.pixel(15, 15)), 0);
}

TEST(DrawGray, PictureButtonFollowsItsAction) {
  QWidget parent;
  QAction action(QStringLiteral("Flash"), &parent);
  auto* button = new TPictureButton(&parent);
  button->SetAction(&action);
  EXPECT_EQ(button->text(), QStringLiteral("Flash"));
  EXPECT_TRUE(button->isEnabled());
  action.setEnabled(false);
  EXPECT_FALSE(button->isEnabled());
  action.setText(QStringLiteral("Other"));
  EXPECT_EQ(button->text(), QStringLiteral("Other"));
  action.setEnabled(true);
  int triggered = 0;
  QObject::connect(&action, &QAction::triggered, [&] { ++triggered; });
  button->click();
  EXPECT_EQ(triggered, 1);
  EXPECT_EQ(button->focusPolicy(), Qt::TabFocus);  // Tab reaches it, a click does not
  EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
}

}  // namespace
}  // namespace aldrabm
