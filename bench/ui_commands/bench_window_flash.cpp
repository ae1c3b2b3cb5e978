// SPDX-License-Identifier: GPL-3.0-or-later
// What the main window, the progress window and event pumping add to a chip
// operation: flash + verify of a 1 MB image (four 256 KB banks) on the virtual
// Aldra Pro, once through the window's Flash and Verify commands and once
// through the same driver calls with no window. Prints processor and wall
// seconds of the best of a few runs and the overhead in percent; exits
// non-zero when the board does not hold the image afterwards or a run did not
// report success (a benchmark of wrong work is worth nothing).
//
//   bench_window_flash [runs]
#include <time.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/uScriptedMessages.h"
#include "bench/uBenchReport.h"
#include "chip/uAldraPro.h"
#include "port/uPortDriver.h"
#include "sim/uVirtualBoard.h"
#include "ui/main/fMain.h"

using namespace aldrabm;

namespace {

constexpr uint32_t kBank = 0x40000;
constexpr int kBanks = 4;

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct TTimes {
  double cpu = 1e9, wall = 1e9;
  void Keep(double c, double w) {
    if (c < cpu) cpu = c;
    if (w < wall) wall = w;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  QApplication app(argc, argv);

  std::string home = (std::filesystem::temp_directory_path() / "aldrabm-bench-XXXXXX").string();
  if (!mkdtemp(home.data())) return 2;
  setenv("ALDRABM_HOME", home.c_str(), 1);
  // The window's Flash first keeps what it replaces; measured here is what
  // the windows add to the same driver calls, so it keeps none.
  {
    std::FILE* ini = std::fopen((home + "/aldrabm.ini").c_str(), "w");
    if (!ini) return 2;
    std::fputs("[Backup]\nEnabled=0\n", ini);
    std::fclose(ini);
  }
  TScriptedMessages messages;

  std::vector<uint8_t> image(kBanks * kBank);
  std::mt19937 rng(7);
  for (auto& b : image) b = static_cast<uint8_t>(rng());

  TVirtualBoard board(TBoardKind::AldraPro);
  InstallPortBackend(&board);
  int failures = 0;

  // Without a window: the drivers' own loops with their do-nothing observer.
  TTimes direct;
  {
    TAldraProFlasher flasher;
    for (int r = 0; r < runs; ++r) {
      std::fill(board.Flash().begin(), board.Flash().end(), 0x00);
      const double c0 = CpuSeconds(), w0 = WallSeconds();
      for (int k = 0; k < kBanks; ++k)
        flasher.ProgramBlock(image.data() + k * kBank, kBank, k * kBank, kBank);
      for (int k = 0; k < kBanks; ++k) flasher.VerifyBlock(image.data() + k * kBank, kBank, k * kBank, kBank);
      direct.Keep(CpuSeconds() - c0, WallSeconds() - w0);
      if (board.Flash() != image) ++failures;
    }
  }

  // Through the window's commands, with the progress window up.
  TTimes window;
  {
    TfrmMain w;
    w.show();
    w.SuspendAutoDetect();
    if (!w.DetectBoard()) return 3;
    TFlashImage& img = *w.FImage;
    w.lvBanksModel->ClearNodes();
    img.Clear();
    for (int k = 0; k < kBanks; ++k) {
      TFlashBank& bank = img.InsertBank(k);
      bank.Data.Write(image.data() + k * kBank, kBank);
      bank.FileName = "bench.bin";
    }
    w.RebuildBankList();
    for (int r = 0; r < runs; ++r) {
      std::fill(board.Flash().begin(), board.Flash().end(), 0x00);
      messages.Clear();
      messages.Answer(mrYes);  // Flash selected banks?
      w.UpdateActions();
      const double c0 = CpuSeconds(), w0 = WallSeconds();
      w.actCorvaneFlash->trigger();
      w.actCorvaneVerify->trigger();
      window.Keep(CpuSeconds() - c0, WallSeconds() - w0);
      w.SuspendAutoDetect();
      int notices = 0;
      for (const auto& m : messages.Messages())
        if (m.kind == mkInformation || m.kind == mkCustom) ++notices;
      if (board.Flash() != image || notices != 2) ++failures;
    }
  }
  InstallPortBackend(nullptr);
  std::filesystem::remove_all(home);

  std::printf("Flash + verify of 1 MB (4 x 256 KB banks) on the virtual Aldra Pro, best of %d runs\n\n", runs);
  std::printf("| path | processor s | wall s |\n|---|---|---|\n");
  std::printf("| drivers directly | %.3f | %.3f |\n", direct.cpu, direct.wall);
  std::printf("| window commands | %.3f | %.3f |\n", window.cpu, window.wall);
  std::printf("\noverhead: %.2f %% processor, %.2f %% wall\n", (window.cpu / direct.cpu - 1) * 100,
              (window.wall / direct.wall - 1) * 100);
  if (failures) {
    std::printf("FAILED: %d runs did not leave the image on the board or report success\n", failures);
    return 1;
  }
  using bench::Report;
  Report("flash + verify 1 MB on the virtual Aldra Pro through the window's commands (processor time)", window.cpu,
         "s", "the same driver calls without a window", direct.cpu);
  Report("flash + verify 1 MB on the virtual Aldra Pro through the window's commands (wall clock)", window.wall, "s",
         "the same driver calls without a window", direct.wall);
  return 0;
}
