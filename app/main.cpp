// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program: chooses the port back end and checks that it reaches a
// port, reads the debug switch, then runs the main window until it is closed,
// and writes the detection log as it ends.
#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "app/uAppOptions.h"
#include "base/uFormat.h"
#include "base/uMessages.h"
#include "chip/uDetectAldra.h"
#include "chip/uFramingProof.h"
#include "chip/uPortBackends.h"
#include "port/uTracePort.h"
#include "ui/dialogs/fProgress.h"
#include "ui/dialogs/uAppGuard.h"
#include "ui/dialogs/uDialogs.h"
#include "ui/dialogs/uFixedWindow.h"
#include "ui/main/fMain.h"

namespace {

int g_signalPipe[2] = {-1, -1};
QPointer<QWidget> g_mainWindow;
bool g_closeRequested = false;
volatile sig_atomic_t g_lastSignal = 0;
// A signal that came during an operation: the stops counted before it, and
// the signal. The program's exit code says whether it stopped that operation.
bool g_signalDuringOperation = false;
uint64_t g_stopsBeforeSignal = 0;
int g_operationSignal = 0;

void OnTerminationSignal(int signal) {
  // The program ends soon: a trace whose reader is slow or gone holds none of it up.
  aldrabm::StopTraceWaits();
  g_lastSignal = signal;
  const char byte = 1;
  // Only an async-signal-safe write here; the event loop does the rest.
  [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// A termination signal during an operation aborts it at the driver's next
// abort check, and a dialog in front is closed as its close box would; the
// main window (which refuses to close under an operation) is closed once
// nothing runs any more.
void CloseWhenIdle() {
  using namespace aldrabm;
  if (!g_mainWindow) return;
  const bool running = ProgressShowing();
  if (running && ProgressForm()) {
    if (!g_signalDuringOperation) {
      g_signalDuringOperation = true;
      g_stopsBeforeSignal = ProgressStops();
      g_operationSignal = g_lastSignal;
    }
    StopProgressForSignal();
  }
  QWidget* modal = QApplication::activeModalWidget();
  if (!running && !modal) {
    if (auto* main = dynamic_cast<TfrmMain*>(g_mainWindow.data()))
      main->CloseForSignal();
    else
      g_mainWindow->close();
    return;
  }
  if (modal) modal->close();
  QTimer::singleShot(50, g_mainWindow.data(), [] { CloseWhenIdle(); });
}

// Before the main window exists only a start-up message can be showing (a
// back end that cannot be used, a file that cannot be read): it is closed as
// its close box would close it, and so is every one after it, until the
// window is there to be closed in turn.
void CloseStartupMessages() {
  if (g_mainWindow || !g_closeRequested) return;
  if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  QTimer::singleShot(50, QCoreApplication::instance(), [] { CloseStartupMessages(); });
}

// SIGTERM and SIGINT close the main window as its close box does, so the
// dictionary is saved and the detection log written instead of being lost.
// Installed as soon as the application exists; a signal that comes before
// the main window closes the start-up messages and then the window.
void CloseOnTerminationSignals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, [] {
    char byte;
    [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &byte, 1);
    // Building the main window already pumps events (its first detection), so
    // a signal can be taken before the window is there: keep it for later.
    if (g_mainWindow) {
      CloseWhenIdle();
    } else {
      g_closeRequested = true;
      CloseStartupMessages();
    }
  });
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // A closed terminal: the same end, not a kill in the middle of a write.
  sigaction(SIGHUP, &action, nullptr);
}

// How a user without a board (or without a port) can still try the program.
const char kDemoHint[] =
    "To try the program without a board, start it on a virtual board: choose \"Try on a virtual board\" "
    "in the menu of its desktop entry (right-click its icon), or run: aldrabm --demo";

// "Port driver not available." and, as a second paragraph, what each back
// end that was tried answered, so the user can tell a missing permission
// from a machine without a parallel port; last, how to try the program on a
// virtual board instead.
std::string PortDriverMessage(aldrabm::IPortBackend* backend) {
  using namespace aldrabm;
  std::string text = "Port driver not available.";
  const auto* unavailable = dynamic_cast<TUnavailablePort*>(backend);
  if (!unavailable || unavailable->Reason().empty()) return text + "\r\n\r\n" + kDemoHint;
  text += "\r\n";
  const std::string& reason = unavailable->Reason();
  size_t from = 0;
  while (from <= reason.size()) {
    size_t end = reason.find("; ", from);
    if (end == std::string::npos) end = reason.size();
    std::string part = reason.substr(from, end - from);
    if (part.rfind("direct: ", 0) == 0)
      part = "Direct port I/O: " + part.substr(8);
    else if (part.rfind("ppdev: ", 0) == 0)
      part = "Parallel port device (/dev/parport): " + part.substr(7);
    text += "\r\n" + part + ".";
    from = end + 2;
  }
  return text + "\r\n\r\n" + kDemoHint;
}

// A platform that shows nothing (offscreen, minimal) can never answer a modal
// box; there the messages go to the standard error stream with the safe
// answer, as the console sink gives them.
bool PlatformShowsWindows() {
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// Started as root (sudo, a service) a session has no XDG_RUNTIME_DIR, and Qt
// says so on every start while it makes its own folder, which works: the one
// line tells the user nothing. Every other message goes on as it was. (The
// variable itself is left alone: the board lock chooses its folder by it, and
// both programs must choose alike.)
QtMessageHandler g_previousQtHandler = nullptr;

void DropRuntimeDirWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
  if (g_previousQtHandler) g_previousQtHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace aldrabm;

  // Before anything that needs a port or a display.
  if (int code = 0; AnswerInformationOptions(argc, argv, code)) return code;

  // The units' start-up: the debug switch and the port back end are taken
  // from the command line before the toolkit sees it.
  ReadDebugSwitch(argc, argv);
  TPortOptions portOptions = FindPortOptions(argc, argv);
  if (DemoRequested(argc, argv)) {
    if (!portOptions.spec.empty()) {
      std::fputs("aldrabm: --demo runs on a virtual board of its own; leave out --port-backend\n", stderr);
      return 2;
    }
    portOptions.spec = DemoPortSpec();
  }

  g_previousQtHandler = qInstallMessageHandler(DropRuntimeDirWarning);
  QApplication app(argc, argv);
  // Every window and dialog shows it; from the program's own resources, so
  // a program run from its build tree has it too.
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/aldrabm.svg")));
  TQtMessageSink qtSink;
  TMessageSinkScope sinkScope(PlatformShowsWindows() ? static_cast<IMessageSink*>(&qtSink) : nullptr);
  CloseOnTerminationSignals();
  // Before the first window: a start-up message is held at its size too.
  InstallFixedWindowGuard();

  std::unique_ptr<TPortSession> port;
  try {
    // The board is held only while a command or a detection uses it, so a
    // command-line run can use it while the window sits idle.
    TBoardSharing sharing;
    sharing.mode = TBoardSharing::TMode::EachUse;
    port = std::make_unique<TPortSession>(ChoosePortSpec(portOptions.spec), portOptions.trace, TPortEnvironment{},
                                          sharing);
  } catch (...) {
    // A back end named wrongly, or a trace or board file that cannot be used.
    ShowApplicationError(std::current_exception());
    return 2;
  }
  if (!port->Backend() || !port->Backend()->IsDriverInstalled()) {
    // Nothing can be done without a port: a failed start, not a normal end.
    MessageDialog(PortDriverMessage(port->Backend()), mkError, mbsCancel);
    return 1;
  }

  SetApplicationTitle(QStringLiteral("Orvik BIOS Manager"));

  int exitCode = 0;
  std::string stopText;
  {
    TfrmMain frmMain;
    g_mainWindow = &frmMain;
    frmMain.show();
    if (g_closeRequested) QTimer::singleShot(0, &frmMain, [] { CloseWhenIdle(); });
    exitCode = app.exec();
    stopText = frmMain.SignalStopText;
  }

  // A signal that stopped a chip operation ends the program as a stop, as
  // the command line's does (exit code 4). The log says what the command
  // said of the board (left partly erased or programmed, and which backup
  // holds what it had; or not changed), as nobody may have seen it.
  if (g_signalDuringOperation && ProgressStops() > g_stopsBeforeSignal) {
    if (stopText.empty())
      DebugLogLine(Format("Signal %d stopped the operation under way: the board may be left partly erased or "
                          "programmed.",
                          {g_operationSignal}));
    else
      DebugLogLine(Format("Signal %d stopped the operation under way. ", {g_operationSignal}) + stopText);
    if (exitCode == 0) exitCode = 4;
  }

  // The units' closing code.
  bool ok = true;
  RunGuarded([&] {
    ok = false;
    WriteDebugLog();
    ok = true;
  });
  RunGuarded([&] {
    const bool before = ok;
    ok = false;
    port->Close();
    ok = before;
  });
  // A virtual board counts every bus cycle a real board would have refused:
  // a run that caused any must not end as if all went well. The fast cycles
  // of a framing proof on a board that does not follow them are the proof's
  // purpose, not the program's fault.
  if (const TVirtualBoard* board = port->Board(); board && board->FramingErrors() > ProofFramingErrors()) {
    const unsigned long long count = board->FramingErrors() - ProofFramingErrors();
    std::fprintf(stderr,
                 "Error: the virtual board saw %llu framing error%s (the last: %s); a real board would not have taken "
                 "those bus cycles\n",
                 count, count == 1 ? "" : "s", board->LastFramingError());
    ok = false;
  }
  return exitCode != 0 ? exitCode : (ok ? 0 : 1);
}
