// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A flat picture button: its picture above its caption, no gap; caption, tool
// tip, enabled state and command come from its action. Tab reaches it (a click
// leaves the focus where it was), Space, Return and Enter press it, and it
// shows the focus raised. The picture is a glyph of up to two states side by
// side (enabled, disabled) whose fuchsia pixels are see-through; the button
// carries the index of its picture in its Tag.
#include <QAction>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QToolButton>

class QKeyEvent;
class QPaintEvent;

namespace aldrabm {

class TPictureButton : public QToolButton {
  Q_OBJECT

 public:
  explicit TPictureButton(QWidget* parent = nullptr);

  // Binds the button to its action: caption, tool tip and enabled state
  // follow the action, a click triggers it. The action's own icon is not used.
  void SetAction(QAction* action);
  QAction* Action() const { return action_; }

  int Tag = 0;
  // The glyph bitmap (null until one is assigned) and how many states it holds.
  const QImage& Glyph() const { return glyph_; }
  int NumGlyphs() const { return numGlyphs_; }
  void SetGlyph(const QImage& glyph, int numGlyphs);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void SyncWithAction();

  QPointer<QAction> action_;
  QImage glyph_;
  int numGlyphs_ = 1;
};

}  // namespace aldrabm
