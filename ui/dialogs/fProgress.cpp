// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/fProgress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <ctime>

#include "base/uAbort.h"
#include "base/uFormat.h"
#include "base/uMessages.h"
#include "jobs/uRealPortTime.h"
#include "port/uTracePort.h"
#include "ui/dialogs/uDialogs.h"

namespace aldrabm {

namespace {

int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The throttle reads a clock on every CheckAbort, so it takes the cheapest
// monotonic clock there is: Linux's coarse monotonic clock (a few ns; it ticks
// every 1 to 4 ms, fine for a 15 ms interval), where the precise one costs tens
// of ns on virtual machines. Elsewhere the steady clock.
int64_t CoarseNow() {
#if defined(CLOCK_MONOTONIC_COARSE)
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) == 0) return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
#endif
  return SteadyNow();
}

TProgressClock g_clock = &SteadyNow;       // StartTiming, ElapsedTimeText
TProgressClock g_pumpClock = &CoarseNow;   // the event pump's throttle

// Unit state.
QPointer<TfrmProgress> g_form;      // ProgressForm
QPointer<QWidget> g_owner;          // ProgressOwner
bool g_showing = false;             // ProgressOwner is set (an operation shows)
uint64_t g_stops = 0;               // ProgressStops
bool g_stoppedForSignal = false;    // ProgressStoppedForSignal
QString g_savedTitle;               // SavedTitle
int64_t g_startTime = 0;            // StartTime
TBoardClockMark g_boardStart;       // the virtual board's clock at StartTime
QPointer<QWidget> g_titleWindow;    // the window whose title mirrors the percentage
QString g_savedWindowTitle;         // that window's own title, put back by HideProgress

// The application title and its task-bar mirror (see fProgress.h).
void SetTaskBarTitle(const QString& title) {
  SetApplicationTitle(title);
  if (g_showing && g_titleWindow) g_titleWindow->setWindowTitle(title);
}

}  // namespace

TProgressClock SetProgressClock(TProgressClock clock) {
  TProgressClock previous = g_clock;
  g_clock = clock ? clock : &SteadyNow;
  g_pumpClock = clock ? clock : &CoarseNow;
  return previous;
}

int64_t ProgressNow() { return g_clock(); }

// ---------------------------------------------------------------------------
// TfrmProgress

TfrmProgress::TfrmProgress(QWidget* owner) : QWidget(nullptr) {
  setObjectName(QStringLiteral("frmProgress"));
  // Fixed single border, system menu, minimize box, no maximize box. It
  // stays above the windows of the program: being transient for the window
  // that runs the operation is not enough for every window manager (openbox
  // raises a clicked modal dialog over its own transients), and the Abort
  // button must never be buried.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint |
                 Qt::WindowStaysOnTopHint);
  // The system's 8-point dialog font: the application's dialog font at 8 points.
  QFont font = QApplication::font("QDialog");
  font.setPointSize(8);
  setFont(font);
  setFixedSize(319, 101);

  lblStatus = new QLabel(QStringLiteral("lblStatus"), this);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  lblStatus->setTextFormat(Qt::PlainText);
  lblStatus->setWordWrap(false);
  lblStatus->setGeometry(10, 10, 297, 13);

  pbFlash = new QProgressBar(this);
  pbFlash->setObjectName(QStringLiteral("pbFlash"));
  pbFlash->setOrientation(Qt::Horizontal);
  pbFlash->setTextVisible(false);
  pbFlash->setRange(0, 100);
  pbFlash->setValue(0);
  pbFlash->setGeometry(10, 31, 297, 16);

  lblPercent = new QLabel(QStringLiteral("lblPercent"), this);
  lblPercent->setObjectName(QStringLiteral("lblPercent"));
  lblPercent->setTextFormat(Qt::PlainText);
  lblPercent->setGeometry(26, 68, 47, 13);

  btnAbort = new QPushButton(QStringLiteral("Abort"), this);
  btnAbort->setObjectName(QStringLiteral("btnAbort"));
  btnAbort->setGeometry(233, 63, 75, 25);
  connect(btnAbort, &QPushButton::clicked, this, &TfrmProgress::btnAbortClick);

  // Owned by `owner`: destroyed with it. (Not a Qt child, see the header.)
  if (owner)
    connect(owner, &QObject::destroyed, this, [this] { delete this; });
  else
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { delete this; });
  lastPump_ = g_pumpClock();
}

void TfrmProgress::ShowBar() {
  // QProgressBar shows a busy animation for an empty range and ignores values
  // outside its range; the observer keeps the clamped position itself.
  pbFlash->setRange(0, maximum_ > 0 ? maximum_ : 1);
  pbFlash->setValue(position_);
}

void TfrmProgress::SetMax(int32_t value) {
  maximum_ = std::max<int32_t>(value, 0);
  position_ = std::min(position_, maximum_);
  ShowBar();
}

void TfrmProgress::SetPosition(int32_t value) {
  position_ = std::clamp<int32_t>(value, 0, maximum_);
  ShowBar();
  UpdatePercent();
}

void TfrmProgress::StepBy(int32_t delta) {
  position_ = static_cast<int32_t>(std::clamp<int64_t>(int64_t{position_} + delta, 0, maximum_));
  ShowBar();
  UpdatePercent();
}

void TfrmProgress::SetStatus(const std::string& text) {
  const QString status = QString::fromStdString(text);
  if (eraseWaiting_) {
    // A phase that changes its text during the wait: the wait's text follows.
    const bool changed = status != eraseBase_;
    if (changed) {
      eraseBase_ = status;
      eraseShown_ = -1;
    }
    PumpEvents(changed);
    return;
  }
  eraseEnded_ = false;
  const bool changed = status != lblStatus->text();
  if (changed) lblStatus->setText(status);
  PumpEvents(changed);
}

// Both run in the driver's port loop: they only note the time and the text
// (a shared copy, no allocation); the pump changes the label.
void TfrmProgress::EraseWaitBegins() {
  // Sectors erased one after the other with nothing said between them stand
  // beside the same phase's text, not beside the last one's seconds.
  if (!eraseEnded_) eraseBase_ = lblStatus->text();
  eraseEnded_ = false;
  eraseWaiting_ = true;
  eraseStart_ = g_pumpClock();
  eraseShown_ = -1;
}

void TfrmProgress::EraseWaitEnds() {
  if (!eraseWaiting_) return;
  eraseWaiting_ = false;
  eraseEnded_ = true;
}

std::string EraseWaitText(const std::string& phase, int64_t seconds) {
  const std::string tail = Format("chip is erasing (%d s)", {seconds});
  return phase.empty() ? "The " + tail : phase + " the " + tail;
}

void TfrmProgress::ShowEraseTime(int64_t now) {
  if (eraseEnded_) {
    eraseEnded_ = false;
    if (lblStatus->text() != eraseBase_) lblStatus->setText(eraseBase_);
    return;
  }
  if (!eraseWaiting_) return;
  const int64_t seconds = std::max<int64_t>(now - eraseStart_, 0) / 1'000'000'000;
  if (seconds == eraseShown_) return;
  eraseShown_ = seconds;
  lblStatus->setText(QString::fromStdString(EraseWaitText(eraseBase_.toStdString(), seconds)));
}

void TfrmProgress::CheckAbort() {
  if (Aborted) {
    Aborted = false;
    ++g_stops;
    SilentAbort(fkStopped);
  }
  // A trace that fell behind catches up here, and a cut one stops the work.
  TraceSafePoint();
  PumpEvents(false);
}

void TfrmProgress::ResetProgress() {
  eraseWaiting_ = false;
  eraseEnded_ = false;
  eraseShown_ = -1;
  lblStatus->setText(QString());
  maximum_ = 100;
  position_ = 0;
  ShowBar();
  lblPercent->setText(QString());
}

void TfrmProgress::ResetPumpClock() { lastPump_ = g_pumpClock(); }

void TfrmProgress::PumpEvents(bool force) {
  // One clock read per call; events are let through at most every 15 ms, and
  // always when the status text changed.
  const int64_t now = g_pumpClock();
  if (!force && now - lastPump_ < kPumpIntervalNs) return;
  // The erase's seconds move here, at most once a second, and never in the
  // port loop itself.
  ShowEraseTime(now);
  ++pumps_;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  lastPump_ = g_pumpClock();  // after the pump: a question answered inside it took its time
}

void TfrmProgress::UpdatePercent() {
  double percent = maximum_ > 0 ? static_cast<double>(position_) / maximum_ * 100.0 : 0.0;
  if (position_ < maximum_) percent = std::min(percent, 99.0);
  const QString text = QString::fromStdString(Format("%0.0n%%", {percent}));
  lblPercent->setText(text);
  SetTaskBarTitle(QStringLiteral("ALDRABM: ") + text);
}

void TfrmProgress::btnAbortClick() {
  // A slot: nothing may escape to Qt.
  try {
    if (IsAffirmative(MessageDialog("Abort this operation?", mkConfirmation, mbsYesNo, 0))) Aborted = true;
  } catch (const ESilentAbort&) {
  } catch (const std::exception& e) {
    MessageDialog(e.what(), mkError, mbsCancel, 0);
  }
}

void TfrmProgress::closeEvent(QCloseEvent* event) {
  if (!Aborted && isVisible() && g_showing && g_form == this) {
    event->ignore();
    return;
  }
  event->accept();  // a QWidget that is closed is hidden, not freed
}

void TfrmProgress::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Windows sends SC_MINIMIZE (0xF020) before minimizing; Qt reports the new
  // state afterwards. Either way the whole application goes: every other
  // top-level window is minimized with this one.
  if (event->type() == QEvent::WindowStateChange && isMinimized()) MinimizeApplication();
}

// ---------------------------------------------------------------------------
// Unit functions

void StartTiming() {
  g_startTime = g_clock();
  g_boardStart = TBoardClockMark::Now();
}

void ShowProgress(const std::string& caption, const std::string& status, QWidget* owner,
                  IFlashObserver*& observer) {
  // 1.
  if (!g_form) g_form = new TfrmProgress(owner);
  TfrmProgress* form = g_form;
  // A second ShowProgress without HideProgress keeps what the first saved; a
  // different owner gives the first one back its input and its title.
  QWidget* titleWindow = owner ? owner->window() : nullptr;
  if (g_showing && g_titleWindow != titleWindow && g_titleWindow) g_titleWindow->setWindowTitle(g_savedWindowTitle);
  if (g_showing && g_owner != owner && g_owner) g_owner->setEnabled(true);
  if (!g_showing || g_titleWindow != titleWindow)
    g_savedWindowTitle = titleWindow ? titleWindow->windowTitle() : QString();
  g_titleWindow = titleWindow;
  // 2. The owner takes no input while the operation runs.
  if (owner) owner->setEnabled(false);
  g_owner = owner;
  g_showing = true;
  // A stale abort is dropped, and with it the signal that asked for it.
  form->Aborted = false;
  g_stoppedForSignal = false;
  form->ResetPumpClock();
  // 3. - 5.
  form->ResetProgress();
  form->setWindowTitle(QString::fromStdString(caption));
  form->SetStatus(status);
  // 6. Centred over the owner window, shown without being modal. It is
  // transient for the window that runs the operation before it is mapped, so
  // the window manager keeps it above that window from the first moment: a
  // click on that window cannot bury the Abort button. A modal dialog in front
  // (the erase dialog) runs the operation; else the owner's window does. Being
  // that window's transient also lets the modal dialog leave it its input.
  QWidget* runner = QApplication::activeModalWidget();
  if (!runner || !runner->isVisible() || runner == form) runner = g_titleWindow;
  if (g_titleWindow) {
    const QRect frame = g_titleWindow->frameGeometry();
    form->move(frame.x() + (frame.width() - form->width()) / 2, frame.y() + (frame.height() - form->height()) / 2);
  }
  if (runner) {
    form->winId();
    runner->winId();
    QWindow* handle = form->windowHandle();
    QWindow* parent = runner->windowHandle();
    if (handle && handle->transientParent() != parent) {
      // The window manager reads the parent when the window is mapped.
      if (form->isVisible()) form->hide();
      handle->setTransientParent(parent);
    }
  }
  form->show();
  BringToForeground(form);
  // 7.
  observer = form;
  // 8.
  g_savedTitle = ApplicationTitle();
}

void HideProgress() {
  // The application title first: the window's own caption is put back last,
  // so no percentage stays in any title.
  SetApplicationTitle(g_savedTitle);
  if (g_showing) {
    if (g_owner) g_owner->setEnabled(true);
    if (g_titleWindow) g_titleWindow->setWindowTitle(g_savedWindowTitle);
    g_owner = nullptr;
    g_titleWindow = nullptr;
    g_showing = false;
    if (IsApplicationMinimized()) RestoreApplication();
    if (g_form) {
      g_form->hide();
      g_form->ResetProgress();
    }
  }
}

std::string RealPortTimeText() { return g_boardStart.Note(); }

std::string ElapsedTimeText() {
  // The difference to the nearest millisecond, whole days dropped (only the time-of-day part of the
  // difference counts).
  const int64_t elapsedNs = std::max<int64_t>(g_clock() - g_startTime, 0);
  const int64_t ms = (elapsedNs + 500'000) / 1'000'000 % (24LL * 3600 * 1000);
  const int64_t hours = ms / 3'600'000, minutes = ms / 60'000 % 60, seconds = ms / 1000 % 60, millis = ms % 1000;
  std::string text;
  auto append = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  if (hours > 0) append(Format("%d Hours", {hours}));
  if (minutes > 0) append(Format("%d min", {minutes}));
  char secs[32];
  std::snprintf(secs, sizeof secs, "%lld.%03lld sec", static_cast<long long>(seconds), static_cast<long long>(millis));
  append(secs);
  QApplication::beep();
  return text;
}

void UpdatePercent() {
  if (g_form) g_form->UpdatePercent();
}

TfrmProgress* ProgressForm() { return g_form; }
QWidget* ProgressOwner() { return g_owner; }
bool ProgressShowing() { return g_showing; }
uint64_t ProgressStops() { return g_stops; }

void StopProgressForSignal() {
  if (!g_form) return;
  g_stoppedForSignal = true;
  g_form->Aborted = true;
}

bool ProgressStoppedForSignal() { return g_stoppedForSignal; }
QString SavedTitle() { return g_savedTitle; }

}  // namespace aldrabm
