// SPDX-License-Identifier: GPL-3.0-or-later
// Full flash + verify of 1 MB on each virtual board, the way the main window
// flashes a whole 1 MB image: the Aldra Lite has its whole chip erased first,
// the Pro boards erase the range themselves inside ProgramBlock. Prints wall
// and processor seconds and the port accesses the board saw; exits non-zero
// when the flash does not hold the image afterwards or the board counted a
// framing error (a benchmark of wrong work is worth nothing).
//
//   bench_board_flash
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/uAbort.h"
#include "bench/uBenchReport.h"
#include "chip/uAldraLite.h"
#include "chip/uAldraPro.h"
#include "chip/uFlasher.h"
#include "chip/uOrvikPro.h"
#include "port/uPortDriver.h"
#include "sim/uVirtualBoard.h"

using namespace aldrabm;

namespace {

constexpr uint32_t kSize = 0x100000;

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct TBoard {
  const char* name;
  TBoardKind kind;
  std::function<std::unique_ptr<TAldraFlasher>()> make;
};

}  // namespace

int main() {
  const TBoard boards[] = {
      {"Orvik Pro", TBoardKind::OrvikPro, [] { return std::make_unique<TOrvikProFlasher>(); }},
      {"Aldra Pro", TBoardKind::AldraPro, [] { return std::make_unique<TAldraProFlasher>(); }},
      {"Aldra Lite", TBoardKind::AldraLite, [] { return std::make_unique<TAldraLiteFlasher>(); }},
  };
  std::vector<uint8_t> image(kSize), old(kSize);
  std::mt19937 rng(1);
  for (auto& b : image) b = static_cast<uint8_t>(rng());
  for (auto& b : old) b = static_cast<uint8_t>(rng());

  std::printf("Full flash + verify of 1 MB at address 0 on each virtual board\n\n");
  std::printf("| board | wall s | processor s | port accesses | accesses/byte | ns/access |\n");
  std::printf("|---|---|---|---|---|---|\n");
  int failures = 0;
  std::vector<std::pair<std::string, double>> reports;
  for (const TBoard& b : boards) {
    TVirtualBoard board(b.kind);
    std::copy(old.begin(), old.end(), board.Flash().begin());
    IPortBackend* previous = InstallPortBackend(&board);
    auto driver = b.make();
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = CpuSeconds();
    try {
      if (!driver->SupportsSectorErase()) driver->EraseRange(0, static_cast<uint32_t>(driver->FlashSize()));
      driver->ProgramBlock(image.data(), image.size(), 0, kSize);
      driver->VerifyBlock(image.data(), image.size(), 0, kSize);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", b.name, e.what());
      ++failures;
    }
    const double cpu = CpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    InstallPortBackend(previous);
    if (!std::equal(image.begin(), image.end(), board.Flash().begin()) || board.FramingErrors() != 0) {
      std::fprintf(stderr, "%s: flash differs from the image or %llu framing errors (%s)\n", b.name,
                   static_cast<unsigned long long>(board.FramingErrors()), board.LastFramingError());
      ++failures;
    }
    std::printf("| %s | %.2f | %.2f | %llu | %.0f | %.1f |\n", b.name, wall, cpu,
                static_cast<unsigned long long>(board.Accesses()), static_cast<double>(board.Accesses()) / kSize,
                cpu * 1e9 / static_cast<double>(board.Accesses()));
    std::fflush(stdout);
    reports.push_back({std::string("flash + verify 1 MB on the virtual ") + b.name + " (wall clock)", wall});
  }
  if (failures != 0) return 1;
  for (const auto& [what, seconds] : reports) bench::Report(what, seconds, "s");
  return 0;
}
