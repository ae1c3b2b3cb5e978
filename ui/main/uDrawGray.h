// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Button pictures: the picture lists, the grayed form shown while a button's
// action is disabled, and the rendering of our SVG artwork to small bitmaps.
//
// The pictures follow the old bitmap convention: a bitmap has no alpha, and the
// colour fuchsia (255, 0, 255) marks the pixels that are see-through. That keeps
// the grayed form a pure function of the picture's pixels, so it can be checked
// exactly; only at the very end, when a glyph becomes a QIcon, is fuchsia turned
// into real transparency.
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QSize>
#include <QString>
#include <cstdint>

namespace aldrabm {

constexpr QRgb kFuchsia = 0xFFFF00FFu;

// A list of equally sized pictures addressed by index.
class TImageList {
 public:
  explicit TImageList(QSize size = QSize(16, 16)) : size_(size) {}
  QSize Size() const { return size_; }
  int Count() const { return static_cast<int>(images_.size()); }
  // Appends a picture (scaled to the list's size when it differs); returns its index.
  int Add(const QImage& picture);
  void Clear() { images_.clear(); }
  // Raises EListIndexError for an index outside the list.
  const QImage& Picture(int index) const;
  // Draws picture `index` with its top-left corner at (x, y); its see-through
  // pixels leave the target alone.
  void Draw(QPainter& painter, int x, int y, int index) const;

 private:
  QSize size_;
  QList<QImage> images_;
};

// Channel value after graying: c moved 30 % of the way to white, to the nearest
// integer (an exact half goes up).
int GrayedChannel(int c);

// The grayed form of a picture: the picture drawn over fuchsia; the colour of
// its bottom-left pixel is taken as its see-through colour and those pixels are
// noted first; every pixel becomes the average of its red, green and blue
// (fraction dropped) moved 30 % towards white; the noted pixels stay fuchsia.
// The result has the picture's size and no alpha.
QImage GrayedPicture(const QImage& picture);

// Draws the grayed form of `picture` at (x, y).
void DrawGrayed(QPainter& painter, int x, int y, const QImage& picture);

// Renders an SVG (file or resource path) to a bitmap of `size`. Edge pixels are
// made either opaque or see-through (alpha threshold at one half), as a bitmap
// with a transparent colour would have them. Raises EAldraError when the file
// cannot be read as SVG.
QImage RenderSvgPicture(const QString& path, QSize size);

// `image` with every pixel of `transparent` colour made fully transparent.
QImage WithTransparentColour(const QImage& image, QRgb transparent = kFuchsia);

// The 21 button pictures (16 x 16, indexes 0 to 20) and the board picture
// (102 x 73), rendered from the program's resources.
constexpr int kButtonPictureCount = 21;
void LoadButtonPictures(TImageList& list);
QImage BoardPicture();

// A glyph of two states side by side (enabled at x 0, disabled at x 16) as an
// icon whose Disabled mode shows the grayed half.
QIcon IconFromGlyph(const QImage& glyph, int numGlyphs);

}  // namespace aldrabm
