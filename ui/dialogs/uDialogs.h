// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// uDialogs: the Qt message form and the Qt implementation of the
// message seam of base/uMessages.h.
//
// The kinds, the button table (names, captions, results), the sets, the results,
// IsAffirmative, ShowNotice and ShowNoticeFmt live in base/uMessages.h and are
// not repeated here: the core calls MessageDialog / ShowNotice of the seam, and
// the desktop program installs TQtMessageSink at start, which shows every such
// message in a TMessageForm. The functions below show the Qt form directly; they
// are what the sink calls, and what a window may call when it needs an owner.
#include <QDialog>
#include <QFont>
#include <QSize>
#include <QString>
#include <array>
#include <functional>
#include <string>

#include "base/uMessages.h"

class QLabel;
class QPushButton;

namespace aldrabm {

// Every message dialog stays on top and comes to the front (true,
// nothing in the system changes it).
extern bool ForceForeground;

// Windows' MulDiv: a * b / c rounded to the nearest integer (halves away from 0).
int MulDiv(int a, int b, int c);

// The 52 letters "A".."Z", "a".."z" measured in `font`: width / 52 (integer
// division) and the measured height. A drawing surface is represented by its font (Qt measures text with QFontMetrics of a font).
QSize AverageCharSize(const QFont& font);

// The font message dialogs use: Qt's font for message boxes (the platform
// theme's message font, QApplication::font("QMessageBox")), which falls back to
// the application's default font where the platform names none.
QFont MessageBoxFont();

// The cached caption width of a button kind (measured width + 8), 0 until the
// first dialog with that button was built.
int CachedButtonWidth(TMessageButton button);

// The least width of a message dialog titled `title`, so that the window
// manager shows the title whole instead of eliding it: the title's width in
// the application's font made bold (title bars draw their text bold, and
// larger than the message text) and 120 pixels for the title bar's buttons
// and margins.
int MessageTitleWidth(const QString& title);

// The application's title (VCL's Application.Title: the text of the program's
// task-bar entry, and the caption of mkCustom dialogs). It is kept apart from
// QGuiApplication::applicationDisplayName on purpose: Qt appends that name to
// the title of every window (" \u2014 name"), so the window system would show
// no window under its own caption and short dialog titles would be cut. The
// progress window mirrors it into the title of the window that carries the
// task-bar entry while an operation runs (fProgress). Until a title is set,
// the application's name stands in.
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

// "Minimize the application": Qt has no application window, so every visible
// top-level window is minimized (the task-bar entries stay). Restoring brings
// back every minimized one.
void MinimizeApplication();
bool IsApplicationMinimized();
void RestoreApplication();

// The clipboard as the Ctrl+C copy sees it: writes the text and returns false
// when the clipboard cannot be had. The default writes to QGuiApplication's
// clipboard. Tests install their own; returns the previous writer.
using TClipboardWriter = std::function<bool(const QString& text)>;
TClipboardWriter SetClipboardWriter(TClipboardWriter writer);

// What the Help button does: asks the help system for a context. No caller
// uses a help context; the default does nothing. Returns the previous handler.
using THelpHandler = std::function<void(int helpContext, const QString& helpFile)>;
THelpHandler SetHelpHandler(THelpHandler handler);

class TMessageForm : public QDialog {
  Q_OBJECT

 public:
  explicit TMessageForm(QWidget* owner);

  // The modal show: with ForceForeground the native window is created first and
  // brought to the foreground as it shows, then the ordinary modal loop runs.
  int exec() override;

  // The label that shows the message (component name "Message").
  QLabel* Message = nullptr;
  int HelpContext = 0;
  QString HelpFile;

  // The default button (OK, else Yes, else Retry), which Enter presses while
  // no button has the focus (a focused button takes Enter itself), and the one
  // Escape gives (Cancel, else No, else OK); nullptr when the set has none.
  QPushButton* DefaultButton() const { return default_; }
  QPushButton* CancelButton() const { return cancel_; }

  // The dialog as plain text, as Ctrl+C copies it (lines end with CR LF).
  QString DialogText() const;
  // Ctrl+C: beeps and puts DialogText on the clipboard; raises EAldraError
  // "Cannot open clipboard" when the clipboard cannot be had.
  void CopyToClipboard();

  // Closing by the close box (and any other reject) returns the Cancel result.
  void reject() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  friend TMessageForm* CreateMessageForm(const std::string&, TMessageKind, TMessageButtons, QWidget*);
  bool HandleKey(QKeyEvent* key);

  QPushButton* default_ = nullptr;
  QPushButton* cancel_ = nullptr;
  bool bringOnShow_ = false;
};

// Builds the dialog (not shown); the layout is worked out in CreateMessageForm.
TMessageForm* CreateMessageForm(const std::string& text, TMessageKind kind, TMessageButtons buttons,
                                QWidget* owner);

// Builds, positions (x or y >= 0 set that edge; both negative centre the dialog
// over its owner window), shows modally, frees; returns the result.
int MessageDialogAt(const std::string& text, TMessageKind kind, TMessageButtons buttons, int helpContext,
                    int x, int y, const QString& helpFile, QWidget* owner);

// MessageDialogAt at the default position with no help file. This overload
// (with an owner) shows the Qt form directly; the four-argument MessageDialog of
// base/uMessages.h goes through the installed sink.
int MessageDialog(const std::string& text, TMessageKind kind, TMessageButtons buttons, int helpContext,
                  QWidget* owner);

// Shows or hides `dialog` by `setVisible` (its QDialog::setVisible) without
// Qt's habit of making, as a dialog without a default button shows, the first
// auto-default button after the focus its default: in such a dialog Enter
// presses the button that has the focus and nothing while a check box or a
// list has it (it would otherwise erase, or download, from a check box).
void SetVisibleWithoutImplicitDefault(QDialog& dialog, bool visible, const std::function<void(bool)>& setVisible);

// Makes `window` the active window even when another program's window is in
// front (Qt: raise() + activateWindow(); see the .cpp for the mapping). Returns
// whether the request could be made (the window exists and is shown).
bool BringToForeground(QWidget* window);

// The seam's Qt implementation; the desktop program installs it at start with
// SetMessageSink (or TMessageSinkScope).
class TQtMessageSink : public IMessageSink {
 public:
  int MessageDialog(const std::string& text, TMessageKind kind, TMessageButtons buttons,
                    int helpContext) override;
  void BringApplicationToFront() override;
};

}  // namespace aldrabm
