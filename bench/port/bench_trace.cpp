// SPDX-License-Identifier: GPL-3.0-or-later
// The trace back end: how many port accesses per second a virtual board takes
// through it (into a plain file, a gzip file, and a FIFO whose reader counts
// lines), against the board called directly; and what one 1 MB write of
// aldrabm-cli leaves as a trace, plain against gzip. Exits non-zero when a
// board answered a wrong byte or a trace came out wrong.
//
//   bench_trace [megaaccesses] [aldrabm-cli]
//
// megaaccesses (default 20) sizes the in-process rows; the second argument
// runs the write rows with another build of the program (to compare with).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/uBenchReport.h"
#include "port/uTracePort.h"
#include "sim/uVirtualBoard.h"

extern char** environ;

using namespace aldrabm;
namespace fs = std::filesystem;

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The Aldra Pro's read cycle, 23 accesses, as its driver makes it.
template <class B>
uint8_t ProRead(B& b, uint32_t a) {
  auto strobe = [&](uint8_t code) {
    b.Out(0x37A, static_cast<uint8_t>(code + 8));
    b.Out(0x37A, code);
    b.Out(0x37A, static_cast<uint8_t>(code + 8));
  };
  b.Out(0x378, static_cast<uint8_t>(a >> 16));
  strobe(5);
  b.Out(0x378, static_cast<uint8_t>(a >> 8));
  strobe(6);
  b.Out(0x378, static_cast<uint8_t>(a));
  strobe(7);
  b.Out(0x378, 1);
  strobe(1);
  b.In(0x379);
  const uint8_t high = b.In(0x379);
  b.Out(0x378, 0);
  const uint8_t low = b.In(0x379);
  strobe(4);
  return static_cast<uint8_t>(((high * 2) & 0xF0) | ((low >> 3) & 0x0F));
}

constexpr int kPerRead = 23;

double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct TRow {
  double accessesPerSecond = 0;
  double portNs = 0;  // processor time of the port's thread per access, waits at safe points left out
  uint64_t bytes = 0;  // what reached the file
  bool ok = true;
};

// Reads cycles/`kPerRead` bytes through `port`, with a safe point every 256
// bytes as the drivers make them; the time runs until the trace is closed
// (everything written).
template <class B>
TRow ReadCycles(B& port, TVirtualBoard& board, uint64_t reads, bool safePoints) {
  TRow row;
  const double t0 = Now();
  double cpu = 0;
  for (uint64_t i = 0; i < reads; i += 256) {
    // The waits of a safe point are the trace thread's pace, not the port path's cost.
    if (safePoints) TraceSafePoint();
    const double c0 = ThreadSeconds();
    for (uint64_t j = i; j < i + 256 && j < reads; ++j) {
      const auto a = static_cast<uint32_t>(j & 0xFFFFF);
      if (ProRead(port, a) != board.Flash()[a & (board.FlashSize() - 1)]) row.ok = false;
    }
    cpu += ThreadSeconds() - c0;
  }
  row.portNs = cpu * 1e9 / static_cast<double>(reads * kPerRead);
  port.Close();
  row.accessesPerSecond = static_cast<double>(reads * kPerRead) / (Now() - t0);
  return row;
}

uint64_t GunzippedSize(const std::string& path, uint64_t* lines) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return 0;
  static char buffer[1 << 16];
  uint64_t total = 0;
  int n;
  while ((n = gzread(f, buffer, sizeof buffer)) > 0) {
    total += static_cast<uint64_t>(n);
    for (int i = 0; i < n; ++i) *lines += buffer[i] == '\n';
  }
  gzclose(f);
  return total;
}

// Runs the program to its end; its output goes nowhere. `fifoLines`, when
// given, reads the trace FIFO at `trace` and counts its lines and bytes.
int RunCli(const std::string& cli, const std::vector<std::string>& args, const std::string& home,
           const std::string* fifo, uint64_t* lines, uint64_t* bytes) {
  std::vector<std::string> all = {cli};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  setenv("ALDRABM_HOME", home.c_str(), 1);
  int reader = -1;
  if (fifo) reader = open(fifo->c_str(), O_RDONLY | O_NONBLOCK);  // before the program opens it for writing
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  if (reader >= 0) {
    fcntl(reader, F_SETFL, 0);
    static char buffer[1 << 16];
    ssize_t n;
    bool opened = false;
    for (;;) {
      n = read(reader, buffer, sizeof buffer);
      if (n > 0) {
        opened = true;
        *bytes += static_cast<uint64_t>(n);
        for (ssize_t i = 0; i < n; ++i) *lines += buffer[i] == '\n';
        continue;
      }
      // No writer yet reads as the end too: wait for the program to open it.
      if (n == 0 && !opened && waitpid(pid, nullptr, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      break;
    }
    close(reader);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  const double mega = argc > 1 ? std::atof(argv[1]) : 20.0;
  const std::string cli = argc > 2 ? argv[2] : ALDRABM_CLI_PATH;
  if (mega <= 0) {
    std::fprintf(stderr, "usage: bench_trace [megaaccesses] [aldrabm-cli]\n");
    return 2;
  }
  int failures = 0;
  const fs::path dir = fs::temp_directory_path() / ("bench_trace." + std::to_string(getpid()));
  fs::create_directories(dir);
  const uint64_t reads = static_cast<uint64_t>(mega * 1e6) / kPerRead;

  TVirtualBoard board(TBoardKind::AldraPro);
  for (uint32_t a = 0; a < board.FlashSize(); ++a) board.Flash()[a] = static_cast<uint8_t>(a * 7 + 3);

  struct TNoTrace {
    TVirtualBoard& b;
    uint8_t In(uint16_t p) { return b.In(p); }
    void Out(uint16_t p, uint8_t v) { b.Out(p, v); }
    void Close() {}
  } bare{board};
  const TRow direct = ReadCycles(bare, board, reads, false);
  failures += !direct.ok;
  std::printf("%-52s %8.1f M accesses/s, port path %.2f ns an access\n", "Aldra Pro read cycles, no trace",
              direct.accessesPerSecond / 1e6, direct.portNs);

  for (const char* name : {"trace.txt", "trace.txt.gz"}) {
    const std::string path = (dir / name).string();
    TRow row;
    try {
      TTracePortBackend trace(board, path);
      row = ReadCycles(trace, board, reads, true);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", name, e.what());
      row.ok = false;
    }
    row.bytes = fs::file_size(path);
    uint64_t lines = 0;
    const uint64_t text = std::string(name).ends_with(".gz") ? GunzippedSize(path, &lines) : row.bytes;
    if (!row.ok || text == 0) ++failures;
    const std::string what = std::string("Aldra Pro read cycles through the trace into ") +
                             (std::string(name).ends_with(".gz") ? "a gzip file" : "a plain file");
    std::printf("%-52s %8.1f M accesses/s, port path %.2f ns an access, %llu bytes on disk (%llu as text)\n",
                what.c_str(), row.accessesPerSecond / 1e6, row.portNs, static_cast<unsigned long long>(row.bytes),
                static_cast<unsigned long long>(text));
    bench::Report("trace: " + what, row.accessesPerSecond / 1e6, "M accesses/s", "no trace",
                  direct.accessesPerSecond / 1e6);
    bench::Report("trace: port path of " + what, row.portNs, "ns/access", "no trace", direct.portNs);
    fs::remove(path);
  }

  // One 1 MB write of aldrabm-cli: its trace plain (counted from a FIFO,
  // nothing of gigabytes on disk) and gzip-compressed.
  const uint32_t size = 1u << 20;
  std::mt19937 rng(7);
  std::vector<uint8_t> image(size);
  for (auto& b : image) b = static_cast<uint8_t>(rng());
  for (size_t run = 0; run < size / 0x1000; run += 3) std::fill_n(image.begin() + run * 0x1000, 0x1000, 0xFF);
  const std::string imagePath = (dir / "image.bin").string();
  if (FILE* f = std::fopen(imagePath.c_str(), "wb")) {
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
  }
  const char* boardName = BoardFlashSize(TBoardKind::AldraPro) == size ? "aldra-pro" : "aldra-lite";
  auto args = [&](const std::string& trace, const std::string& state) {
    return std::vector<std::string>{"--quiet", "--trace", trace, "--port-backend",
                                    std::string("sim:") + boardName + ":" + state, "write", imagePath, "--no-backup"};
  };
  double plainSeconds = 0, gzSeconds = 0;
  uint64_t plainBytes = 0, plainLines = 0, gzBytes = 0, gzLines = 0, gzText = 0;
  {
    const std::string fifo = (dir / "trace.fifo").string();
    mkfifo(fifo.c_str(), 0600);
    const double t0 = Now();
    const int code = RunCli(cli, args(fifo, (dir / "plain.state").string()), dir.string(), &fifo, &plainLines,
                            &plainBytes);
    plainSeconds = Now() - t0;
    if (code != 0) {
      std::fprintf(stderr, "the write with a plain trace ended with exit code %d\n", code);
      ++failures;
    }
  }
  {
    const std::string gz = (dir / "write.trace.gz").string();
    const double t0 = Now();
    const int code = RunCli(cli, args(gz, (dir / "gz.state").string()), dir.string(), nullptr, nullptr, nullptr);
    gzSeconds = Now() - t0;
    if (code != 0) {
      std::fprintf(stderr, "the write with a gzip trace ended with exit code %d (an older build takes no .gz)\n",
                   code);
    } else {
      gzBytes = fs::file_size(gz);
      gzText = GunzippedSize(gz, &gzLines);
      if (gzLines != plainLines) {
        std::fprintf(stderr, "the gzip trace holds %llu lines, the plain one %llu\n",
                     static_cast<unsigned long long>(gzLines), static_cast<unsigned long long>(plainLines));
        ++failures;
      }
    }
  }
  std::printf("\n1 MB write on a virtual %s, aldrabm-cli --trace:\n", boardName);
  std::printf("  plain: %llu bytes, %llu lines, %.1f s\n", static_cast<unsigned long long>(plainBytes),
              static_cast<unsigned long long>(plainLines), plainSeconds);
  std::printf("  gzip:  %llu bytes (%llu as text), %.1f s\n", static_cast<unsigned long long>(gzBytes),
              static_cast<unsigned long long>(gzText), gzSeconds);
  bench::Report("trace of a 1 MB write, plain", static_cast<double>(plainBytes) / 1e6, "MB");
  bench::Report("trace of a 1 MB write, gzip", static_cast<double>(gzBytes) / 1e6, "MB", "plain",
                static_cast<double>(plainBytes) / 1e6);
  bench::Report("1 MB write with a gzip trace", gzSeconds, "s", "with a plain trace into a FIFO", plainSeconds);
  fs::remove_all(dir);
  return failures == 0 ? 0 : 1;
}
