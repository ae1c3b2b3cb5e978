// The desktop program: chooses the port back end and checks that it reaches a
// port, reads the debug switch, then runs the main window until it is closed,
// and writes the detection log as it ends.
#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "base/uMessages.h"
#include "chip/uDetectAldra.h"
#include "chip/uPortBackends.h"
#include "ui/dialogs/uDialogs.h"
#include "ui/main/fMain.h"
#include "ui/main/uAppGuard.h"

namespace {

int g_signalPipe[2] = {-1, -1};
QPointer<QWidget> g_mainWindow;
bool g_closeRequested = false;

void OnTerminationSignal(int) {
  const char byte = 1;
  // Only an async-signal-safe write here; the event loop does the rest.
  [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT close the main window as its close box does, so the
// dictionary is saved and the detection log written instead of being lost.
// Installed before the window exists; a signal that comes early is acted on
// once the event loop runs.
void CloseOnTerminationSignals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, [] {
    char byte;
    [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &byte, 1);
    // Building the main window already pumps events (its first detection), so
    // a signal can be taken before the window is there: keep it for later.
    if (g_mainWindow)
      g_mainWindow->close();
    else
      g_closeRequested = true;
  });
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

// A platform that shows nothing (offscreen, minimal) can never answer a modal
// box; there the messages go to the standard error stream with the safe
// answer, as the console sink gives them.
bool PlatformShowsWindows() {
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace aldrabm;

  // The units' start-up: the debug switch and the port back end are taken
  // from the command line before the toolkit sees it.
  ReadDebugSwitch(argc, argv);
  const TPortOptions portOptions = FindPortOptions(argc, argv);

  QApplication app(argc, argv);
  TQtMessageSink qtSink;
  TMessageSinkScope sinkScope(PlatformShowsWindows() ? static_cast<IMessageSink*>(&qtSink) : nullptr);

  std::unique_ptr<TPortSession> port;
  try {
    port = std::make_unique<TPortSession>(ChoosePortSpec(portOptions.spec), portOptions.trace);
  } catch (...) {
    // A back end named wrongly, or a trace or board file that cannot be used.
    ShowApplicationError(std::current_exception());
    return 2;
  }
  if (!PortDriverCheck(port->Backend())) return 0;

  SetApplicationTitle(QStringLiteral("Orvik BIOS Manager"));

  int exitCode = 0;
  {
    CloseOnTerminationSignals();
    TfrmMain frmMain;
    g_mainWindow = &frmMain;
    frmMain.show();
    if (g_closeRequested) QTimer::singleShot(0, &frmMain, &QWidget::close);
    exitCode = app.exec();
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
  // a run that caused any must not end as if all went well.
  if (const TVirtualBoard* board = port->Board(); board && board->FramingErrors() > 0) {
    const unsigned long long count = board->FramingErrors();
    std::fprintf(stderr,
                 "Error: the virtual board saw %llu framing error%s (the last: %s); a real board would not have taken "
                 "those bus cycles\n",
                 count, count == 1 ? "" : "s", board->LastFramingError());
    ok = false;
  }
  return exitCode != 0 ? exitCode : (ok ? 0 : 1);
}
