// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// uFixedWindow: the program's fixed-size windows stay at their size under
// every window manager.
//
// A fixed window (setFixedSize: its least and largest sizes agree) tells the
// window system so through WM_NORMAL_HINTS, which Qt writes. Some window
// managers honour only part of that: they keep a resize handle, or offer
// fullscreen (icewm's title-bar button and Alt+F11) and lay the window over
// the whole screen with its controls in a corner. The guard installed at
// start therefore, for every fixed top-level window of the application:
//   - on X11, writes _MOTIF_WM_HINTS without the resize and maximize
//     functions and decorations (Qt always asks for both), and the window
//     type: _NET_WM_WINDOW_TYPE_NORMAL for a plain window, _DIALOG for a
//     dialog or a tool window;
//   - puts a window that was made maximized or fullscreen anyway back to the
//     normal state at its own size.
// Sizeable windows (the MD5 manager, the History window, the hex view) are
// left alone.
#include <QObject>

class QWidget;

namespace aldrabm {

// `window` is a top-level window (plain, dialog or tool) of a fixed size.
bool IsFixedWindow(const QWidget* window);

// The application-wide guard; installed once (later calls return the same
// one), it lives as long as the application.
class TFixedWindowGuard : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

TFixedWindowGuard* InstallFixedWindowGuard();

}  // namespace aldrabm
