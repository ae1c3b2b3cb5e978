// SPDX-License-Identifier: GPL-3.0-or-later
// A whole-chip erase through the main window's Erase dialog on a paced
// virtual board (its clock kept with the wall clock, as a real port's chip
// keeps the program waiting) against the same erase's time on the board's own
// clock, unpaced. The window waits for the chip through event pumps, a timer
// and the progress window; the paced board must still take as long as a real
// port would, no less (a clock that fell behind while the window was idle
// would end the erase early) and not much more. Prints both times and their
// ratio; exits non-zero when an erase did not leave the flash blank or did not
// report success.
//
//   bench_window_paced_erase [aldra-pro|aldra-lite|orvik-pro]
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/uScriptedMessages.h"
#include "bench/uBenchReport.h"
#include "port/uPortDriver.h"
#include "sim/uVirtualBoard.h"
#include "ui/dialogs/fErase.h"
#include "ui/main/fMain.h"

using namespace aldrabm;

namespace {

struct TRun {
  double wallSeconds = 0;
  double boardSeconds = 0;
  bool erased = false;
  bool succeeded = false;
};

// One chip erase of every bank through the dialog, on a board holding data.
TRun EraseThroughWindow(TBoardKind kind, bool pace) {
  TScriptedMessages messages;
  TVirtualBoard board(kind);
  board.Timing().pace = pace;
  std::fill(board.Flash().begin(), board.Flash().end(), 0x5A);
  InstallPortBackend(&board);
  TRun run;
  {
    TfrmMain w;
    w.show();
    w.SuspendAutoDetect();
    if (w.DetectBoard()) {
      w.UpdateActions();
      auto start = std::chrono::steady_clock::now();
      uint64_t boardStart = 0;
      QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<TfrmErase*>(QApplication::activeModalWidget());
        if (!form) return;
        for (int n = 1; n <= TfrmErase::kBankCount; ++n)
          if (form->BankBox(n)->isEnabled()) form->BankBox(n)->setChecked(true);
        // Timed from the press of Erase: the time the dialog stood open is
        // the user's, not the erase's.
        start = std::chrono::steady_clock::now();
        boardStart = board.NowMicroseconds();
        form->btnErase->click();
      });
      messages.Answer(mrYes);  // the erase's question, where it asks one
      w.actCorvaneErase->trigger();
      run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      run.boardSeconds = static_cast<double>(board.NowMicroseconds() - boardStart) * 1e-6;
      for (const auto& m : messages.Messages())
        if (m.text.rfind("Erase completed successfully in ", 0) == 0) run.succeeded = true;
    }
  }
  run.erased = std::all_of(board.Flash().begin(), board.Flash().end(), [](uint8_t b) { return b == 0xFF; });
  InstallPortBackend(nullptr);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const char* name = argc > 1 ? argv[1] : "aldra-pro";
  TBoardKind kind = TBoardKind::AldraPro;
  if (std::strcmp(name, "aldra-lite") == 0) kind = TBoardKind::AldraLite;
  else if (std::strcmp(name, "orvik-pro") == 0) kind = TBoardKind::OrvikPro;
  else if (std::strcmp(name, "aldra-pro") != 0) {
    std::fprintf(stderr, "usage: bench_window_paced_erase [aldra-pro|aldra-lite|orvik-pro]\n");
    return 2;
  }
  QApplication app(argc, argv);

  std::string home = (std::filesystem::temp_directory_path() / "aldrabm-bench-XXXXXX").string();
  if (!mkdtemp(home.data())) return 2;
  setenv("ALDRABM_HOME", home.c_str(), 1);
  // Measured is the erase itself: no backup read before it.
  {
    std::FILE* ini = std::fopen((home + "/aldrabm.ini").c_str(), "w");
    if (!ini) return 2;
    std::fputs("[Backup]\nEnabled=0\n", ini);
    std::fclose(ini);
  }

  const TRun unpaced = EraseThroughWindow(kind, false);
  const TRun paced = EraseThroughWindow(kind, true);
  std::filesystem::remove_all(home);

  std::printf("Whole-chip erase of the virtual %s through the main window's Erase dialog\n\n", name);
  std::printf("| run | wall s | board clock s |\n|---|---|---|\n");
  std::printf("| unpaced | %.3f | %.3f |\n", unpaced.wallSeconds, unpaced.boardSeconds);
  std::printf("| paced | %.3f | %.3f |\n", paced.wallSeconds, paced.boardSeconds);
  const double ratio = paced.wallSeconds / unpaced.boardSeconds;
  std::printf("\npaced wall time against the unpaced board-clock time: %.1f %%\n", ratio * 100);
  if (!unpaced.erased || !paced.erased || !unpaced.succeeded || !paced.succeeded) {
    std::printf("FAILED: an erase did not leave the flash blank or did not report success\n");
    return 1;
  }
  bench::Report(std::string("paced whole-chip erase of the virtual ") + name + " through the window (wall clock)",
                paced.wallSeconds, "s", "the same erase on the board's own clock, unpaced", unpaced.boardSeconds);
  return 0;
}
