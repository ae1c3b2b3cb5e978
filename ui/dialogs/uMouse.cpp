// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/uMouse.h"

#include <QCursor>
#include <QGuiApplication>

namespace aldrabm {

// Switches the wait cursor through Qt's override stack; another override on top is replaced, not
// covered, so On adds no second entry.
void BusyCursorOn() {
  const QCursor* current = QGuiApplication::overrideCursor();
  if (current && current->shape() == Qt::WaitCursor) return;
  if (current)
    QGuiApplication::changeOverrideCursor(QCursor(Qt::WaitCursor));
  else
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  NudgeCursor();
}

// Also removes overrides that other code has pushed.
void BusyCursorOff() {
  while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
  NudgeCursor();
}

void NudgeCursor() { QCursor::setPos(QCursor::pos()); }

}  // namespace aldrabm
