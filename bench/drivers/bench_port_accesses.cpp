// SPDX-License-Identifier: GPL-3.0-or-later
// Port accesses per byte on each virtual board, for its whole flash (1 MB, the
// Orvik Pro 2 MB),
// and the time they predict on a real port at 1 microsecond per access. The
// virtual chip keeps real time on the board's clock (a byte program 7 us, a
// sector erase 1 s, a chip erase 16 s or 25 s, as the datasheets give them),
// and that clock advances only with port accesses: a wait for the chip is
// the polls that fill it, so accesses x 1 us is wire time plus chip time.
//
//   bench_port_accesses [--cli-only | --phases] [aldra-pro] [orvik-pro] [aldra-lite]
//
// --phases runs only the table of where a write's accesses go, phase by phase
// (in this process, about half a minute); --cli-only leaves that table and the
// desktop rows out.
//
// The desktop program's operations (read, erase with its blank check, flash,
// verify) run the drivers in this process; the board counts every access at
// its ports. The command line's writes run the real aldrabm-cli with
// --trace into a pipe, and the trace's lines are counted: one line is one
// access. Each write row is compared with `write --plain` of random data on
// the same board in the same run, and with the floor: the fewest accesses any
// write can make for the same data under the guarantees of the smart write
// (kFloorCosts below). The smart writes run on both chip revisions: the one
// without unlock bypass and the one with it (back-end option bypass=1). Exits
// non-zero when a write fails, the board does not hold the image afterwards,
// or a board counted a framing error.
//
// Besides the Markdown table, every row goes out once more as a line for
// scripts/bench.sh, tab-separated (the first five fields as they always were,
// the later ones added after them; "-" where a row has no floor):
//
//   ACCESSES board data per-byte seconds ratio-to-plain revision floor ratio-to-floor
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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
#include "chip/uFramingProof.h"
#include "chip/uProvenRead.h"
#include "chip/uSmartWrite.h"
#include "jobs/uBackupStore.h"
#include "chip/uOrvikPro.h"
#include "port/uPortDriver.h"
#include "sim/uVirtualBoard.h"

extern char** environ;

using namespace aldrabm;

namespace {

constexpr uint32_t kSectorSize = 0x10000;

// What the write's steps cost, per byte, in port accesses (at 1 us each, in
// microseconds for the erases), as the board's framings give them. The floor
// of a write rests on these and on what the write guarantees: every byte it
// changes is read twice before the first erase or program (the first read the
// whole range, the second only the 64 KB sectors that change, the whole chip
// on a board that erases only the whole chip), every programmed byte costs
// its command cycles, one status poll that sees it done and one read-back,
// every byte an erase leaves at 0xFF is read once after it, and bytes already
// right cost only the first read.
struct TFloorCosts {
  const char* sim;  // the board's back-end name
  bool bypass;      // the chip revision with unlock bypass
  double read;      // R: a read in a run of reads, in the fast framing
  double described; // D: a read in the described framing (a board no read has proven yet)
  double command;   // W: the cycles that program one byte
  double poll;      // P: the status poll that sees the program done
  double readBack;  // B: the read-back of the programmed byte
  bool sectorErase; // false: the chip is erased only as a whole
  double sectorEraseMicros, chipEraseMicros;  // datasheet typical times
};

// Pro framing (Aldra Pro, Orvik Pro). A latch is a data-register write and a
// 3-access strobe (4), or the strobe alone when the data register already
// holds the byte (3); a cycle ends with a 3-access end strobe.
//   fast read: the low address byte latched 4, read strobe 3, the discarded
//     first sample 1, the low-nibble sample 1, the nibble select 1, the
//     high-nibble sample 1, end strobe 3 = 14
//   described read: all three address bytes latched 12, a nibble select
//     before the read strobe, then as above = 23
//   program, standard: unlock (5555, AA), (2AAA, 55), (5555, A0), (address,
//     data); each a data-register write 1, write strobe 3, end strobe 3, and
//     only the address bytes that changed latched, a latch whose byte the data
//     register already holds without its write: 14 + 15 + 13 + 15 = 57 (the
//     low byte 0x55 of 5555 goes out with the strobe alone, after the middle
//     byte 0x55; the low byte 0xAA of 2AAA follows the middle byte 0x2A)
//   program, unlock bypass: (any, A0) with nothing latched 7, (address, data)
//     with the low byte latched 11 = 18
//   poll: one status read of the high nibble: the nibble select 1, read
//     strobe 3, sample 1, end strobe 3 = 8. The select goes out even where
//     the data byte just written selects the high nibble already: without it
//     the read would come 6 us after the program began, before the 7 us
//     program ends, and a second poll would cost 7 more
//   read-back: the read cycle at the address still latched: 14 without its
//     latch = 10
constexpr double kProRead = 4 + 3 + 1 + 1 + 1 + 1 + 3;
constexpr double kProDescribed = 12 + 1 + 3 + 1 + 1 + 1 + 1 + 3;
constexpr double kProCommand = 14 + 15 + 13 + 15;
constexpr double kProBypassCommand = 7 + 11;
constexpr double kProPoll = 1 + 3 + 1 + 3;
constexpr double kProReadBack = kProRead - 4;
// Aldra Lite (LPC cycles clocked on the data register), with each clock
// written as two writes (the fast framing, proven by the first read):
//   read: one memory read cycle 37 (57 with three-write clocks, described)
//   program, standard: four memory write cycles of 35 (the unlock pair, A0,
//     the byte) = 140; unlock bypass: two (A0, the byte) = 70
//   poll: one memory read cycle 37; read-back: one memory read cycle 37
constexpr double kLiteRead = 37, kLiteDescribed = 57, kLiteWriteCycle = 35;
// Datasheet typical erase times, as the virtual chip keeps them: a 64 KB
// sector 1 s; the whole chip 16 s (8 Mbit) or 25 s (16 Mbit).
constexpr double kSectorEraseMicros = 1e6, kChipErase1MbMicros = 16e6, kChipErase2MbMicros = 25e6;

constexpr TFloorCosts kFloorCosts[] = {
    {"aldra-pro", false, kProRead, kProDescribed, kProCommand, kProPoll, kProReadBack, true, kSectorEraseMicros,
     kChipErase1MbMicros},
    {"aldra-pro", true, kProRead, kProDescribed, kProBypassCommand, kProPoll, kProReadBack, true, kSectorEraseMicros,
     kChipErase1MbMicros},
    {"orvik-pro", false, kProRead, kProDescribed, kProCommand, kProPoll, kProReadBack, true, kSectorEraseMicros,
     kChipErase2MbMicros},
    {"orvik-pro", true, kProRead, kProDescribed, kProBypassCommand, kProPoll, kProReadBack, true, kSectorEraseMicros,
     kChipErase2MbMicros},
    {"aldra-lite", false, kLiteRead, kLiteDescribed, 4 * kLiteWriteCycle, kLiteRead, kLiteRead, false,
     kSectorEraseMicros, kChipErase1MbMicros},
    {"aldra-lite", true, kLiteRead, kLiteDescribed, 2 * kLiteWriteCycle, kLiteRead, kLiteRead, false,
     kSectorEraseMicros, kChipErase1MbMicros},
};

const TFloorCosts& FloorCosts(const std::string& sim, bool bypass) {
  for (const TFloorCosts& c : kFloorCosts)
    if (sim == c.sim && bypass == c.bypass) return c;
  std::fprintf(stderr, "no floor costs for %s\n", sim.c_str());
  std::exit(1);
}

// The floor, in accesses per byte, of writing `after` over a board that holds
// `before` (both the whole flash):
//   R + R * f_changing + E / size + f_programmed * (W + P + B) + f_blank * R
// f_changing: bytes in the sectors the second read covers; f_programmed: the
// bytes that differ outside erased sectors and every byte an erased sector
// must hold other than 0xFF; f_blank: the bytes of erased sectors that end as
// 0xFF; E: the erase time in microseconds (= accesses), one chip erase when
// every sector is erased. A board of one value throughout (blank included)
// proves no fast framing: both reads are described ones there.
double FloorPerByte(const TFloorCosts& c, const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  const size_t size = after.size(), sectors = size / kSectorSize;
  std::vector<bool> changing(sectors), erased(sectors);
  for (size_t i = 0; i < size; ++i) {
    if (before[i] != after[i]) changing[i / kSectorSize] = true;
    if ((after[i] & ~before[i]) != 0) erased[i / kSectorSize] = true;
  }
  const size_t erasedCount = static_cast<size_t>(std::count(erased.begin(), erased.end(), true));
  if (!c.sectorErase && erasedCount != 0) {
    std::fill(erased.begin(), erased.end(), true);
    std::fill(changing.begin(), changing.end(), true);
  }
  const size_t erasedSectors = static_cast<size_t>(std::count(erased.begin(), erased.end(), true));
  const size_t changingSectors = static_cast<size_t>(std::count(changing.begin(), changing.end(), true));
  const double eraseMicros = erasedSectors == 0                                    ? 0
                             : erasedSectors == sectors || !c.sectorErase ? c.chipEraseMicros
                                                                          : erasedSectors * c.sectorEraseMicros;
  size_t programmed = 0, blank = 0;
  for (size_t i = 0; i < size; ++i) {
    if (erased[i / kSectorSize])
      ++(after[i] == 0xFF ? blank : programmed);
    else if (before[i] != after[i])
      ++programmed;
  }
  const bool oneValue = std::all_of(before.begin(), before.end(), [&](uint8_t b) { return b == before[0]; });
  const double read = oneValue ? c.described : c.read;
  const double n = static_cast<double>(size);
  return read + read * static_cast<double>(changingSectors * kSectorSize) / n + eraseMicros / n +
         static_cast<double>(programmed) / n * (c.command + c.poll + c.readBack) + static_cast<double>(blank) / n * c.read;
}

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

// The first address from `from` on whose byte has bits at both levels, so
// that it can change by clearing bits only or by setting one.
size_t MixedByteFrom(const std::vector<uint8_t>& image, size_t from) {
  while (image[from] == 0x00 || image[from] == 0xFF) ++from;
  return from;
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
  std::string board, revision, data;
  uint32_t size;     // bytes written or read
  int64_t accesses;  // the whole operation's
  double plainPerByte;
  double floorPerByte;  // NAN where the row has no floor
  bool cli;             // a command-line write (reported to scripts/bench.sh's first table)
  double PerByte() const { return static_cast<double>(accesses) / size; }
};

// Whole seconds at 1 us per access, to the nearest (a half rounds up), from
// the exact count: the table and scripts/bench.sh show this one figure.
int64_t RoundedSeconds(int64_t accesses) { return (accesses + 500000) / 1000000; }

std::string FloorText(double value, const char* format) {
  if (!std::isfinite(value)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// Where a write's accesses go, phase by phase: the smart write as the command
// line runs it (the framing proof, the first read, the second read of the
// sectors it changes, the erase, the programming with the reads of the bytes
// an erase left blank), run in this process on a virtual board whose own
// counter is read at each change of status.
class TPhaseObserver final : public IFlashObserver {
 public:
  explicit TPhaseObserver(const TVirtualBoard& board) : board_(board) {}
  void SetMax(int32_t) override {}
  void SetPosition(int32_t) override {}
  void SetStatus(const std::string& text) override {
    if (text == status_) return;
    marks_.push_back({text, board_.Accesses()});
    status_ = text;
  }
  void StepBy(int32_t) override {}
  void CheckAbort() override {}
  void ResetProgress() override {}
  // The accesses from the first status that starts with `from` to the next
  // status that does not.
  uint64_t Between(const std::string& from, uint64_t end) const {
    uint64_t total = 0;
    for (size_t i = 0; i < marks_.size(); ++i) {
      if (marks_[i].first.rfind(from, 0) != 0) continue;
      const uint64_t next = i + 1 < marks_.size() ? marks_[i + 1].second : end;
      total += next - marks_[i].second;
    }
    return total;
  }

 private:
  const TVirtualBoard& board_;
  std::string status_;
  std::vector<std::pair<std::string, uint64_t>> marks_;
};

struct TPhaseRow {
  std::string board, revision, data;
  double proof, firstRead, secondRead, erase, programming, perProgrammed, total;
  uint32_t programmed, blank;
};

TPhaseRow PhasesOf(const char* name, TBoardKind kind, const std::function<std::unique_ptr<TAldraFlasher>()>& make,
                   bool bypass, const std::vector<uint8_t>& start, const std::vector<uint8_t>& wanted,
                   const char* data) {
  TVirtualBoard board(kind);
  board.SetUnlockBypass(bypass);
  board.Flash() = start;
  IPortBackend* previous = InstallPortBackend(&board);
  auto driver = make();
  TPhaseObserver observer(board);
  driver->SetObserver(&observer);
  const auto size = static_cast<uint32_t>(wanted.size());
  driver->CheckDetected();
  const uint64_t atProof = board.Accesses();
  DecideFraming(*driver, TFramingChoice::Auto, 0, size);
  const uint64_t atRead = board.Accesses();
  std::vector<uint8_t> current;
  TReadProof once;
  once.singlePass = true;
  once.status = "first read";
  ProvenRead(*driver, 0, size, current, once);
  const uint64_t atPlan = board.Accesses();
  uint64_t secondRead = 0;
  TSmartWriteCounts counts = SmartWrite(*driver, wanted.data(), current.data(), 0, size,
                                        [&](const std::vector<TFlashSpan>& changing) {
                                          const uint64_t before = board.Accesses();
                                          ProveRead(*driver, current, 0, changing);
                                          secondRead = board.Accesses() - before;
                                        });
  const uint64_t end = board.Accesses();
  InstallPortBackend(previous);
  const double n = size;
  TPhaseRow row;
  row.board = name;
  row.revision = bypass ? "unlock bypass" : "standard";
  row.data = data;
  row.proof = static_cast<double>(atRead - atProof) / n;
  row.firstRead = static_cast<double>(atPlan - atRead) / n;
  row.secondRead = static_cast<double>(secondRead) / n;
  row.erase = static_cast<double>(observer.Between("Erasing", end)) / n;
  row.programming = static_cast<double>(observer.Between("Programming", end)) / n;
  row.programmed = counts.programmed;
  row.blank = counts.provenBlank;
  row.perProgrammed = counts.programmed ? static_cast<double>(observer.Between("Programming", end)) / counts.programmed
                                        : 0;
  row.total = static_cast<double>(end - atProof) / n;
  return row;
}

int main(int argc, char** argv) {
  // Arguments: --cli-only, and the sim names of the boards to run (all when none).
  bool cliOnly = false, phasesOnly = false;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--cli-only")
      cliOnly = true;
    else if (std::string(argv[i]) == "--phases")
      phasesOnly = true;
    else
      only.push_back(argv[i]);
  }
  std::vector<TPhaseRow> phases;
  const TBoard boards[] = {
      {"Aldra Pro", "aldra-pro", TBoardKind::AldraPro, [] { return std::make_unique<TAldraProFlasher>(); }},
      {"Orvik Pro", "orvik-pro", TBoardKind::OrvikPro, [] { return std::make_unique<TOrvikProFlasher>(); }},
      {"Aldra Lite", "aldra-lite", TBoardKind::AldraLite, [] { return std::make_unique<TAldraLiteFlasher>(); }},
  };
  std::string folderTemplate = (std::filesystem::temp_directory_path() / "aldrabm-accesses-XXXXXX").string();
  const char* folder = mkdtemp(folderTemplate.data());
  if (!folder) return 1;
  const std::string state = std::string(folder) + "/state.bin", imageFile = std::string(folder) + "/image.bin";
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
    // The board before most writes: an older random image.
    const std::vector<uint8_t> older = RandomBytes(size, 2);
    const std::vector<uint8_t> blank(size, 0xFF), oneValue(size, 0x5A);
    // One byte of the typical image changed by clearing bits only (its sector
    // is programmed, never erased), and one changed by setting the bits that
    // are 0 (its sector must be erased), in another sector.
    std::vector<uint8_t> bitsCleared = typical, bitSet = typical;
    bitsCleared[MixedByteFrom(typical, 0x11234)] = 0x00;
    const size_t setAt = MixedByteFrom(typical, 0x25234);
    bitSet[setAt] = static_cast<uint8_t>(~typical[setAt]);

    if (!cliOnly) {
      for (const bool bypass : {false, true}) {
        phases.push_back(PhasesOf(b.name, b.kind, b.make, bypass, older, random, "random data over an older random image"));
        phases.push_back(PhasesOf(b.name, b.kind, b.make, bypass, blank, random, "random data over a blank board"));
      }
    }
    if (phasesOnly) continue;

    // Writes `image` over a board that holds `before`, counts the accesses and
    // checks that the board holds the image afterwards. Returns the count (-1
    // when the write failed).
    auto write = [&](const std::vector<uint8_t>& before, const std::vector<uint8_t>& image, bool bypass,
                     const std::vector<std::string>& more) -> int64_t {
      AtomicWriteFile(state, before.data(), before.size());
      AtomicWriteFile(imageFile, image.data(), image.size());
      std::vector<std::string> args = {"--board", b.sim, "--port-backend",
                                       std::string("sim:") + b.sim + (bypass ? ",bypass=1" : "") + ":" + state,
                                       "write", imageFile};
      args.insert(args.end(), more.begin(), more.end());
      const int64_t lines = CliAccesses(folder, args);
      if (lines < 0) ++failures;
      std::vector<uint8_t> now = ReadWholeFile(state);
      if (now.size() < size || !std::equal(image.begin(), image.end(), now.begin())) {
        std::fprintf(stderr, "%s: the board does not hold the image\n", b.name);
        ++failures;
      }
      return lines;
    };
    auto row = [&](const std::string& data, const std::vector<uint8_t>& before, const std::vector<uint8_t>& image,
                   bool bypass, const std::vector<std::string>& more = {}) -> int64_t {
      const int64_t lines = write(before, image, bypass, more);
      rows.push_back({b.name, bypass ? "unlock bypass" : "standard", data, size, lines, NAN,
                      FloorPerByte(FloorCosts(b.sim, bypass), before, image), true});
      return lines;
    };

    const size_t first = rows.size();
    row("--plain, random data over an older random image", older, random, false, {"--plain"});
    const double plain = rows.back().PerByte();
    int64_t oneByteWithBackup = 0;
    for (const bool bypass : {false, true}) {
      row("random data over an older random image", older, random, bypass);
      row("typical image (a third 0xFF in 4 KB runs) over the random image", random, typical, bypass);
      row("the same image again", typical, typical, bypass);
      const int64_t oneByte = row("one byte changed, bits only cleared (no erase)", typical, bitsCleared, bypass);
      if (!bypass) oneByteWithBackup = oneByte;
      // The Aldra Lite erases only its whole chip: no write there erases one sector.
      if (FloorCosts(b.sim, bypass).sectorErase)
        row("one byte changed, its 64 KB sector erased (a bit set that is 0)", typical, bitSet, bypass);
      row("random data over a blank board (all 0xFF)", blank, random, bypass);
      // One value throughout reads as a stuck line: the write takes it with --force.
      row("random data over one value throughout (all 0x5A)", oneValue, random, bypass, {"--force"});
    }
    // What keeping a backup costs the board: the bits-only one-byte write
    // again from the same board, without a backup, and with a single first
    // read (the changing sector is then read a second time) with and without.
    const int64_t noBackup = row("one byte changed, bits only cleared, --no-backup", typical, bitsCleared, false,
                                 {"--no-backup"});
    const int64_t single = row("one byte changed, bits only cleared, --single-read", typical, bitsCleared, false,
                               {"--single-read"});
    const int64_t singleNoBackup = row("one byte changed, bits only cleared, --single-read --no-backup", typical,
                                       bitsCleared, false, {"--single-read", "--no-backup"});
    backups.push_back({b.name, oneByteWithBackup, noBackup, single, singleNoBackup});
    for (size_t i = first; i < rows.size(); ++i) rows[i].plainPerByte = plain;

    if (!cliOnly) {
      // The desktop program's operations, in this process.
      TVirtualBoard board(b.kind);
      board.Flash() = older;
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
        rows.push_back({b.name, "standard", operation, size, static_cast<int64_t>(board.Accesses()), plain, NAN,
                        false});
      };
      TMemoryStream stream;
      count("desktop read", [&] { driver->ReadToStream(stream, 0, size); });
      count("desktop erase (with its blank check)", [&] {
        driver->EraseRange(0, size);
        driver->VerifyErased(0, size);
      });
      count("desktop flash of random data", [&] {
        if (!driver->SupportsSectorErase()) driver->EraseRange(0, static_cast<uint32_t>(driver->FlashSize()));
        driver->ProgramBlock(random.data(), random.size(), 0, size);
      });
      count("desktop verify", [&] { driver->VerifyBlock(random.data(), random.size(), 0, size); });
      InstallPortBackend(previous);
    }
  }
  unlink(state.c_str());
  unlink(imageFile.c_str());
  std::filesystem::remove_all(std::string(folder) + "/backups");
  rmdir(folder);

  if (!rows.empty()) {
    std::printf("Port accesses per byte, the whole flash (1 MB; the Orvik Pro 2 MB), on the time-true\n"
                "virtual chip: the predicted time counts the wire and the chip's own times. The floor is\n"
                "the fewest accesses per byte any write of the same data can make under the smart write's\n"
                "guarantees (bench/drivers/README.md)\n\n");
    std::printf("| board | chip revision | data | accesses per byte | predicted time at 1 us per access | "
                "ratio to --plain | floor (accesses per byte) | ratio to the floor |\n");
    std::printf("|---|---|---|---:|---:|---:|---:|---:|\n");
    for (const TRow& r : rows) {
      const int64_t seconds = RoundedSeconds(r.accesses);
      const std::string floor = FloorText(r.floorPerByte, "%.1f"),
                        toFloor = FloorText(r.PerByte() / r.floorPerByte, "%.2f");
      std::printf("| %s | %s | %s | %.1f | %lld min %02lld s | %.2f | %s | %s |\n", r.board.c_str(), r.revision.c_str(),
                  r.data.c_str(), r.PerByte(), static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60),
                  r.PerByte() / r.plainPerByte, floor.c_str(), toFloor.c_str());
      std::printf("ACCESSES\t%s\t%s\t%.1f\t%lld\t%.2f\t%s\t%s\t%s\n", r.board.c_str(), r.data.c_str(), r.PerByte(),
                  static_cast<long long>(seconds), r.PerByte() / r.plainPerByte, r.revision.c_str(), floor.c_str(),
                  toFloor.c_str());
    }
  }
  if (!phases.empty()) {
    std::printf("\nWhere a smart write's accesses go, per byte of the range, from the board's own counter at\n"
                "each change of status (the programming phase holds the reads of the bytes an erase left\n"
                "blank, and on a blank board the proof of the fast framing on the bytes written first):\n\n");
    std::printf("| board | chip revision | data | framing proof | first read | second read | erase | programming | "
                "per programmed byte | total |\n");
    std::printf("|---|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const TPhaseRow& p : phases)
      std::printf("| %s | %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f |\n", p.board.c_str(),
                  p.revision.c_str(), p.data.c_str(), p.proof, p.firstRead, p.secondRead, p.erase, p.programming,
                  p.perProgrammed, p.total);
  }
  if (!backups.empty()) {
    std::printf("\nWhat keeping a backup costs the board, in whole-trace port accesses of a write that\n"
                "changes one byte by clearing bits only (its 64 KB sector programmed, not erased):\n\n");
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
    if (r.cli && r.data.rfind("--plain", 0) != 0)
      bench::Report(r.board + ", " + r.revision + ": CLI write, " + r.data + " (port accesses per byte)", r.PerByte(),
                    "accesses/byte", "write --plain", r.plainPerByte);
  return 0;
}
