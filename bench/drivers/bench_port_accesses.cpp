// Port accesses per byte on each virtual board, for 1 MB at flash address 0:
// on a real parallel port every access costs about 1 microsecond, so a
// board's flashing time is its count of port accesses.
//
//   bench_port_accesses [--cli-only]
//
// The desktop program's operations (read, erase with its blank check, flash,
// verify) run the drivers in this process; the board counts every access at
// its ports. The command line's writes run the real aldrabm-cli with
// --trace into a pipe, and the trace's lines are counted: one line is one
// access. Each row is compared with the plain sequence (every byte erased and
// programmed, then one verify pass: `write --plain`) on the same board in
// the same run. Exits non-zero when a write fails, the board does not hold
// the image afterwards, or a board counted a framing error.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/uAtomicFile.h"
#include "bench/uBenchReport.h"
#include "chip/uAldraLite.h"
#include "chip/uAldraPro.h"
#include "chip/uFlasher.h"
#include "chip/uOrvikPro.h"
#include "chip/uPortDriver.h"
#include "sim/uVirtualBoard.h"

extern char** environ;

using namespace aldrabm;

namespace {

constexpr uint32_t kSize = 0x100000;

struct TBoard {
  const char* name;
  const char* sim;
  TBoardKind kind;
  std::function<std::unique_ptr<TAldraFlasher>()> make;
};

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// A typical image: a third of it 0xFF, in runs of 4 KB.
std::vector<uint8_t> TypicalImage(uint32_t seed) {
  std::vector<uint8_t> bytes = RandomBytes(kSize, seed);
  for (size_t run = 0; run < kSize / 0x1000; run += 3)
    std::fill_n(bytes.begin() + static_cast<long>(run * 0x1000), 0x1000, 0xFF);
  return bytes;
}

// Runs aldrabm-cli with --trace into a pipe and counts the trace's lines.
// Returns -1 when the program failed.
int64_t CliAccesses(const std::string& folder, const std::vector<std::string>& args) {
  const std::string fifo = folder + "/trace.fifo";
  unlink(fifo.c_str());
  if (mkfifo(fifo.c_str(), 0600) != 0) return -1;
  std::vector<std::string> all = {ALDRABM_CLI_PATH, "--quiet", "--trace", fifo};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The program's result lines would mix with the table: they go nowhere.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int64_t lines = 0;
  const int fd = open(fifo.c_str(), O_RDONLY);
  if (fd >= 0) {
    static char buffer[1 << 16];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
      lines += std::count(buffer, buffer + n, '\n');
    close(fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  unlink(fifo.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "aldrabm-cli failed (exit %d)\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return -1;
  }
  return lines;
}

struct TRow {
  std::string board, operation;
  double perByte;
  double plainPerByte;
};

}  // namespace

int main(int argc, char** argv) {
  const bool cliOnly = argc > 1 && std::string(argv[1]) == "--cli-only";
  const TBoard boards[] = {
      {"Aldra Pro", "aldra-pro", TBoardKind::AldraPro, [] { return std::make_unique<TAldraProFlasher>(); }},
      {"Orvik Pro", "orvik-pro", TBoardKind::OrvikPro, [] { return std::make_unique<TOrvikProFlasher>(); }},
      {"Aldra Lite", "aldra-lite", TBoardKind::AldraLite, [] { return std::make_unique<TAldraLiteFlasher>(); }},
  };
  const std::vector<uint8_t> random = RandomBytes(kSize, 1), old = RandomBytes(kSize, 2), typical = TypicalImage(3);
  std::string folderTemplate = (std::filesystem::temp_directory_path() / "aldrabm-accesses-XXXXXX").string();
  const char* folder = mkdtemp(folderTemplate.data());
  if (!folder) return 1;
  const std::string state = std::string(folder) + "/state.bin";
  const std::string randomFile = std::string(folder) + "/random.bin", typicalFile = std::string(folder) + "/typical.bin";
  AtomicWriteFile(randomFile, random.data(), random.size());
  AtomicWriteFile(typicalFile, typical.data(), typical.size());
  // The typical image with one byte in its second sector cleared to 0: a
  // program, no erase.
  std::vector<uint8_t> typicalOneByte = typical;
  typicalOneByte[0x10000 + 0x1234] = 0x00;
  const std::string oneByteFile = std::string(folder) + "/one-byte.bin";
  AtomicWriteFile(oneByteFile, typicalOneByte.data(), typicalOneByte.size());
  // The backups the writes keep go to the benchmark's folder.
  setenv("ALDRABM_HOME", folder, 1);
  struct TSecondRead {
    std::string board;
    int64_t with, without, sameAgain;
  };
  std::vector<TSecondRead> secondReads;

  int failures = 0;
  std::vector<TRow> rows;
  for (const TBoard& b : boards) {
    const uint32_t flashSize = BoardFlashSize(b.kind);
    // The board before each write: an older image at 0, erased above 1 MB.
    std::vector<uint8_t> start(flashSize, 0xFF);
    std::copy(old.begin(), old.end(), start.begin());
    int64_t lastLines = 0;
    auto cli = [&](const std::string& file, bool plain, bool noBackup = false) {
      std::vector<std::string> args = {"--board", b.sim, "--port-backend", std::string("sim:") + b.sim + ":" + state,
                                       "write", file};
      if (flashSize != kSize) args.insert(args.end(), {"--bank", "1"});
      if (plain) args.push_back("--plain");
      if (noBackup) args.push_back("--no-backup");
      const int64_t lines = CliAccesses(folder, args);
      if (lines < 0) ++failures;
      lastLines = lines;
      return static_cast<double>(lines) / kSize;
    };
    auto holds = [&](const std::vector<uint8_t>& image) {
      std::vector<uint8_t> now = ReadWholeFile(state);
      if (now.size() < kSize || !std::equal(image.begin(), image.end(), now.begin())) {
        std::fprintf(stderr, "%s: the board does not hold the image\n", b.name);
        ++failures;
      }
    };

    AtomicWriteFile(state, start.data(), start.size());
    const double plain = cli(randomFile, true);
    holds(random);
    AtomicWriteFile(state, start.data(), start.size());
    const double smartRandom = cli(randomFile, false);
    holds(random);
    const double smartTypical = cli(typicalFile, false);
    holds(typical);
    const double again = cli(typicalFile, false);
    holds(typical);
    const int64_t againLines = lastLines;
    // What keeping a backup costs: the second read of the sectors a write
    // changes. The same writes with and without it, from the same board.
    AtomicWriteFile(state, start.data(), start.size());
    const double randomNoBackup = cli(randomFile, false, true);
    holds(random);
    std::vector<uint8_t> typicalState = start;
    std::copy(typical.begin(), typical.end(), typicalState.begin());
    AtomicWriteFile(state, typicalState.data(), typicalState.size());
    const double oneByte = cli(oneByteFile, false);
    const int64_t oneByteLines = lastLines;
    holds(typicalOneByte);
    AtomicWriteFile(state, typicalState.data(), typicalState.size());
    const double oneByteNoBackup = cli(oneByteFile, false, true);
    const int64_t oneByteNoBackupLines = lastLines;
    holds(typicalOneByte);
    secondReads.push_back({b.name, oneByteLines, oneByteNoBackupLines, againLines});

    if (!cliOnly) {
      // The desktop program's operations, in this process.
      TVirtualBoard board(b.kind);
      board.Flash() = start;
      IPortBackend* previous = InstallPortBackend(&board);
      auto driver = b.make();
      auto count = [&](const std::string& operation, const std::function<void()>& run) {
        board.ResetCounters();
        try {
          run();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "%s, %s: %s\n", b.name, operation.c_str(), e.what());
          ++failures;
        }
        if (board.FramingErrors() != 0) {
          std::fprintf(stderr, "%s, %s: %llu framing errors (%s)\n", b.name, operation.c_str(),
                       static_cast<unsigned long long>(board.FramingErrors()), board.LastFramingError());
          ++failures;
        }
        rows.push_back({b.name, operation, static_cast<double>(board.Accesses()) / kSize, plain});
      };
      TMemoryStream stream;
      count("desktop read", [&] { driver->ReadToStream(stream, 0, kSize); });
      count("desktop erase (with its blank check)", [&] {
        driver->EraseRange(0, kSize);
        driver->VerifyErased(0, kSize);
      });
      count("desktop flash", [&] {
        if (!driver->SupportsSectorErase()) driver->EraseRange(0, static_cast<uint32_t>(driver->FlashSize()));
        driver->ProgramBlock(random.data(), random.size(), 0, kSize);
      });
      count("desktop verify", [&] { driver->VerifyBlock(random.data(), random.size(), 0, kSize); });
      InstallPortBackend(previous);
    }
    rows.push_back({b.name, "CLI write --plain, random data", plain, plain});
    rows.push_back({b.name, "CLI write, random data", smartRandom, plain});
    rows.push_back({b.name, "CLI write, typical image (a third 0xFF in 4 KB runs)", smartTypical, plain});
    rows.push_back({b.name, "CLI write, the same image again", again, plain});
    rows.push_back({b.name, "CLI write --no-backup, random data", randomNoBackup, plain});
    rows.push_back({b.name, "CLI write, one byte changed (one 64 KB sector)", oneByte, plain});
    rows.push_back({b.name, "CLI write --no-backup, one byte changed (one 64 KB sector)", oneByteNoBackup, plain});
  }
  std::error_code removeError;
  std::filesystem::remove_all(folder, removeError);

  std::printf("Port accesses per byte, 1 MB at flash address 0 (the Orvik Pro: bank 1 of its 2 MB)\n\n");
  std::printf("| board | operation | accesses per byte | wire time at 1 us per access | ratio to the plain sequence |\n");
  std::printf("|---|---|---:|---:|---:|\n");
  for (const TRow& r : rows) {
    const double seconds = r.perByte * kSize * 1e-6;
    std::printf("| %s | %s | %.1f | %d min %02d s | %.2f |\n", r.board.c_str(), r.operation.c_str(), r.perByte,
                static_cast<int>(seconds) / 60, static_cast<int>(seconds) % 60, r.perByte / r.plainPerByte);
    std::printf("ACCESSES\t%s\t%s\t%.1f\t%.0f\t%.2f\n", r.board.c_str(), r.operation.c_str(), r.perByte, seconds,
                r.perByte / r.plainPerByte);
  }
  std::printf("\nThe backup's second read, in port accesses: a one-byte change (one 64 KB sector) with and without\n"
              "--no-backup, against a write of an image the board already holds (one read of 1 MB)\n\n");
  std::printf("| board | with backup | --no-backup | difference | per byte of the sector | same image again, per byte |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  for (const TSecondRead& r : secondReads)
    std::printf("| %s | %lld | %lld | %lld | %.2f | %.2f |\n", r.board.c_str(), static_cast<long long>(r.with),
                static_cast<long long>(r.without), static_cast<long long>(r.with - r.without),
                static_cast<double>(r.with - r.without) / 0x10000, static_cast<double>(r.sameAgain) / kSize);
  std::fflush(stdout);
  if (failures != 0) return 1;
  for (const TRow& r : rows)
    if (r.operation.rfind("CLI write,", 0) == 0)
      bench::Report(r.board + ": " + r.operation + " (port accesses per byte)", r.perByte, "accesses/byte",
                    "write --plain", r.plainPerByte);
  return 0;
}
