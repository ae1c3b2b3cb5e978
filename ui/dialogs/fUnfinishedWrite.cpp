// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/fUnfinishedWrite.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>

#include "base/uAtomicFile.h"
#include "ui/dialogs/uDialogs.h"

namespace aldrabm {

namespace {

// The one hook the file keeps, built on the first call and empty until set. It is returned by
// reference, so SetUnfinishedWriteHook writes the same object AskAboutUnfinishedWrite reads.
TUnfinishedWriteHook& Hook() {
  static TUnfinishedWriteHook hook;
  return hook;
}

// A write can be run again only from the file it wrote.
bool CanWriteAgain(const TWriteRecord& r) { return r.command != "erase" && !r.source.empty() && FileExists(r.source); }

}  // namespace

TfrmUnfinishedWrite::TfrmUnfinishedWrite(QWidget* parent, const TUnfinishedWrite& write) : QDialog(parent) {
  setObjectName(QStringLiteral("frmUnfinishedWrite"));
  setWindowTitle(QStringLiteral("Unfinished write"));
  // The message form's font, border and metrics, so that the notice reads
  // as one of the program's messages.
  const QFont font = MessageBoxFont();
  setFont(font);
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
  if (ForceForeground) flags |= Qt::WindowStaysOnTopHint;
  setWindowFlags(flags);

  const QSize avg = AverageCharSize(font);
  const int cx = avg.width(), cy = avg.height();
  // Sizes are in dialog units: 4 to an average character's width, 8 to its height. With a 6 by 13
  // pixel average, the margins are 8 * 6 / 4 = 12 and 8 * 13 / 8 = 13 pixels.
  const int horzMargin = MulDiv(8, cx, 4), vertMargin = MulDiv(8, cy, 8);
  const int horzSpacing = MulDiv(10, cx, 4), vertSpacing = MulDiv(10, cy, 8);
  const int buttonHeight = MulDiv(14, cy, 8), buttonSpacing = MulDiv(4, cx, 4);
  const QFontMetrics fm(font);

  const QString captions[] = {QStringLiteral("&Restore"), QStringLiteral("&Write again"), QStringLiteral("&Later")};
  // All three buttons share one width: 50 units, or the widest caption plus 8 pixels if that is
  // more. The mnemonic flag keeps the ampersands out of the measurement.
  int buttonWidth = MulDiv(50, cx, 4);
  for (const QString& caption : captions)
    buttonWidth = std::max(buttonWidth, fm.size(Qt::TextSingleLine | Qt::TextShowMnemonic, caption).width() + 8);

  // The text wrapped in half the screen's width, as every message is; its
  // label is given the height the label itself needs, so no line is cut.
  QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, 640, 480);
  const QString text = QString::fromStdString(UnfinishedWriteText(write));
  // Only the width limits the wrapping; the zero height does not, as the result grows downwards
  // with the lines. Short text gives a rectangle narrower than half the screen.
  const QRect textRect =
      fm.boundingRect(QRect(0, 0, screenRect.width() / 2, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);

  Image = new QLabel(this);
  Image->setObjectName(QStringLiteral("Image"));
  Image->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(32, 32));
  Image->setGeometry(horzMargin, vertMargin, 32, 32);

  Message = new QLabel(this);
  Message->setObjectName(QStringLiteral("Message"));
  Message->setTextFormat(Qt::PlainText);
  Message->setWordWrap(true);
  Message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Message->setText(text);
  const int textWidth = textRect.width();
  // Must come after the text and word wrap are set, since the label's answer depends on both.
  const int textHeight = std::max(textRect.height(), Message->heightForWidth(textWidth));

  const int iconTextWidth = 32 + horzSpacing + textWidth;
  const int iconTextHeight = std::max(textHeight, 32);
  // Three buttons and the two gaps between them: 75 pixel buttons with 6 pixel gaps take 237. The
  // window fits the wider of this row and the icon with its text.
  const int groupWidth = 3 * buttonWidth + 2 * buttonSpacing;
  const int clientWidth = std::max(iconTextWidth, groupWidth) + 2 * horzMargin;
  const int clientHeight = iconTextHeight + buttonHeight + vertSpacing + 2 * vertMargin;
  setFixedSize(clientWidth, clientHeight);
  int labelX = horzMargin + 32 + horzSpacing;
  if (layoutDirection() == Qt::RightToLeft) labelX = clientWidth - labelX - textWidth;
  Message->setGeometry(labelX, vertMargin, textWidth, textHeight);

  // These arrays and captions are matched by index, so their order must agree; otherwise a button
  // would carry another's caption or answer.
  QPushButton** buttons[] = {&btnRestore, &btnWriteAgain, &btnLater};
  const char* names[] = {"btnRestore", "btnWriteAgain", "btnLater"};
  const TUnfinishedChoice choices[] = {TUnfinishedChoice::Restore, TUnfinishedChoice::WriteAgain,
                                       TUnfinishedChoice::Later};
  int x = (clientWidth - groupWidth) / 2;
  const int y = iconTextHeight + vertMargin + vertSpacing;
  for (int i = 0; i < 3; ++i) {
    auto* button = new QPushButton(captions[i], this);
    button->setObjectName(QString::fromLatin1(names[i]));
    button->setAutoDefault(true);
    button->setGeometry(x, y, buttonWidth, buttonHeight);
    x += buttonWidth + buttonSpacing;
    // Captured by value, because the click comes after the constructor and its arrays are gone.
    const TUnfinishedChoice choice = choices[i];
    connect(button, &QPushButton::clicked, this, [this, choice] { Choose(choice); });
    *buttons[i] = button;
  }
  btnRestore->setEnabled(write.backup.has_value());
  btnWriteAgain->setEnabled(CanWriteAgain(write.record));
  // Write again is never preselected, even when enabled. Later is never disabled, so there is
  // always a button to take the focus.
  QPushButton* preferred = btnRestore->isEnabled() ? btnRestore : btnLater;
  preferred->setDefault(true);
  preferred->setFocus(Qt::OtherFocusReason);

  if (QWidget* over = parent ? parent->window() : nullptr) {
    const QRect frame = over->frameGeometry();
    move(frame.x() + (frame.width() - clientWidth) / 2, frame.y() + (frame.height() - clientHeight) / 2);
  } else {
    // The screen's own origin is added because a second screen need not start at 0, 0.
    move(screenRect.x() + (screenRect.width() - clientWidth) / 2,
         screenRect.y() + (screenRect.height() - clientHeight) / 2);
  }
}

// Restore and Write again both end as Accepted, so the dialog's result cannot tell them apart;
// callers read Choice(). The choice is stored before done() ends the modal loop.
void TfrmUnfinishedWrite::Choose(TUnfinishedChoice choice) {
  choice_ = choice;
  done(choice == TUnfinishedChoice::Later ? QDialog::Rejected : QDialog::Accepted);
}

void TfrmUnfinishedWrite::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Shown at start, maybe behind another program's window: it must be read
  // before the board is used.
  if (ForceForeground) BringToForeground(this);
}

void TfrmUnfinishedWrite::reject() {
  // Escape and the close box leave the board as it is, as Later does.
  choice_ = TUnfinishedChoice::Later;
  QDialog::reject();
}

TUnfinishedChoice AskAboutUnfinishedWrite(QWidget* parent, const TUnfinishedWrite& w) {
  // The parent may destroy the notice while exec() runs; the pointer then turns null, the delete
  // does nothing and the answer is Later.
  QPointer<TfrmUnfinishedWrite> notice = new TfrmUnfinishedWrite(parent, w);
  // Frees the notice on every way out, including an exception from the hook, and only after the
  // return value has been read.
  struct TFree {
    QPointer<TfrmUnfinishedWrite>& notice;
    ~TFree() { delete notice.data(); }
  } freeNotice{notice};
  // Calls a copy, so a hook that installs another one does not destroy itself while running.
  if (const TUnfinishedWriteHook hook = Hook()) {
    hook(*notice);
  } else {
    notice->exec();
  }
  return notice ? notice->Choice() : TUnfinishedChoice::Later;
}

// An empty hook brings back the modal display; passing the returned one restores the earlier
// state.
TUnfinishedWriteHook SetUnfinishedWriteHook(TUnfinishedWriteHook hook) {
  TUnfinishedWriteHook previous = Hook();
  Hook() = std::move(hook);
  return previous;
}

}  // namespace aldrabm
