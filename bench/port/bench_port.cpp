// SPDX-License-Identifier: GPL-3.0-or-later
// The port path: how many port accesses per second the virtual boards take, and
// what PortIn/PortOut through the installed back end cost against calling the
// same back end directly. Prints a table; exits non-zero when a board answered
// wrongly (a benchmark of wrong answers is worth nothing).
//
//   bench_port [megaaccesses]     (default 20: about 20 million accesses per row)
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/uBenchReport.h"
#include "chip/uPortBackends.h"
#include "port/uPortDriver.h"
#include "sim/uVirtualBoard.h"

using namespace aldrabm;

namespace {

volatile uint8_t g_sink;

// A back end that does nearly nothing, so the call itself is what is measured.
class TLatchPort final : public IPortBackend {
 public:
  uint8_t In(uint16_t port) override { return static_cast<uint8_t>(last_ ^ port); }
  void Out(uint16_t, uint8_t value) override { last_ = value; }
  uint8_t last_ = 0;
};

// Bus cycles written from the boards' wiring, over any pair of access functions.
template <class Out, class In>
uint8_t ProRead(Out out, In in, uint32_t a) {
  auto strobe = [&](uint8_t code) {
    out(0x37A, static_cast<uint8_t>(code + 8));
    out(0x37A, code);
    out(0x37A, static_cast<uint8_t>(code + 8));
  };
  out(0x378, static_cast<uint8_t>(a >> 16));
  strobe(5);
  out(0x378, static_cast<uint8_t>(a >> 8));
  strobe(6);
  out(0x378, static_cast<uint8_t>(a));
  strobe(7);
  out(0x378, 1);
  strobe(1);
  in(0x379);
  const uint8_t high = in(0x379);
  out(0x378, 0);
  const uint8_t low = in(0x379);
  strobe(4);
  return static_cast<uint8_t>(((high * 2) & 0xF0) | ((low >> 3) & 0x0F));
}

template <class Out, class In>
uint8_t LpcRead(Out out, In in, uint32_t a) {
  auto clock = [&](uint8_t n, uint8_t base) {
    out(0x378, static_cast<uint8_t>(n + base));
    out(0x378, static_cast<uint8_t>(n + base - 0x40));
    out(0x378, static_cast<uint8_t>(n + base));
  };
  out(0x378, 0x50);
  out(0x378, 0x10);
  out(0x378, 0x50);
  clock(4, 0x70);
  for (int s = 28; s >= 0; s -= 4) clock(static_cast<uint8_t>((a >> s) & 0xF), 0x70);
  clock(0xF, 0x70);
  clock(0xF, 0xF0);
  out(0x378, 0xFF);
  out(0x378, 0xBF);
  in(0x379);
  out(0x378, 0xFF);
  out(0x378, 0xFF);
  out(0x378, 0xBF);
  const uint8_t low = (in(0x379) >> 3) & 0x0F;
  out(0x378, 0xFF);
  out(0x378, 0xFF);
  out(0x378, 0xBF);
  const uint8_t high = (in(0x379) * 2) & 0xF0;
  out(0x378, 0xFF);
  clock(0xF, 0xF0);
  clock(0xF, 0x70);
  clock(0xF, 0x70);
  return static_cast<uint8_t>(high | low);
}

struct TResult {
  double nsPerAccess;
  double accessesPerSecond;
};

double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Best of five rounds of `cycles` cycles, each `accesses` long, in processor
// time of this thread: on a machine shared with other work, wall time mostly
// measures the others.
TResult Time(uint64_t cycles, int accesses, const std::function<void(uint64_t)>& run) {
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    const double t0 = ThreadSeconds();
    run(cycles);
    const double s = ThreadSeconds() - t0;
    if (s < best) best = s;
  }
  const double total = static_cast<double>(cycles) * accesses;
  return {best * 1e9 / total, total / best};
}

void Row(const char* what, TResult r) { std::printf("%-58s %8.2f ns %10.1f M/s\n", what, r.nsPerAccess, r.accessesPerSecond / 1e6); }

}  // namespace

int main(int argc, char** argv) {
  const double mega = argc > 1 ? std::atof(argv[1]) : 20.0;
  if (mega <= 0) {
    std::fprintf(stderr, "usage: bench_port [megaaccesses]\n");
    return 2;
  }
  const uint64_t total = static_cast<uint64_t>(mega * 1e6);
  int failures = 0;
  struct TReport {
    std::string what;
    double value;
    std::string reference;
    double referenceValue;
  };
  std::vector<TReport> reports;

  std::printf("%-58s %11s %12s\n", "path", "per access", "accesses");

  // Virtual boards, each called directly (no installed back end in between).
  for (TBoardKind kind : {TBoardKind::AldraPro, TBoardKind::AldraLite}) {
    TVirtualBoard board(kind);
    for (uint32_t a = 0; a < board.FlashSize(); ++a) board.Flash()[a] = static_cast<uint8_t>(a * 7 + 3);
    const bool lpc = kind == TBoardKind::AldraLite;
    const int per = lpc ? 57 : 23;
    auto out = [&board](uint16_t p, uint8_t v) { board.TVirtualBoard::Out(p, v); };
    auto in = [&board](uint16_t p) { return board.TVirtualBoard::In(p); };
    const TResult direct = Time(total / per, per, [&](uint64_t n) {
      for (uint64_t i = 0; i < n; ++i) {
        const uint32_t a = static_cast<uint32_t>(i & 0xFFFFF);
        const uint8_t v = lpc ? LpcRead(out, in, a) : ProRead(out, in, a);
        if (v != static_cast<uint8_t>(a * 7 + 3)) ++failures;
      }
    });
    InstallPortBackend(&board);
    const TResult installed = Time(total / per, per, [&](uint64_t n) {
      for (uint64_t i = 0; i < n; ++i) {
        const uint32_t a = static_cast<uint32_t>(i & 0xFFFFF);
        const uint8_t v = lpc ? LpcRead(PortOut, PortIn, a) : ProRead(PortOut, PortIn, a);
        if (v != static_cast<uint8_t>(a * 7 + 3)) ++failures;
      }
    });
    InstallPortBackend(nullptr);
    if (board.FramingErrors() != 0) {
      std::fprintf(stderr, "%s: %llu framing errors (%s)\n", BoardKindName(kind),
                   static_cast<unsigned long long>(board.FramingErrors()), board.LastFramingError());
      ++failures;
    }
    const std::string name = std::string(BoardKindName(kind)) + (lpc ? " read cycles (57 accesses)" : " read cycles (23 accesses)");
    Row((name + ", board called directly").c_str(), direct);
    Row((name + ", PortIn/PortOut").c_str(), installed);
    std::printf("%-58s %8.2f\n", "  ratio installed / direct", installed.nsPerAccess / direct.nsPerAccess);
    reports.push_back({"port path: " + std::string(BoardKindName(kind)) + " read cycles through PortIn/PortOut",
                       installed.nsPerAccess, "the virtual board called directly", direct.nsPerAccess});
  }

  // The call itself: a back end that only latches the value.
  {
    TLatchPort latch;
    const TResult direct = Time(total, 1, [&](uint64_t n) {
      uint8_t acc = 0;
      for (uint64_t i = 0; i < n; ++i) {
        if (i & 1)
          acc ^= latch.TLatchPort::In(0x379);
        else
          latch.TLatchPort::Out(0x378, static_cast<uint8_t>(i));
      }
      g_sink = acc;
    });
    InstallPortBackend(&latch);
    const TResult installed = Time(total, 1, [&](uint64_t n) {
      uint8_t acc = 0;
      for (uint64_t i = 0; i < n; ++i) {
        if (i & 1)
          acc ^= PortIn(0x379);
        else
          PortOut(0x378, static_cast<uint8_t>(i));
      }
      g_sink = acc;
    });
    InstallPortBackend(nullptr);
    Row("minimal back end, called directly", direct);
    Row("minimal back end, PortIn/PortOut", installed);
    std::printf("%-58s %8.2f\n", "  ratio installed / direct", installed.nsPerAccess / direct.nsPerAccess);
    std::printf("%-58s %8.2f ns\n", "  added per access by the installed path",
                installed.nsPerAccess - direct.nsPerAccess);
    reports.push_back({"port path: do-nothing back end through PortIn/PortOut", installed.nsPerAccess,
                       "the same back end called directly", direct.nsPerAccess});
  }

  if (failures) {
    std::fprintf(stderr, "FAILED: %d wrong answers\n", failures);
    return 1;
  }
  for (const TReport& r : reports) bench::Report(r.what, r.value, "ns/access", r.reference, r.referenceValue);
  return 0;
}
