// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/uPictureButton.h"

#include <QKeyEvent>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include "ui/main/uDrawGray.h"

namespace aldrabm {

TPictureButton::TPictureButton(QWidget* parent) : QToolButton(parent) {
  setAutoRaise(true);
  // Tab reaches the button, a click does not move the focus to it: the port
  // box or the bank list keeps the keys the user was typing into it.
  setFocusPolicy(Qt::TabFocus);
  setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  setIconSize(QSize(16, 16));
}

void TPictureButton::SetAction(QAction* action) {
  if (action_) {
    disconnect(action_, nullptr, this, nullptr);
    // The click lambda has the action as its context object, so this removes it; left connected,
    // one click would trigger both old and new action.
    disconnect(this, &QToolButton::clicked, action_, nullptr);
  }
  action_ = action;
  if (!action) return;
  connect(action, &QAction::changed, this, &TPictureButton::SyncWithAction);
  // The action's trigger runs the command; the button only forwards the click.
  connect(this, &QToolButton::clicked, action, [action] { action->trigger(); });
  // The changed signal reports later changes only, so the present state is copied here.
  SyncWithAction();
}

void TPictureButton::SyncWithAction() {
  if (!action_) return;
  setText(action_->text());
  setToolTip(action_->toolTip());
  setEnabled(action_->isEnabled());
  setVisible(action_->isVisible());
}

void TPictureButton::SetGlyph(const QImage& glyph, int numGlyphs) {
  glyph_ = glyph;
  numGlyphs_ = numGlyphs;
  // A disabled button shows the grayed picture, whether its own action or the
  // whole window is disabled: while an operation runs every button looks the
  // same, and none stands out lighter or darker than another by its state.
  setIcon(IconFromGlyph(glyph, numGlyphs));
}

void TPictureButton::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Once per press: a held key repeats nothing, and the release does not
    // press the button again.
    if (!event->isAutoRepeat() && isEnabled()) click();
    event->accept();
    return;
  }
  QToolButton::keyPressEvent(event);
}

void TPictureButton::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QToolButton::keyReleaseEvent(event);
}

void TPictureButton::paintEvent(QPaintEvent* event) {
  if (!hasFocus()) {
    QToolButton::paintEvent(event);
    return;
  }
  // A flat button shows the focus only faintly, and only until the mouse is
  // used: the focused one is drawn raised, as under the mouse, with the focus
  // frame, for as long as Space and Return press it.
  QStylePainter painter(this);
  QStyleOptionToolButton option;
  initStyleOption(&option);
  option.state |= QStyle::State_MouseOver | QStyle::State_Raised | QStyle::State_HasFocus |
                  QStyle::State_KeyboardFocusChange;
  painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

}  // namespace aldrabm
