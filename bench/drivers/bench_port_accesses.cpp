// Port accesses per byte on each virtual board, for its whole flash (1 MB, the
// Orvik Pro 2 MB),
// and the time they predict on a real port at 1 microsecond per access. The
// virtual chip keeps real time on the board's clock (a byte program 7 us, a
// sector erase 1 s, a chip erase 16 s or 25 s, as the datasheets give them),
// and that clock advances only with port accesses: a wait for the chip is
// the polls that fill it, so accesses x 1 us is wire time plus chip time.
//
//   bench_port_accesses [--cli-only] [aldra-pro] [orvik-pro] [aldra-lite]
//
// The desktop program's operations (read, erase with its blank check, flash,
// verify) run the drivers in this process; the board counts every access at
// its ports. The command line's writes run the real aldrabm-cli with
// --trace into a pipe, and the trace's lines are counted: one line is one
// access. Each row is compared with the plain sequence (every byte erased and
// programmed, then one verify pass: `write --plain`) on the same board in
// the same run. The smart writes run on both chip revisions: the one without
// unlock bypass and the one with it (back-end option bypass=1). Exits
// non-zero when a write fails, the board does not hold the image afterwards,
// or a board counted a framing error.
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
#include "port/uPortDriver.h"
#include "sim/uVirtualBoard.h"

extern char** environ;

using namespace aldrabm;

namespace {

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
std::vector<uint8_t> TypicalImage(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> bytes = RandomBytes(size, seed);
  for (size_t run = 0; run < size / 0x1000; run += 3)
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
  uint32_t size;  // bytes written or read
  double perByte;
  double plainPerByte;
};

}  // namespace

int main(int argc, char** argv) {
  // Arguments: --cli-only, and the sim names of the boards to run (all when none).
  bool cliOnly = false;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--cli-only")
      cliOnly = true;
    else
      only.push_back(argv[i]);
  }
  const TBoard boards[] = {
      {"Aldra Pro", "aldra-pro", TBoardKind::AldraPro, [] { return std::make_unique<TAldraProFlasher>(); }},
      {"Orvik Pro", "orvik-pro", TBoardKind::OrvikPro, [] { return std::make_unique<TOrvikProFlasher>(); }},
      {"Aldra Lite", "aldra-lite", TBoardKind::AldraLite, [] { return std::make_unique<TAldraLiteFlasher>(); }},
  };
  std::string folderTemplate = (std::filesystem::temp_directory_path() / "aldrabm-accesses-XXXXXX").string();
  const char* folder = mkdtemp(folderTemplate.data());
  if (!folder) return 1;
  const std::string state = std::string(folder) + "/state.bin";
  const std::string randomFile = std::string(folder) + "/random.bin", typicalFile = std::string(folder) + "/typical.bin";
  const std::string oneByteFile = std::string(folder) + "/one-byte.bin";
  // The backups the writes keep go to the benchmark's own folder.
  setenv("ALDRABM_HOME", folder, 1);
  struct TBackupCost {
    const char* board;
    int64_t with, without, singleRead, singleReadWithout;
  };
  std::vector<TBackupCost> backups;

  int failures = 0;
  std::vector<TRow> rows;
  for (const TBoard& b : boards) {
    if (!only.empty() && std::find(only.begin(), only.end(), b.sim) == only.end()) continue;
    const uint32_t size = BoardFlashSize(b.kind);
    const std::vector<uint8_t> random = RandomBytes(size, 1), typical = TypicalImage(size, 3);
    AtomicWriteFile(randomFile, random.data(), random.size());
    AtomicWriteFile(typicalFile, typical.data(), typical.size());
    // The board before each write: an older image.
    const std::vector<uint8_t> start = RandomBytes(size, 2);
    int64_t lastLines = 0;
    auto cli = [&](const std::string& file, bool plain, bool bypass = false,
                   std::initializer_list<const char*> more = {}) {
      std::vector<std::string> args = {"--board", b.sim, "--port-backend",
                                       std::string("sim:") + b.sim + (bypass ? ",bypass=1" : "") + ":" + state,
                                       "write", file};
      if (plain) args.push_back("--plain");
      for (const char* m : more) args.push_back(m);
      const int64_t lines = CliAccesses(folder, args);
      if (lines < 0) ++failures;
      lastLines = lines;
      return static_cast<double>(lines) / size;
    };
    auto holds = [&](const std::vector<uint8_t>& image) {
      std::vector<uint8_t> now = ReadWholeFile(state);
      if (now.size() < size || !std::equal(image.begin(), image.end(), now.begin())) {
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
    AtomicWriteFile(state, start.data(), start.size());
    const double bypassRandom = cli(randomFile, false, true);
    holds(random);
    const double bypassTypical = cli(typicalFile, false, true);
    holds(typical);
    const double bypassAgain = cli(typicalFile, false, true);
    holds(typical);
    // What keeping a backup costs the board: one byte changed in the typical
    // image (one 64 KB sector programmed), from the same board each time,
    // with a backup, without one, and with a backup after a single first read
    // (which then reads the changing sector a second time).
    std::vector<uint8_t> typicalState = start;
    std::copy(typical.begin(), typical.end(), typicalState.begin());
    std::vector<uint8_t> oneByte = typical;
    oneByte[0x10000 + 0x1234] = 0x00;
    AtomicWriteFile(oneByteFile, oneByte.data(), oneByte.size());
    int64_t backupLines[4] = {};
    const std::initializer_list<const char*> backupModes[4] = {
        {}, {"--no-backup"}, {"--single-read"}, {"--single-read", "--no-backup"}};
    double backupRows[4] = {};
    for (int m = 0; m < 4; ++m) {
      AtomicWriteFile(state, typicalState.data(), typicalState.size());
      backupRows[m] = cli(oneByteFile, false, false, backupModes[m]);
      backupLines[m] = lastLines;
      holds(oneByte);
    }
    backups.push_back({b.name, backupLines[0], backupLines[1], backupLines[2], backupLines[3]});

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
        rows.push_back({b.name, operation, size, static_cast<double>(board.Accesses()) / size, plain});
      };
      TMemoryStream stream;
      count("desktop read", [&] { driver->ReadToStream(stream, 0, size); });
      count("desktop erase (with its blank check)", [&] {
        driver->EraseRange(0, size);
        driver->VerifyErased(0, size);
      });
      count("desktop flash", [&] {
        if (!driver->SupportsSectorErase()) driver->EraseRange(0, static_cast<uint32_t>(driver->FlashSize()));
        driver->ProgramBlock(random.data(), random.size(), 0, size);
      });
      count("desktop verify", [&] { driver->VerifyBlock(random.data(), random.size(), 0, size); });
      InstallPortBackend(previous);
    }
    rows.push_back({b.name, "CLI write --plain, random data", size, plain, plain});
    rows.push_back({b.name, "CLI write, random data", size, smartRandom, plain});
    rows.push_back({b.name, "CLI write, typical image (a third 0xFF in 4 KB runs)", size, smartTypical, plain});
    rows.push_back({b.name, "CLI write, the same image again", size, again, plain});
    rows.push_back({b.name, "CLI write, random data, unlock-bypass chip", size, bypassRandom, plain});
    rows.push_back({b.name, "CLI write, typical image, unlock-bypass chip", size, bypassTypical, plain});
    rows.push_back({b.name, "CLI write, the same image again, unlock-bypass chip", size, bypassAgain, plain});
    rows.push_back({b.name, "CLI write, one byte changed (one 64 KB sector), backup kept", size, backupRows[0], plain});
    rows.push_back({b.name, "CLI write --no-backup, one byte changed", size, backupRows[1], plain});
    rows.push_back({b.name, "CLI write --single-read, one byte changed, backup kept", size, backupRows[2], plain});
    rows.push_back({b.name, "CLI write --single-read --no-backup, one byte changed", size, backupRows[3], plain});
  }
  unlink(state.c_str());
  unlink(randomFile.c_str());
  unlink(typicalFile.c_str());
  unlink(oneByteFile.c_str());
  std::filesystem::remove_all(std::string(folder) + "/backups");
  rmdir(folder);

  std::printf("Port accesses per byte, the whole flash (1 MB; the Orvik Pro 2 MB), on the time-true\n"
              "virtual chip: the predicted time counts the wire and the chip's own times\n\n");
  std::printf("| board | operation | accesses per byte | predicted time at 1 us per access | ratio to the plain "
              "sequence |\n");
  std::printf("|---|---|---:|---:|---:|\n");
  for (const TRow& r : rows) {
    const double seconds = r.perByte * r.size * 1e-6;
    std::printf("| %s | %s | %.1f | %d min %02d s | %.2f |\n", r.board.c_str(), r.operation.c_str(), r.perByte,
                static_cast<int>(seconds) / 60, static_cast<int>(seconds) % 60, r.perByte / r.plainPerByte);
    std::printf("ACCESSES\t%s\t%s\t%.1f\t%.0f\t%.2f\n", r.board.c_str(), r.operation.c_str(), r.perByte, seconds,
                r.perByte / r.plainPerByte);
  }
  if (!backups.empty()) {
    std::printf("\nWhat keeping a backup costs the board, in whole-trace port accesses of a write that\n"
                "changes one byte (one 64 KB sector):\n\n");
    std::printf("| board | backup kept | --no-backup | difference | --single-read, backup kept | "
                "--single-read --no-backup | difference |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    for (const TBackupCost& c : backups)
      std::printf("| %s | %lld | %lld | %lld | %lld | %lld | %lld |\n", c.board, static_cast<long long>(c.with),
                  static_cast<long long>(c.without), static_cast<long long>(c.with - c.without),
                  static_cast<long long>(c.singleRead), static_cast<long long>(c.singleReadWithout),
                  static_cast<long long>(c.singleRead - c.singleReadWithout));
  }
  std::fflush(stdout);
  if (failures != 0) return 1;
  for (const TRow& r : rows)
    if (r.operation.rfind("CLI write,", 0) == 0)
      bench::Report(r.board + ": " + r.operation + " (port accesses per byte)", r.perByte, "accesses/byte",
                    "write --plain", r.plainPerByte);
  return 0;
}
