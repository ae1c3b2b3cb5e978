// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/uCliInterrupt.h"

#include <csignal>

#include "port/uTracePort.h"

namespace aldrabm {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
volatile std::sig_atomic_t g_hungUp = 0;

void OnInterrupt(int) {
  g_interrupted = 1;
  // The run ends soon: a trace whose reader is slow or gone holds none of it up.
  StopTraceWaits();
}
void OnHangUp(int) { g_hungUp = 1; }

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Restartable system calls resume after the signal instead of failing with EINTR, so a stop
  // shows through the flag.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  action.sa_handler = OnHangUp;
  sigaction(SIGHUP, &action, nullptr);
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);
}

bool HangUpSeen() { return g_hungUp != 0; }

bool InterruptRequested() { return g_interrupted != 0; }

void ClearInterrupt() { g_interrupted = 0; }

}  // namespace aldrabm
