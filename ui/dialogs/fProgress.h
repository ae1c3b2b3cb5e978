// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// fProgress: the progress window of long chip operations.
//
// TfrmProgress is the IFlashObserver of the board driver while an operation
// runs. It shows a status line, a bar, a percentage and an Abort button, and
// mirrors the percentage in the application's title, which is the text of the
// program's task-bar entry. Qt mapping of that title (see also uDialogs.h):
//   - the application title is ApplicationTitle() (uDialogs.h);
//   - while an operation runs, the title of the top-level window that owns the
//     progress window (the main window: it carries the task-bar entry; the
//     progress window is a transient dialog without one of its own) is set to
//     the same text, so the entry reads "ALDRABM: 57%";
//   - HideProgress puts both back: SavedTitle first, then the window's own
//     title, so nothing of the percentage stays behind.
//
// The progress window is transient for the window that runs the operation
// (the modal dialog in front, such as the erase dialog, else the owner's
// window) from the moment it is mapped: the window manager keeps it above that
// window, and Qt's modality lets its Abort button work.
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>

#include "chip/uFlashObserver.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace aldrabm {

// The clock of the unit: nanoseconds on a monotonic scale. StartTiming and
// ElapsedTimeText measure with it, and the observer's event pump throttles by
// it. By default the two use different clocks on the same idea: the steady
// clock for the elapsed time (exact to the millisecond) and the cheapest
// monotonic clock for the throttle, which reads it on every call. A clock
// installed here (tests) serves both.
// A monotonic clock stands in for the local date-time, so
// that a change of the system clock cannot distort an elapsed time.
using TProgressClock = int64_t (*)();
// Installs a clock (nullptr: the default) and returns the previous one.
TProgressClock SetProgressClock(TProgressClock clock);
int64_t ProgressNow();

// The observer pumps events at most this often (and always when the status
// text changes): a pump costs about 2 us and CheckAbort runs several times a
// programmed byte, so pumping every call would slow an operation; 15 ms keeps
// the abort far quicker than a person notices.
constexpr int64_t kPumpIntervalNs = 15'000'000;

class TfrmProgress : public QWidget, public IFlashObserver {
  Q_OBJECT

 public:
  // `owner` is the window the form belongs to: it is centred over it and
  // destroyed with it (it is no Qt child of it, since Qt would disable it
  // together with its owner).
  explicit TfrmProgress(QWidget* owner);

  QLabel* lblStatus = nullptr;
  QProgressBar* pbFlash = nullptr;
  QLabel* lblPercent = nullptr;
  QPushButton* btnAbort = nullptr;

  // Set when the user confirmed an abort; cleared by CheckAbort (which raises
  // the silent abort) and by ShowProgress (a stale abort of an earlier
  // operation must not stop the next one).
  bool Aborted = false;

  // IFlashObserver
  void SetMax(int32_t value) override;
  void SetPosition(int32_t value) override;
  void SetStatus(const std::string& text) override;
  void StepBy(int32_t delta) override;
  void CheckAbort() override;
  void ResetProgress() override;
  // While the chip erases, the status line says so with the seconds the
  // erase has taken ("Erasing... the chip is erasing (12 s)"), moved on by
  // the window's own event pump; once it ends, the phase's text again.
  void EraseWaitBegins() override;
  void EraseWaitEnds() override;

  // Percentage label and application title from the bar.
  void UpdatePercent();

  // The bar as the observer keeps it (the position clamped to 0..maximum).
  int32_t Position() const { return position_; }
  int32_t Maximum() const { return maximum_; }
  // How many times the observer let pending events through.
  uint64_t PumpCount() const { return pumps_; }
  // Starts the throttle afresh (the next check waits a full interval).
  void ResetPumpClock();

 protected:
  // FormCloseQuery: closing is refused while an operation runs and no abort was
  // confirmed; otherwise closing only hides the window.
  void closeEvent(QCloseEvent* event) override;
  // The minimize system command: minimizes the whole application.
  void changeEvent(QEvent* event) override;

 private:
  void btnAbortClick();
  void ShowBar();
  void PumpEvents(bool force);
  // The status line during an erase's wait, at the pump clock's `now`; the
  // phase's text back once the wait has ended.
  void ShowEraseTime(int64_t now);

  int32_t maximum_ = 100;
  int32_t position_ = 0;
  int64_t lastPump_ = 0;
  uint64_t pumps_ = 0;
  // The erase's wait: the phase's text it stands beside, when it began (pump
  // clock), the seconds shown (-1: none yet), and whether the phase's text
  // is still to be put back after it ended.
  bool eraseWaiting_ = false;
  bool eraseEnded_ = false;
  QString eraseBase_;
  int64_t eraseStart_ = 0;
  int64_t eraseShown_ = -1;
};

// The status line of an erase's wait: the phase's text, then that the chip
// is erasing, with the seconds it has taken.
std::string EraseWaitText(const std::string& phase, int64_t seconds);

// StartTime := now.
void StartTiming();
// Shows the window for a new operation
// and hands out its observer, which does not own the window.
void ShowProgress(const std::string& caption, const std::string& status, QWidget* owner,
                  IFlashObserver*& observer);
// Ends the operation's display; with no operation showing it only restores
// the application title.
void HideProgress();
// The time since StartTiming ("1 Hours, 2 min, 3.045 sec"), after a beep.
std::string ElapsedTimeText();
// On a virtual board, how long the work since StartTiming takes on a real
// port, by the board's clock: " (about 2 min 10 s on a real port)", to go
// right after ElapsedTimeText. Empty on a real port, whose time that is.
std::string RealPortTimeText();
// UpdatePercent of the shared window, if there is one.
void UpdatePercent();

// Unit state, for the program and for tests.
TfrmProgress* ProgressForm();      // none until the first ShowProgress
QWidget* ProgressOwner();          // the disabled owner while an operation shows
bool ProgressShowing();            // an operation is showing
// How many operations an abort has stopped so far (the Abort button, a
// termination signal): CheckAbort raising the stop counts one.
uint64_t ProgressStops();
// A termination signal stops the operation under way as a confirmed abort
// would, at the driver's next abort check; the command that ends by it
// learns so (ProgressStoppedForSignal) and shows no box, since nobody may be
// there to close it. Nothing happens while no progress window exists.
void StopProgressForSignal();
bool ProgressStoppedForSignal();
QString SavedTitle();

}  // namespace aldrabm
