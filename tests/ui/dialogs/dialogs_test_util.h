// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers of the dialog tests: answering a real modal dialog from inside its
// own loop, and the dialog layout worked out independently of the form.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/uMessages.h"
#include "ui/dialogs/uDialogs.h"

namespace aldrabm::test {

// Once a modal dialog is up (inside its exec()), runs `act` on it. A watchdog
// ends the dialog with -99 when `act` left it open for 5 seconds, so a test
// that fails cannot hang.
inline void WhenModal(std::function<void(QWidget*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(0);
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, act, tries] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible()) {
      timer->stop();
      timer->deleteLater();
      QPointer<QDialog> dialog = qobject_cast<QDialog*>(modal);
      act(modal);
      QTimer::singleShot(5000, [dialog] {
        if (dialog && dialog->isVisible()) {
          ADD_FAILURE() << "the dialog was still open";
          dialog->done(-99);
        }
      });
      return;
    }
    if (++*tries > 2000) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "no modal dialog showed";
    }
  });
  timer->start();
}

// The widget that gets the keyboard in `dialog`.
inline QWidget* KeyTarget(QWidget* dialog) {
  QWidget* focus = dialog->focusWidget();
  return focus ? focus : dialog;
}

// The buttons of a dialog, left to right.
inline std::vector<QPushButton*> ButtonsInOrder(QWidget* form) {
  QList<QPushButton*> list = form->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
  std::vector<QPushButton*> buttons(list.begin(), list.end());
  std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
  return buttons;
}

inline std::vector<std::string> ButtonNames(QWidget* form) {
  std::vector<std::string> names;
  for (QPushButton* b : ButtonsInOrder(form)) names.push_back(b->objectName().toStdString());
  return names;
}

// The dialog layout, worked out independently of the form.
struct TExpectedLayout {
  QSize client;
  QRect icon;  // empty for mkCustom
  QRect message;
  std::vector<QRect> buttons;
  int textWidth = 0, textHeight = 0, lineHeight = 0, halfScreen = 0;
};

inline int RoundedMulDiv(int a, int b, int c) {
  // The nearest integer of a * b / c, halves away from zero (Windows' MulDiv).
  const double exact = static_cast<double>(a) * b / c;
  return static_cast<int>(exact < 0 ? -std::floor(-exact + 0.5) : std::floor(exact + 0.5));
}

inline TExpectedLayout ExpectedLayout(const std::string& text, TMessageKind kind, TMessageButtons set) {
  const QFont font = MessageBoxFont();
  const QFontMetrics fm(font);
  const int cx = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52;
  const int cy = fm.height();
  const int hm = RoundedMulDiv(8, cx, 4), vm = RoundedMulDiv(8, cy, 8);
  const int hs = RoundedMulDiv(10, cx, 4), vs = RoundedMulDiv(10, cy, 8);
  int bw = RoundedMulDiv(50, cx, 4);
  int n = 0;
  for (int b = 0; b < kMessageButtonCount; ++b) {
    if (!HasButton(set, static_cast<TMessageButton>(b))) continue;
    ++n;
    const int w = fm.size(Qt::TextSingleLine | Qt::TextShowMnemonic,
                          QString::fromLatin1(ButtonCaption(static_cast<TMessageButton>(b))))
                      .width() +
                  8;
    bw = std::max(bw, w);
  }
  const int bh = RoundedMulDiv(14, cy, 8), bs = RoundedMulDiv(4, cx, 4);
  TExpectedLayout layout;
  layout.halfScreen = QGuiApplication::primaryScreen()->geometry().width() / 2;
  const QRect r = fm.boundingRect(QRect(0, 0, layout.halfScreen, 0),
                                  Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextExpandTabs,
                                  QString::fromStdString(text));
  layout.textWidth = r.width();
  layout.textHeight = r.height();
  layout.lineHeight = fm.height();
  int itw = r.width(), ith = r.height();
  if (kind != mkCustom) {
    itw += 32 + hs;
    ith = std::max(ith, 32);
    layout.icon = QRect(hm, vm, 32, 32);
  }
  const int group = n > 0 ? n * bw + (n - 1) * bs : 0;
  // At least as wide as the title in the application's font, bold, and 120
  // pixels for the title bar's buttons.
  QFont titleFont = QApplication::font();
  titleFont.setBold(true);
  const QString title = kind == mkCustom ? ApplicationTitle() : QString::fromLatin1(KindCaption(kind));
  const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(title) + 120;
  layout.client = QSize(std::max(std::max(itw, group) + 2 * hm, titleWidth), ith + bh + vs + 2 * vm);
  layout.message = QRect(itw - r.width() + hm, vm, r.width(), r.height());
  int x = (layout.client.width() - group) / 2;
  for (int i = 0; i < n; ++i, x += bw + bs) layout.buttons.push_back(QRect(x, ith + vm + vs, bw, bh));
  return layout;
}

}  // namespace aldrabm::test
