// SPDX-License-Identifier: GPL-3.0-or-later
// The window as the drivers' progress observer while no progress window is up:
// the status line under the bank list, and the throttled event pump.
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <string>

#include "ui/main/fMain.h"

namespace aldrabm {

void TfrmMain::SetMax(int32_t) {}
void TfrmMain::SetPosition(int32_t) {}
void TfrmMain::StepBy(int32_t) {}

void TfrmMain::SetStatus(const std::string& text) {
  const QString s = QString::fromStdString(text);
  const bool changed = lblStatus->text() != s;
  if (changed) {
    lblStatus->setText(s);
    PlaceStatus();
  }
  PumpEvents(changed);
}

void TfrmMain::CheckAbort() { PumpEvents(false); }

void TfrmMain::ShowJobNote(const std::string& text) {
  JobNote = text;
  // Without letting events through: this runs as a command ends, also while
  // its error unwinds.
  lblStatus->setText(QString::fromStdString(text));
  PlaceStatus();
}

void TfrmMain::ResetProgress() {
  lblStatus->clear();
  PlaceStatus();
}

void TfrmMain::PlaceStatus() {
  // The line's bottom stays where it always was (2 px above the window's
  // bottom edge); it grows upwards as far as the row of the skip box and the
  // History button under the bank group, which stay reachable whatever the
  // line says.
  constexpr int kLeft = 6, kWidth = 245, kBottom = 293, kMinHeight = 13;
  const int topmost = chkSkipUnchanged ? chkSkipUnchanged->geometry().bottom() + 1 : 116 + 52 + 4;
  const int needed = lblStatus->text().isEmpty() ? kMinHeight : lblStatus->heightForWidth(kWidth);
  const int height = std::clamp(needed, kMinHeight, kBottom - topmost);
  lblStatus->setGeometry(kLeft, kBottom - height, kWidth, height);
  // A text taller than the room keeps its beginning in sight, where what
  // happened is said (the notes of the last command come first); the whole
  // text is its tool tip.
  const bool overflows = needed > height;
  lblStatus->setAlignment(Qt::AlignLeft | (overflows ? Qt::AlignTop : Qt::AlignBottom));
  lblStatus->setToolTip(overflows ? lblStatus->text() : QString());
  if (height > kMinHeight) lblStatus->raise();
}

void TfrmMain::PumpEvents(bool force) {
  // Pumping costs far more than a port access; a driver checks for an abort
  // several times per byte, so events are let through at most every 15 ms,
  // and always when the status text changed.
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - lastPump_ < std::chrono::milliseconds(15)) return;
  lastPump_ = now;
  QCoreApplication::processEvents();
}

}  // namespace aldrabm
