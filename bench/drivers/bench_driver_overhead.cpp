// SPDX-License-Identifier: GPL-3.0-or-later
// What the drivers themselves cost: 1 MB programmed and 1 MB read on each board
// through a port back end that costs (almost) nothing, against a bare loop of
// the same number of PortOut/PortIn calls through the same back end. The ratio
// is the drivers' share on top of the calls; against a real port access (about
// 1 microsecond) the extra nanoseconds per access are the figure that matters.
//
//   bench_driver_overhead [rounds]     (default 5; each row is the best round)
//
// The null back end replays the reads a virtual board of the same kind gave for
// the same operation (recorded once, before the timed rounds): the driver takes
// exactly the path it took against the board, board checks and toggle polls
// included, while a read costs one load from the recording and a write nothing.
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/uAbort.h"
#include "base/uStreams.h"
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
volatile uint8_t g_sink;

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Passes every access to a board and keeps what the reads returned.
class TCapturePort final : public IPortBackend {
 public:
  explicit TCapturePort(IPortBackend& inner) : inner_(inner) {}
  uint8_t In(uint16_t port) override {
    const uint8_t value = inner_.In(port);
    reads.push_back(value);
    return value;
  }
  void Out(uint16_t port, uint8_t value) override { inner_.Out(port, value); }
  std::vector<uint8_t> reads;

 private:
  IPortBackend& inner_;
};

// Reads replay the recording; writes only count.
class TReplayPort final : public IPortBackend {
 public:
  uint8_t In(uint16_t) override {
    ++ins;
    return pos < script.size() ? script[pos++] : 0xFF;
  }
  void Out(uint16_t, uint8_t) override { ++outs; }
  void Rewind() {
    pos = 0;
    ins = outs = 0;
  }
  std::vector<uint8_t> script;
  size_t pos = 0;
  uint64_t ins = 0, outs = 0;
};

struct TBoard {
  const char* name;
  TBoardKind kind;
  std::function<std::unique_ptr<TAldraFlasher>()> make;
};

using TOperation = std::function<void(TAldraFlasher&)>;

struct TRow {
  double driver = 1e9, bare = 1e9;
  uint64_t accesses = 0;
};

TRow Measure(const TBoard& board, const TOperation& operation, int rounds) {
  auto driver = board.make();
  TReplayPort replay;
  {
    TVirtualBoard virtualBoard(board.kind);
    TCapturePort capture(virtualBoard);
    IPortBackend* previous = InstallPortBackend(&capture);
    operation(*driver);
    InstallPortBackend(previous);
    if (virtualBoard.FramingErrors() != 0) throw EAldraError("the virtual board counted framing errors");
    replay.script = std::move(capture.reads);
  }
  TRow row;
  IPortBackend* previous = InstallPortBackend(&replay);
  for (int r = 0; r < rounds; ++r) {
    replay.Rewind();
    double t = CpuSeconds();
    operation(*driver);
    row.driver = std::min(row.driver, CpuSeconds() - t);
    if (replay.pos != replay.script.size()) throw EAldraError("the replay took another path than the recording");
    const uint64_t outs = replay.outs, ins = replay.ins;
    row.accesses = outs + ins;

    replay.Rewind();
    t = CpuSeconds();
    uint8_t acc = 0;
    for (uint64_t i = 0; i < outs; ++i) PortOut(0x378, static_cast<uint8_t>(i));
    for (uint64_t i = 0; i < ins; ++i) acc = static_cast<uint8_t>(acc + PortIn(0x379));
    g_sink = acc;
    row.bare = std::min(row.bare, CpuSeconds() - t);
  }
  InstallPortBackend(previous);
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const TBoard boards[] = {
      {"Orvik Pro", TBoardKind::OrvikPro, [] { return std::make_unique<TOrvikProFlasher>(); }},
      {"Aldra Pro", TBoardKind::AldraPro, [] { return std::make_unique<TAldraProFlasher>(); }},
      {"Aldra Lite", TBoardKind::AldraLite, [] { return std::make_unique<TAldraLiteFlasher>(); }},
  };
  std::vector<uint8_t> data(kSize);
  std::mt19937 rng(1);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  TMemoryStream stream;
  const std::pair<const char*, TOperation> operations[] = {
      {"program 1 MB",
       [&](TAldraFlasher& f) { f.ProgramBlock(data.data(), data.size(), 0, kSize); }},
      {"read 1 MB", [&](TAldraFlasher& f) { f.ReadToStream(stream, 0, kSize); }},
  };

  std::printf("Driver overhead, best of %d rounds, processor time of this thread\n\n", rounds);
  std::printf("| board | operation | port accesses | accesses/byte | driver ms | bare calls ms | ratio |"
              " extra ns/access | share of a 1 us access |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  std::vector<std::pair<std::string, TRow>> reports;
  try {
    for (const TBoard& board : boards) {
      for (const auto& [name, operation] : operations) {
        const TRow row = Measure(board, operation, rounds);
        const double extra = (row.driver - row.bare) * 1e9 / static_cast<double>(row.accesses);
        std::printf("| %s | %s | %llu | %.1f | %.1f | %.1f | %.2f | %.2f | %.2f %% |\n", board.name, name,
                    static_cast<unsigned long long>(row.accesses), static_cast<double>(row.accesses) / kSize,
                    row.driver * 1e3, row.bare * 1e3, row.driver / row.bare, extra, extra / 1000.0 * 100.0);
        std::fflush(stdout);
        reports.emplace_back(std::string("driver overhead: ") + board.name + ", " + name + " (processor time)", row);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 1;
  }
  for (const auto& [what, row] : reports)
    bench::Report(what, row.driver * 1e3, "ms", "the same port calls in a bare loop", row.bare * 1e3);
  return 0;
}
