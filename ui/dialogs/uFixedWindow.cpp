// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/uFixedWindow.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>

#ifdef ALDRABM_HAVE_XCB
#include <QGuiApplication>
#include <xcb/xcb.h>
#include <cstdlib>
#include <cstring>
#endif

namespace aldrabm {

namespace {

constexpr Qt::WindowStates kLargeStates = Qt::WindowMaximized | Qt::WindowFullScreen;

#ifdef ALDRABM_HAVE_XCB
// The bits of _MOTIF_WM_HINTS (its flags, functions and decorations fields).
constexpr uint32_t kMwmHintsFunctions = 1u << 0, kMwmHintsDecorations = 1u << 1;
constexpr uint32_t kMwmFuncMove = 1u << 2, kMwmFuncMinimize = 1u << 3, kMwmFuncClose = 1u << 5;
constexpr uint32_t kMwmDecorBorder = 1u << 1, kMwmDecorTitle = 1u << 3, kMwmDecorMenu = 1u << 4,
                   kMwmDecorMinimize = 1u << 5;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// Written after Qt's own (at creation and on every change of the window's
// flags) and before the window is mapped, where window managers read them.
void WriteFixedWindowHints(QWidget* window) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return;
  const auto id = static_cast<xcb_window_t>(window->winId());
  const Qt::WindowFlags flags = window->windowFlags();

  uint32_t functions = kMwmFuncMove, decorations = kMwmDecorBorder | kMwmDecorTitle;
  if (flags & Qt::WindowSystemMenuHint) decorations |= kMwmDecorMenu;
  if (flags & Qt::WindowMinimizeButtonHint) {
    functions |= kMwmFuncMinimize;
    decorations |= kMwmDecorMinimize;
  }
  if (flags & Qt::WindowCloseButtonHint) functions |= kMwmFuncClose;
  const uint32_t motif[5] = {kMwmHintsFunctions | kMwmHintsDecorations, functions, decorations, 0, 0};
  const xcb_atom_t motifAtom = Atom(connection, "_MOTIF_WM_HINTS");
  if (motifAtom != XCB_ATOM_NONE)
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, motifAtom, motifAtom, 32, 5, motif);

  const bool dialog = window->windowType() == Qt::Dialog || window->windowType() == Qt::Tool;
  const xcb_atom_t typeAtom = Atom(connection, "_NET_WM_WINDOW_TYPE");
  const xcb_atom_t type = Atom(connection, dialog ? "_NET_WM_WINDOW_TYPE_DIALOG" : "_NET_WM_WINDOW_TYPE_NORMAL");
  if (typeAtom != XCB_ATOM_NONE && type != XCB_ATOM_NONE)
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, typeAtom, XCB_ATOM_ATOM, 32, 1, &type);
  xcb_flush(connection);
}
#else
void WriteFixedWindowHints(QWidget*) {}
#endif

// Back to the normal state. Queued: the state change is still being
// delivered when the guard sees it. The window manager puts the window back
// where it was at its own size; a resize asked for here would reach it first
// and pin the window to the screen's corner it was spread from.
void RestoreFixedWindow(QWidget* window) {
  QTimer::singleShot(0, window, [window] {
    if (!IsFixedWindow(window) || !(window->windowState() & kLargeStates)) return;
    window->setWindowState(window->windowState() & ~kLargeStates);
  });
}

QPointer<TFixedWindowGuard>& InstalledGuard() {
  static QPointer<TFixedWindowGuard> guard;
  return guard;
}

}  // namespace

bool IsFixedWindow(const QWidget* window) {
  if (!window || !window->isWindow()) return false;
  const Qt::WindowType type = window->windowType();
  if (type != Qt::Window && type != Qt::Dialog && type != Qt::Tool) return false;
  return !window->minimumSize().isEmpty() && window->minimumSize() == window->maximumSize();
}

bool TFixedWindowGuard::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::Show && type != QEvent::WindowStateChange) return false;
  if (!watched->isWidgetType()) return false;
  auto* window = static_cast<QWidget*>(watched);
  if (!IsFixedWindow(window)) return false;
  if (type == QEvent::Show)
    WriteFixedWindowHints(window);
  else if (window->windowState() & kLargeStates)
    RestoreFixedWindow(window);
  return false;
}

TFixedWindowGuard* InstallFixedWindowGuard() {
  QPointer<TFixedWindowGuard>& guard = InstalledGuard();
  if (!guard) {
    guard = new TFixedWindowGuard(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(guard);
  }
  return guard;
}

}  // namespace aldrabm
