// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/uDrawGray.h"

#include <QFile>
#include <QPixmap>
#include <QSvgRenderer>
#include <vector>

#include "base/uAbort.h"

// The resources live in a static library, so they must be registered by name
// from the global namespace before first use.
static void InitMainGlyphResources() { Q_INIT_RESOURCE(mainglyphs); }

namespace aldrabm {

namespace {

// The static's initialiser runs on the first call alone, and C++ guards it against a second
// thread. RenderSvgPicture calls this before opening its path, because a resource path in a static
// library resolves only after registration.
void EnsureResources() {
  static const bool done = [] {
    InitMainGlyphResources();
    return true;
  }();
  (void)done;
}

}  // namespace

int TImageList::Add(const QImage& picture) {
  // Fast scaling copies whole source pixels. Smooth scaling would blend fuchsia edges into colours
  // that no longer match the see-through colour exactly.
  QImage image = picture.size() == size_ ? picture : picture.scaled(size_, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  images_.push_back(image.convertToFormat(QImage::Format_ARGB32));
  return Count() - 1;
}

// The reference points into the list's own storage, so a later Add or Clear may leave it dangling.
const QImage& TImageList::Picture(int index) const {
  if (index < 0 || index >= Count()) throw EListIndexError(index);
  return images_[index];
}

void TImageList::Draw(QPainter& painter, int x, int y, int index) const {
  painter.drawImage(x, y, Picture(index));
}

// For 0 to 255 the result stays in that range: 0 gives 770 / 10 = 77, 128 gives 128 + 386 / 10 =
// 166, and 255 stays 255.
int GrayedChannel(int c) {
  // c + (255 - c) * 3 / 10 to the nearest integer, in integers: adding 5 before
  // the division by 10 rounds a remainder of 5 and more upwards.
  return c + ((255 - c) * 3 + 5) / 10;
}

QImage GrayedPicture(const QImage& picture) {
  QImage image(picture.size(), QImage::Format_RGB32);
  // The fill comes before the drawing, so wherever the picture is transparent the fuchsia remains.
  image.fill(kFuchsia);
  {
    // The inner block ends the painter before the pixels are read and written directly.
    QPainter p(&image);
    p.drawImage(0, 0, picture);
  }
  const int w = image.width();
  const int h = image.height();
  // An empty picture has no bottom-left pixel to read.
  if (w == 0 || h == 0) return image;

  // Alpha is forced to 255 here and in the comparison below, so colours alone decide. A pixel of
  // this colour counts as see-through wherever it lies, also inside the drawing.
  const QRgb transparent = image.pixel(0, h - 1) | 0xFF000000u;
  std::vector<bool> seeThrough(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) seeThrough[static_cast<size_t>(y) * w + x] = (image.pixel(x, y) | 0xFF000000u) == transparent;

  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      if (seeThrough[static_cast<size_t>(y) * w + x]) {
        line[x] = kFuchsia;
        continue;
      }
      const QRgb px = line[x];
      // For example (200, 100, 50) averages to 350 / 3 = 116, which GrayedChannel turns into 116 +
      // 422 / 10 = 158.
      const int avg = (qRed(px) + qGreen(px) + qBlue(px)) / 3;
      const int g = GrayedChannel(avg);
      line[x] = qRgb(g, g, g);
    }
  }
  return image;
}

void DrawGrayed(QPainter& painter, int x, int y, const QImage& picture) {
  painter.drawImage(x, y, GrayedPicture(picture));
}

QImage RenderSvgPicture(const QString& path, QSize size) {
  EnsureResources();
  QSvgRenderer renderer(path);
  if (!renderer.isValid()) throw EAldraError("Cannot read picture " + path.toStdString());
  QImage image(size, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels, and the renderer paints only where the drawing has
  // shapes.
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    renderer.render(&p, QRectF(0, 0, size.width(), size.height()));
  }
  // Half-covered edge pixels become fully opaque or fully see-through, so that
  // no pixel is a blend with whatever lies below it.
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb px = line[x];
      const int a = qAlpha(px);
      // Alpha 127 becomes fully see-through and 128 fully opaque; 0 and 255 keep their alpha.
      if (a < 128) {
        line[x] = 0;
      } else if (a < 255) {
        line[x] = qRgba(qRed(px), qGreen(px), qBlue(px), 255);
      }
    }
  }
  return image;
}

QImage WithTransparentColour(const QImage& image, QRgb transparent) {
  QImage out = image.convertToFormat(QImage::Format_ARGB32);
  // With alpha set on both sides of the comparison, the caller may pass the colour with or without
  // it.
  transparent |= 0xFF000000u;
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x)
      if ((line[x] | 0xFF000000u) == transparent) line[x] = 0;
  }
  return out;
}

void LoadButtonPictures(TImageList& list) {
  // Clearing first keeps picture i at index i when the list is loaded again; the number is padded
  // to two digits, so 7 reads btn07.svg.
  list.Clear();
  for (int i = 0; i < kButtonPictureCount; ++i)
    list.Add(RenderSvgPicture(QStringLiteral(":/aldrabm/main/glyphs/btn%1.svg").arg(i, 2, 10, QLatin1Char('0')),
                              list.Size()));
}

QImage BoardPicture() { return RenderSvgPicture(QStringLiteral(":/aldrabm/main/glyphs/board.svg"), QSize(102, 73)); }

QIcon IconFromGlyph(const QImage& glyph, int numGlyphs) {
  QIcon icon;
  if (glyph.isNull() || numGlyphs < 1) return icon;
  // A 32 pixel wide glyph of two states gives 16 for each; the check above keeps a count of 0 out
  // of this division.
  const int w = glyph.width() / numGlyphs;
  const QRect first(0, 0, w, glyph.height());
  icon.addPixmap(QPixmap::fromImage(WithTransparentColour(glyph.copy(first))), QIcon::Normal);
  icon.addPixmap(QPixmap::fromImage(WithTransparentColour(glyph.copy(first))), QIcon::Active);
  // Without a second state no Disabled picture is added, and Qt derives one from the normal
  // picture.
  if (numGlyphs >= 2)
    icon.addPixmap(QPixmap::fromImage(WithTransparentColour(glyph.copy(QRect(w, 0, w, glyph.height())))),
                   QIcon::Disabled);
  return icon;
}

}  // namespace aldrabm
