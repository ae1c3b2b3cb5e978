// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/uDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/uAbort.h"

namespace aldrabm {

bool ForceForeground = true;

namespace {

// The button-width cache: one width per button kind, 0 until used.
std::array<int, kMessageButtonCount> g_buttonWidths{};

TClipboardWriter& ClipboardWriter() {
  static TClipboardWriter writer = [](const QString& text) {
    // Qt's clipboard cannot report that another program holds it; it is "not
    // to be had" when the platform offers none.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setText(text, QClipboard::Clipboard);
    return true;
  };
  return writer;
}

THelpHandler& HelpHandler() {
  static THelpHandler handler;
  return handler;
}

const QString kHyphens = QStringLiteral("---------------------------");  // 27

QStyle::StandardPixmap KindIcon(TMessageKind kind) {
  switch (kind) {
    case mkWarning: return QStyle::SP_MessageBoxWarning;
    case mkError: return QStyle::SP_MessageBoxCritical;
    case mkInformation: return QStyle::SP_MessageBoxInformation;
    case mkConfirmation: return QStyle::SP_MessageBoxQuestion;
    case mkCustom: break;
  }
  return QStyle::SP_CustomBase;  // none
}

bool HasIcon(TMessageKind kind) { return kind != mkCustom; }

// The window a dialog is centred over when its owner is the application itself:
// Qt has no main form, so the first visible top-level main window stands in.
QWidget* MainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && qobject_cast<QMainWindow*>(w)) return w;
  return nullptr;
}

bool IsOrdinaryWindow(const QWidget* w) {
  const Qt::WindowType type = w->windowType();
  return w->isWindow() && w->isVisible() && (type == Qt::Window || type == Qt::Dialog);
}

}  // namespace

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;  // as Windows' MulDiv
  const int64_t product = static_cast<int64_t>(a) * b;
  const int64_t half = (c < 0 ? -static_cast<int64_t>(c) : c) / 2;
  const bool negative = (product < 0) != (c < 0);
  const int64_t magnitude = ((product < 0 ? -product : product) + half) / (c < 0 ? -static_cast<int64_t>(c) : c);
  return static_cast<int>(negative ? -magnitude : magnitude);
}

QSize AverageCharSize(const QFont& font) {
  static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const QFontMetrics fm(font);
  return QSize(fm.horizontalAdvance(letters) / 52, fm.height());
}

QFont MessageBoxFont() { return QApplication::font("QMessageBox"); }

int CachedButtonWidth(TMessageButton button) { return g_buttonWidths[button]; }

int MessageTitleWidth(const QString& title) {
  QFont font = QApplication::font();
  font.setBold(true);
  return QFontMetrics(font).horizontalAdvance(title) + 120;
}

namespace {
QString& ApplicationTitleText() {
  static QString title;
  return title;
}
}  // namespace

QString ApplicationTitle() {
  const QString& title = ApplicationTitleText();
  return title.isEmpty() ? QCoreApplication::applicationName() : title;
}

void SetApplicationTitle(const QString& title) { ApplicationTitleText() = title; }

void MinimizeApplication() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (IsOrdinaryWindow(w) && !w->isMinimized()) w->setWindowState(w->windowState() | Qt::WindowMinimized);
}

bool IsApplicationMinimized() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (IsOrdinaryWindow(w) && w->isMinimized()) return true;
  return false;
}

void RestoreApplication() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (IsOrdinaryWindow(w) && w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
}

TClipboardWriter SetClipboardWriter(TClipboardWriter writer) {
  TClipboardWriter previous = ClipboardWriter();
  if (writer) ClipboardWriter() = std::move(writer);
  return previous;
}

THelpHandler SetHelpHandler(THelpHandler handler) {
  THelpHandler previous = HelpHandler();
  HelpHandler() = std::move(handler);
  return previous;
}

// ---------------------------------------------------------------------------
// TMessageForm

TMessageForm::TMessageForm(QWidget* owner) : QDialog(owner) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  // The form sees every key before its controls (VCL's KeyPreview): the filter
  // is installed on the form and on every control CreateMessageForm adds.
  installEventFilter(this);
}

int TMessageForm::exec() {
  if (ForceForeground) {
    // Windows: create the window handle, SetForegroundWindow, then the modal
    // loop. Qt: create the native window now; it is raised and activated as it
    // shows (showEvent), since a Qt window can only be activated once shown.
    winId();
    bringOnShow_ = true;
  }
  return QDialog::exec();
}

void TMessageForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (bringOnShow_) BringToForeground(this);
}

void TMessageForm::reject() {
  // The close box (and Alt+F4, the system menu) end the dialog with the Cancel
  // result whatever the buttons are. Escape does not come here (HandleKey).
  done(mrCancel);
}

QString TMessageForm::DialogText() const {
  const QString crlf = QStringLiteral("\r\n");
  QString buttons;
  QList<QPushButton*> list = findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
  std::sort(list.begin(), list.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
  for (QPushButton* button : list) buttons += button->text().remove(QLatin1Char('&')) + QStringLiteral("   ");
  return kHyphens + crlf + windowTitle() + crlf + kHyphens + crlf + (Message ? Message->text() : QString()) +
         crlf + kHyphens + crlf + buttons + crlf + kHyphens + crlf;
}

void TMessageForm::CopyToClipboard() {
  QApplication::beep();
  if (!ClipboardWriter()(DialogText())) throw EAldraError("Cannot open clipboard");
}

bool TMessageForm::HandleKey(QKeyEvent* key) {
  const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
  if (key->key() == Qt::Key_C && mods == Qt::ControlModifier) {
    if (key->type() == QEvent::KeyPress) {
      // Qt must never see an exception: the error is shown as any other error
      // (an error box through the message seam) and the dialog stays open.
      try {
        CopyToClipboard();
      } catch (const ESilentAbort&) {
      } catch (const std::exception& e) {
        aldrabm::MessageDialog(e.what(), mkError, mbsCancel, 0);
      }
    }
    return true;
  }
  if (key->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
    // Escape is the cancel button's (Cancel, else No, else OK); without one it
    // does nothing (QDialog would otherwise reject with the close box result).
    if (key->type() == QEvent::KeyPress && cancel_) cancel_->click();
    return true;
  }
  return false;
}

bool TMessageForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    // Keep Ctrl+C and Escape from any application shortcut: they are the form's.
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if ((key->key() == Qt::Key_C && mods == Qt::ControlModifier) ||
        (key->key() == Qt::Key_Escape && mods == Qt::NoModifier)) {
      event->accept();
      return true;
    }
  } else if (event->type() == QEvent::KeyPress) {
    if (HandleKey(static_cast<QKeyEvent*>(event))) return true;
  }
  return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------

TMessageForm* CreateMessageForm(const std::string& text, TMessageKind kind, TMessageButtons buttons,
                                QWidget* owner) {
  // 1. The owner: the given one, else the active window, else the application
  // (no Qt parent). Qt disables every child of a disabled window, windows
  // included, so a disabled owner (the main window while the progress window
  // shows) is not made the Qt parent; the dialog is then parentless, as one
  // owned by the application.
  QWidget* ownerWindow = owner ? owner->window() : QApplication::activeWindow();
  QWidget* parent = ownerWindow && ownerWindow->isEnabled() ? ownerWindow : nullptr;
  auto* form = new TMessageForm(parent);

  // 2. Message-box font, the application's reading direction, fixed border
  // without minimize or maximize box.
  const QFont font = MessageBoxFont();
  form->setFont(font);
  form->setLayoutDirection(QGuiApplication::layoutDirection());
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
  // 4. Stay-on-top (Windows' HWND_TOPMOST / VCL fsStayOnTop) maps to
  // Qt::WindowStaysOnTopHint.
  if (ForceForeground) flags |= Qt::WindowStaysOnTopHint;
  form->setWindowFlags(flags);

  // 3. Metrics from the average character size of the font.
  const QSize avg = AverageCharSize(font);
  const int cx = avg.width(), cy = avg.height();
  const int horzMargin = MulDiv(8, cx, 4);
  const int vertMargin = MulDiv(8, cy, 8);
  const int horzSpacing = MulDiv(10, cx, 4);
  const int vertSpacing = MulDiv(10, cy, 8);
  int buttonWidth = MulDiv(50, cx, 4);

  // 5. Button widths: each kind's caption measured once per run.
  const QFontMetrics fm(font);
  int buttonCount = 0;
  for (int b = 0; b < kMessageButtonCount; ++b) {
    const auto button = static_cast<TMessageButton>(b);
    if (!HasButton(buttons, button)) continue;
    ++buttonCount;
    // A caption of one question's own is measured for it alone.
    const int width =
        g_buttonWidths[b] != 0 && !ButtonCaptionReplaced(button)
            ? g_buttonWidths[b]
            : fm.size(Qt::TextSingleLine | Qt::TextShowMnemonic, QString::fromLatin1(ButtonCaption(button))).width() + 8;
    if (!ButtonCaptionReplaced(button)) g_buttonWidths[b] = width;
    buttonWidth = std::max(buttonWidth, width);
  }

  // 6.
  const int buttonHeight = MulDiv(14, cy, 8);
  const int buttonSpacing = MulDiv(4, cx, 4);

  // 7. The text, word-wrapped with tabs expanded, in half the screen's width.
  QScreen* screen = ownerWindow ? ownerWindow->screen() : QGuiApplication::primaryScreen();
  const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, 640, 480);
  const QString message = QString::fromStdString(text);
  const QRect textRect = fm.boundingRect(QRect(0, 0, screenRect.width() / 2, 0),
                                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextExpandTabs, message);
  const int textWidth = textRect.width(), textHeight = textRect.height();

  // 8. - 10.
  int iconTextWidth = textWidth, iconTextHeight = textHeight;
  if (HasIcon(kind)) {
    iconTextWidth += 32 + horzSpacing;
    iconTextHeight = std::max(textHeight, 32);
  }
  const int groupWidth = buttonCount > 0 ? buttonCount * buttonWidth + (buttonCount - 1) * buttonSpacing : 0;
  // A short message would make the dialog so narrow that the window manager
  // cuts its title ("Orvik BI… anager"); the text keeps its place at the
  // left and the buttons stay centred in the wider dialog.
  const QString caption = kind == mkCustom ? ApplicationTitle() : QString::fromLatin1(KindCaption(kind));
  const int clientWidth =
      std::max(std::max(iconTextWidth, groupWidth) + 2 * horzMargin, MessageTitleWidth(caption));
  const int clientHeight = iconTextHeight + buttonHeight + vertSpacing + 2 * vertMargin;
  form->setFixedSize(clientWidth, clientHeight);
  form->move(screenRect.x() + (screenRect.width() - clientWidth) / 2,
             screenRect.y() + (screenRect.height() - clientHeight) / 2);

  // 11. Caption.
  form->setWindowTitle(caption);

  // 12. Icon.
  if (HasIcon(kind)) {
    auto* image = new QLabel(form);
    image->setObjectName(QStringLiteral("Image"));
    image->setPixmap(form->style()->standardIcon(KindIcon(kind), nullptr, form).pixmap(32, 32));
    image->setGeometry(horzMargin, vertMargin, 32, 32);
    image->installEventFilter(form);
  }

  // 13. Message label: plain text, word-wrapped.
  auto* label = new QLabel(form);
  label->setObjectName(QStringLiteral("Message"));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setText(message);
  int labelX = iconTextWidth - textWidth + horzMargin;
  if (form->layoutDirection() == Qt::RightToLeft) labelX = clientWidth - labelX - textWidth;
  label->setGeometry(labelX, vertMargin, textWidth, textHeight);
  label->installEventFilter(form);
  form->Message = label;

  // 14. Default and cancel buttons.
  TMessageButton defaultButton = static_cast<TMessageButton>(kMessageButtonCount);
  if (HasButton(buttons, mbOK)) defaultButton = mbOK;
  else if (HasButton(buttons, mbYes)) defaultButton = mbYes;
  else if (HasButton(buttons, mbRetry)) defaultButton = mbRetry;
  TMessageButton cancelButton = static_cast<TMessageButton>(kMessageButtonCount);
  if (HasButton(buttons, mbCancel)) cancelButton = mbCancel;
  else if (HasButton(buttons, mbNo)) cancelButton = mbNo;
  else if (HasButton(buttons, mbOK)) cancelButton = mbOK;

  // 15. Buttons in table order, each auto-default, as the platform's dialogs
  // are: Enter and Space press the button that has the focus (a user who
  // tabbed to No gets No), Enter the default button while the focus is
  // elsewhere, Escape the cancel button.
  int x = (clientWidth - groupWidth) / 2;
  const int y = iconTextHeight + vertMargin + vertSpacing;
  QPushButton* first = nullptr;
  for (int b = 0; b < kMessageButtonCount; ++b) {
    const auto kindOfButton = static_cast<TMessageButton>(b);
    if (!HasButton(buttons, kindOfButton)) continue;
    auto* button = new QPushButton(QString::fromLatin1(ButtonCaption(kindOfButton)), form);
    button->setObjectName(QString::fromLatin1(ButtonName(kindOfButton)));
    button->setAutoDefault(true);
    button->setGeometry(x, y, buttonWidth, buttonHeight);
    button->installEventFilter(form);
    x += buttonWidth + buttonSpacing;
    if (!first) first = button;
    if (kindOfButton == defaultButton) {
      button->setDefault(true);
      form->default_ = button;
    }
    if (kindOfButton == cancelButton) form->cancel_ = button;
    if (kindOfButton == mbHelp) {
      QObject::connect(button, &QPushButton::clicked, form, [form] {
        if (HelpHandler()) HelpHandler()(form->HelpContext, form->HelpFile);
      });
    } else {
      const int result = ButtonResult(kindOfButton);
      QObject::connect(button, &QPushButton::clicked, form, [form, result] { form->done(result); });
    }
  }
  // The focus starts on the default button (so Enter and Space agree), else on
  // the cancel button, else on the first.
  if (QPushButton* focus = form->default_ ? form->default_ : form->cancel_ ? form->cancel_ : first)
    focus->setFocus(Qt::OtherFocusReason);
  return form;
}

int MessageDialogAt(const std::string& text, TMessageKind kind, TMessageButtons buttons, int helpContext, int x,
                    int y, const QString& helpFile, QWidget* owner) {
  QPointer<TMessageForm> form = CreateMessageForm(text, kind, buttons, owner);
  struct TFree {
    QPointer<TMessageForm>& form;
    ~TFree() { delete form.data(); }
  } freeForm{form};
  form->HelpContext = helpContext;
  form->HelpFile = helpFile;
  if (x >= 0) form->move(x, form->y());
  if (y >= 0) form->move(form->x(), y);
  if (x < 0 && y < 0) {
    // Centred over the owner window; over the main window when the owner is
    // the application itself; kept on the owner's screen.
    QWidget* over = owner ? owner->window() : QApplication::activeWindow();
    if (!over) over = MainWindow();
    if (over) {
      const QRect frame = over->frameGeometry();
      QPoint topLeft(frame.x() + (frame.width() - form->width()) / 2,
                     frame.y() + (frame.height() - form->height()) / 2);
      if (QScreen* screen = over->screen()) {
        const QRect area = screen->availableGeometry();
        topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() + 1 - form->width())));
        topLeft.setY(std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() + 1 - form->height())));
      }
      form->move(topLeft);
    }
  }
  return form->exec();
}

int MessageDialog(const std::string& text, TMessageKind kind, TMessageButtons buttons, int helpContext,
                  QWidget* owner) {
  return MessageDialogAt(text, kind, buttons, helpContext, -1, -1, QString(), owner);
}

void SetVisibleWithoutImplicitDefault(QDialog& dialog, bool visible, const std::function<void(bool)>& setVisible) {
  std::vector<QPushButton*> autoDefaults;
  if (visible)
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
      if (button->autoDefault() && button->window() == &dialog) {
        button->setAutoDefault(false);
        autoDefaults.push_back(button);
      }
  setVisible(visible);
  for (QPushButton* button : autoDefaults) button->setAutoDefault(true);
}

bool BringToForeground(QWidget* window) {
  // Windows lets a program take the foreground only while it holds the input
  // focus, so the original attached its input processing to the foreground
  // window's thread around SetForegroundWindow. Qt has no such call: raise()
  // puts the window at the top of the stacking order and activateWindow() asks
  // the window system to activate it (X11 and Wayland may refuse or flash the
  // task-bar entry instead, by their focus-stealing rules). Together with
  // Qt::WindowStaysOnTopHint this brings the dialog in front of other programs.
  if (!window) return false;
  QWidget* top = window->window();
  // The offscreen and minimal platforms (tests, CI) have no stacking order and
  // warn on every raise(); there is nothing to raise there.
  const QString platform = QGuiApplication::platformName();
  if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) top->raise();
  top->activateWindow();
  return top->windowHandle() != nullptr && top->isVisible();
}

int TQtMessageSink::MessageDialog(const std::string& text, TMessageKind kind, TMessageButtons buttons,
                                  int helpContext) {
  return aldrabm::MessageDialog(text, kind, buttons, helpContext, nullptr);
}

void TQtMessageSink::BringApplicationToFront() {
  RestoreApplication();
  if (QWidget* active = QApplication::activeWindow()) {
    active->raise();
    active->activateWindow();
  }
}

}  // namespace aldrabm
