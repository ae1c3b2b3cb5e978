// SPDX-License-Identifier: GPL-3.0-or-later
// How much each observer's CheckAbort costs per call when nothing is pending:
// the loop a driver runs while it polls a byte, through TfrmProgress (throttled
// pumping: one clock read per call, processEvents at most every 15 ms), through
// the command line's TConsoleObserver (one look at the Ctrl+C flag), through
// TNullObserver and with no observer, and the ratio of each to no observer.
//
//   cmake --build build --target bench_progress && build/bin/bench_progress [seconds]
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QMainWindow>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/uBenchReport.h"
#include "chip/uFlashObserver.h"
#include "cli/uConsoleObserver.h"
#include "ui/dialogs/fProgress.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the compiler from dropping or merging loop iterations.
inline void Barrier() { asm volatile("" ::: "memory"); }

struct Result {
  double callsPerSecond = 0;
  double nsPerCall = 0;
};

// Runs `body` in batches until `seconds` have passed; best of three runs.
template <class Body>
Result Measure(double seconds, Body body) {
  Result best;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration<double>(seconds / 3);
    uint64_t calls = 0;
    auto now = start;
    do {
      for (int i = 0; i < 100'000; ++i) {
        body();
        Barrier();
      }
      calls += 100'000;
      now = Clock::now();
    } while (now < until);
    const double elapsed = std::chrono::duration<double>(now - start).count();
    Result r{calls / elapsed, elapsed * 1e9 / calls};
    if (r.callsPerSecond > best.callsPerSecond) best = r;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;

  QMainWindow owner;
  owner.resize(640, 480);
  owner.show();
  aldrabm::IFlashObserver* progress = nullptr;
  aldrabm::ShowProgress("Write Flash Memory", "Writing flash memory...", &owner, progress);
  QApplication::processEvents();

  // The same loop, no observer: the driver's loop body without the call.
  aldrabm::IFlashObserver* volatile none = nullptr;
  const Result bare = Measure(seconds, [&] {
    if (aldrabm::IFlashObserver* o = none) o->CheckAbort();
  });

  // The null observer: the virtual call alone.
  aldrabm::TNullObserver nullObserver;
  aldrabm::IFlashObserver* volatile nullRef = &nullObserver;
  const Result null = Measure(seconds, [&] { nullRef->CheckAbort(); });

  // The command line's observer; quiet, so nothing is drawn in between. Its
  // CheckAbort does the same in every style.
  aldrabm::TConsoleObserver consoleObserver(stderr, aldrabm::TConsoleObserver::TStyle::Quiet);
  aldrabm::IFlashObserver* volatile consoleRef = &consoleObserver;
  const Result console = Measure(seconds, [&] { consoleRef->CheckAbort(); });

  // Through the progress window.
  aldrabm::IFlashObserver* volatile window = progress;
  const uint64_t pumpsBefore = aldrabm::ProgressForm()->PumpCount();
  const auto windowStart = Clock::now();
  const Result through = Measure(seconds, [&] { window->CheckAbort(); });
  const double windowSeconds = std::chrono::duration<double>(Clock::now() - windowStart).count();
  const uint64_t pumps = aldrabm::ProgressForm()->PumpCount() - pumpsBefore;

  // One pump (processEvents with nothing pending), for scale.
  const auto pumpStart = Clock::now();
  const int pumpCalls = 100'000;
  for (int i = 0; i < pumpCalls; ++i) QCoreApplication::processEvents();
  const double nsPerPump = std::chrono::duration<double, std::nano>(Clock::now() - pumpStart).count() / pumpCalls;

  aldrabm::HideProgress();

  std::printf("CheckAbort, no events pending (best of 3, %.1f s each loop)\n", seconds);
  std::printf("  no observer            %14.0f calls/s  %7.2f ns/call\n", bare.callsPerSecond, bare.nsPerCall);
  std::printf("  TNullObserver          %14.0f calls/s  %7.2f ns/call\n", null.callsPerSecond, null.nsPerCall);
  std::printf("  TConsoleObserver       %14.0f calls/s  %7.2f ns/call\n", console.callsPerSecond, console.nsPerCall);
  std::printf("  TfrmProgress           %14.0f calls/s  %7.2f ns/call\n", through.callsPerSecond, through.nsPerCall);
  std::printf("  ratio no observer / TfrmProgress: %.1f x  (%.2f ns more per call)\n",
              bare.callsPerSecond / through.callsPerSecond, through.nsPerCall - bare.nsPerCall);
  std::printf("  pumps: %llu in %.2f s (%.1f per second), %.0f ns per processEvents when nothing is pending\n",
              static_cast<unsigned long long>(pumps), windowSeconds, pumps / windowSeconds, nsPerPump);
  std::printf("  unthrottled (a pump on every call) would cost %.0f ns per call\n", nsPerPump + bare.nsPerCall);

  using aldrabm::bench::Report;
  const char* reference = "the same loop with no observer";
  Report("CheckAbort through TNullObserver", null.nsPerCall, "ns/call", reference, bare.nsPerCall);
  Report("CheckAbort through TConsoleObserver (aldrabm-cli)", console.nsPerCall, "ns/call", reference, bare.nsPerCall);
  Report("CheckAbort through TfrmProgress (aldrabm)", through.nsPerCall, "ns/call", reference, bare.nsPerCall);
  return 0;
}
