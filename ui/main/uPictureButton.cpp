/*
 * Copies an action's caption, enabled state and visibility to the button and sends clicks back,
 * while the icon is set separately from a glyph.
 */
#include "ui/main/uPictureButton.h"

#include "ui/main/uDrawGray.h"

namespace aldrabm {

TPictureButton::TPictureButton(QWidget* parent) : QToolButton(parent) {
  setAutoRaise(true);
  setFocusPolicy(Qt::NoFocus);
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
  setEnabled(action_->isEnabled());
  setVisible(action_->isVisible());
}

void TPictureButton::SetGlyph(const QImage& glyph, int numGlyphs) {
  glyph_ = glyph;
  numGlyphs_ = numGlyphs;
  setIcon(IconFromGlyph(glyph, numGlyphs));
}

}  // namespace aldrabm
