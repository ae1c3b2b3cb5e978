#pragma once
// A flat picture button: its picture above its caption, no gap, no keyboard
// focus; caption, enabled state and command come from its action. The picture
// is a glyph of up to two states side by side (enabled, disabled) whose
// fuchsia pixels are see-through; the button carries the index of its picture
// in its Tag.
#include <QAction>
#include <QImage>
#include <QPointer>
#include <QToolButton>

namespace aldrabm {

class TPictureButton : public QToolButton {
  Q_OBJECT

 public:
  explicit TPictureButton(QWidget* parent = nullptr);

  // Binds the button to its action: caption and enabled state follow the
  // action, a click triggers it. The action's own icon is not used.
  void SetAction(QAction* action);
  QAction* Action() const { return action_; }

  int Tag = 0;
  // The glyph bitmap (null until one is assigned) and how many states it holds.
  const QImage& Glyph() const { return glyph_; }
  int NumGlyphs() const { return numGlyphs_; }
  void SetGlyph(const QImage& glyph, int numGlyphs);

 private:
  void SyncWithAction();

  QPointer<QAction> action_;
  QImage glyph_;
  int numGlyphs_ = 1;
};

}  // namespace aldrabm
