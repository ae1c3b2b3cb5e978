// SPDX-License-Identifier: GPL-3.0-or-later
// The fault matrix of aldrabm-cli: every fault the virtual boards can show, on
// every board it applies to, times read, erase, flash (write) and verify. Each
// row runs the real program on a board whose flash persists in a state file,
// then checks three things: no success is claimed while the chip differs from
// what was asked, the exit code and message name the cause, and every file in
// the folder is either as it was or whole and new.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <set>

#include "tests/cli/cli_test_util.h"
#include "tests/support/board_file.h"
#include "tests/support/text.h"

using namespace clitest;

namespace {

using aldrabm::test::Contains;

std::string Hex6(size_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%06zX", value);
  return buf;
}

std::string Hex2(unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", value);
  return buf;
}

enum class TOp { Read, Erase, Flash, Verify, Detect, Diff };

const char* OpName(TOp op) {
  switch (op) {
    case TOp::Read: return "Read";
    case TOp::Erase: return "Erase";
    case TOp::Flash: return "Flash";
    case TOp::Verify: return "Verify";
    case TOp::Detect: return "Detect";
    case TOp::Diff: return "Diff";
  }
  return "";
}
// A verify and a diff compare the same range with the same file.
bool Compares(TOp op) { return op == TOp::Verify || op == TOp::Diff; }

struct TBoard {
  const char* sim;   // as in sim:NAME and --board NAME
  const char* name;  // readable, for the row name
  size_t flashSize;
  bool sectorErase;
};

const TBoard kOrvik{"orvik-pro", "OrvikPro", 2 * kMB, true};
const TBoard kPro{"aldra-pro", "AldraPro", kMB, true};
const TBoard kLite{"aldra-lite", "AldraLite", kMB, false};

// Where each operation works. A read takes the whole flash. Otherwise boards
// with sector erase take a 256 KB bank at
// bank 2 (0x40000): a bank operation costs a quarter of the chip and still
// runs every step of the whole-chip one. The Aldra Lite erases only the whole
// chip, so its erase and its write cover the whole 1 MB (a write of the whole
// flash, which needs no read-back splice); its verify takes the 512 KB bank 1.
struct TRange {
  size_t address;
  size_t size;
  int bank;  // 0: the whole flash, no --bank
};

TRange RangeOf(const TBoard& b, TOp op) {
  if (op == TOp::Read || op == TOp::Detect) return {0, b.flashSize, 0};  // read takes the whole flash only
  if (b.sectorErase) return {kBank, kBank, 2};
  if (Compares(op)) return {0, 2 * kBank, 1};
  return {0, b.flashSize, 0};
}

enum class TFaultKind { NoBoard, WrongId, BadCable, StuckBusy, Protect, WeakByte, Dq5, Unplug, Flaky, StuckData,
                        Misframing };

struct TRow {
  const char* fault;     // readable, for the row name
  TFaultKind kind;
  const TBoard* board;
  TOp op;
  std::string spec;      // the fault= items after the board name
  bool fixedBoard;       // --board NAME; otherwise automatic detection
  int code;              // expected exit code
  std::string message;   // expected on stderr
  std::string message2;  // also expected on stderr (may be empty)
  std::string started;   // on stderr before the fault struck: the operation was under way
  const char* interruptOn = nullptr;  // Ctrl+C once stderr shows this
  bool oldOutput = false;             // read: an older output file is there before
  // The fault may also end the row as a failure the program names (a flaky
  // line that flips the chip's failure flag or the Lite's sync nibble): then
  // any failure code but a stop, and nothing claimed.
  bool mayFail = false;
  std::vector<std::string> extra = {};  // options after the command
};

void PrintTo(const TRow& r, std::ostream* os) { *os << r.fault << "_" << r.board->name << "_" << OpName(r.op); }

// The messages the drivers show, as the program prints them.
std::string NotDetected(const TBoard& b) {
  if (&b == &kOrvik) return "Orvik not detected.";
  if (&b == &kPro) return "Aldra Pro not detected.";
  return "Aldra Lite not detected.";
}
const std::string kBadCable = "This is usually caused by a bad parallel cable.";
std::string Sync(int nibble) { return "Error: SYNC=0x" + Hex2(static_cast<unsigned>(nibble)); }

// Protected sectors and weak bytes lie inside the range each operation works
// on: sector 5 (0x50000, in bank 2) on the boards with sector erase, sector 1
// (0x10000) on the Aldra Lite, early in the chip so a failing write ends soon.
constexpr size_t kProSector = 5, kLiteSector = 1;
constexpr size_t kProWeak = 0x40123, kLiteWeak = 0x00123;
size_t ProtectedSector(const TBoard& b) { return b.sectorErase ? kProSector : kLiteSector; }
size_t WeakAddress(const TBoard& b) { return b.sectorErase ? kProWeak : kLiteWeak; }
constexpr uint8_t kWeakWanted = 0x5A;  // what the file holds there; the weak cell takes 0x00

// The table. Which rows exist, and why the others do not:
// - no board, wrong device code and bad cable are found when the board is
//   first asked for its code, before anything reaches the chip; they apply to
//   every board and every operation. They run with the board fixed (--board),
//   so each board's own driver reports it; no board also runs under automatic
//   detection, where no driver answers at all. Wrong device code is left out
//   of automatic detection: there the board simply counts as the board whose
//   code it answers with.
// - bad cable: a wrong sync nibble exists only in the Aldra Lite's LPC cycles;
//   a stuck status line applies to every board. The Pro framing reads data
//   nibbles only, so on the two Pro boards a stuck line shows as a device code
//   that does not match ("not detected", exit 2); on the Lite, line 3 stuck
//   high is also the sync nibble's bit 0 (exit 5).
// - no board on the Aldra Lite: floating lines read 1111 in the sync clock, so
//   the Lite reports a missing board as a bad cable (exit 5), as its driver is
//   described to.
// - stuck busy, protected sector and weak byte act only when the chip programs
//   or erases: a read or a verify never waits on the chip and never changes
//   it, so those rows are left out. A weak byte needs a program, so its erase
//   row is left out too. A stuck chip never finishes: the user's Ctrl+C, sent
//   once "Erasing..." shows, ends those rows (exit 4).
// - the chip's failure flag (DQ5) rises only on a program, so it has a flash
//   row only; the message names the address, exit code 1.
// - unplugged after N accesses applies to every board and operation. N is
//   chosen so that the board goes away in the middle of the work (the
//   `started` text proves the work had begun); the Pro boards then read
//   floating lines as 0xFF data and must not pass that off as the chip's
//   contents; the Lite sees a sync nibble of 1111 (exit 5).
// - every flash row runs again on the chip revision with unlock bypass
//   (bypass=1), whose write programs in the mode once its first byte took.
std::vector<TRow> Rows() {
  std::vector<TRow> rows;
  const TBoard* boards[] = {&kOrvik, &kPro, &kLite};
  const TOp ops[] = {TOp::Read, TOp::Erase, TOp::Flash, TOp::Verify};
  for (TOp op : ops) {
    for (const TBoard* b : boards) {
      const bool lite = b == &kLite;
      // No board: nothing answers.
      TRow noBoard{"NoBoard", TFaultKind::NoBoard, b, op, "fault=no-board", true,
                   lite ? 5 : 2, lite ? Sync(0xF) : NotDetected(*b), lite ? kBadCable : "", ""};
      noBoard.oldOutput = b == &kPro;
      rows.push_back(noBoard);
      // Wrong device code: the other boards' code.
      rows.push_back({"WrongId", TFaultKind::WrongId, b, op, "fault=wrong-id", true, 2, NotDetected(*b), "", ""});
      // Bad cable.
      if (lite) {
        TRow sync{"BadSync", TFaultKind::BadCable, b, op, "fault=bad-sync/5", true, 5, Sync(5), kBadCable, ""};
        sync.oldOutput = true;
        rows.push_back(sync);
        rows.push_back({"StuckLine", TFaultKind::BadCable, b, op, "fault=stuck-line/3/1", true, 5, Sync(1), kBadCable,
                        ""});
      } else {
        rows.push_back({"StuckLine", TFaultKind::BadCable, b, op, "fault=stuck-line/6/1", true, 2, NotDetected(*b),
                        "", ""});
      }
    }
    // Automatic detection with nothing on the port: the board named does not matter.
    rows.push_back({"NoBoardAuto", TFaultKind::NoBoard, &kPro, op, "fault=no-board", false, 2, "no board detected",
                    "", ""});
  }

  // A flaky cable and a data line stuck at either level, on every board,
  // for every operation and for detection:
  // - flaky: a status line flips now and then. Every read whose bytes are
  //   kept is read twice, disagreeing bytes until three reads agree, and a
  //   byte that differs from what was expected is read again before it
  //   counts: every row succeeds with the right bytes.
  // - line 4 (data bits 1 and 5) stuck at 0: the Orvik Pro's device code has
  //   bit 5 set, so it is not detected; the Aldra device codes have both bits
  //   at 0, so detection cannot see it. A read or a write's first read then
  //   fails the line check (exit 5, the bit named) before anything is
  //   written; a verify, a diff or an erase's blank check finds bytes that
  //   differ only in those bits, which read at 0 throughout where the file
  //   (or the blank flash) has them at 1: the same bad cable (exit 5).
  // - line 4 stuck at 1: the Pro boards' device codes no longer match
  //   (exit 2); on the Aldra Lite it is bit 1 of the sync nibble (exit 5).
  for (TOp op : {TOp::Read, TOp::Erase, TOp::Flash, TOp::Verify, TOp::Detect, TOp::Diff}) {
    for (const TBoard* b : boards) {
      const bool lite = b == &kLite;
      TRow flaky{"Flaky", TFaultKind::Flaky, b, op, "fault=flaky/100", false, 0, "", "", ""};
      flaky.mayFail = true;
      rows.push_back(flaky);
      if (op == TOp::Flash) {
        // The write's own status polls and read-backs over a cable that
        // flips a line once in a million reads, and once in a hundred
        // thousand: a flipped bit 7 or 6 that ends a poll early, or a
        // read-back read wrong, must neither fail a byte that took nor pass
        // one that did not.
        for (const char* ppm : {"1", "10"}) {
          TRow rare = flaky;
          rare.fault = ppm[1] ? "Flaky10" : "Flaky1";
          rare.spec = std::string("fault=flaky/") + ppm;
          rows.push_back(rare);
        }
      }
      TRow low{"StuckLow", TFaultKind::StuckData, b, op, "fault=stuck-line/4/0", true, 0, "", "", ""};
      if (b == &kOrvik) {
        low.code = 2;
        low.message = op == TOp::Detect ? "no board detected" : NotDetected(*b);
      } else if (op != TOp::Detect) {
        low.code = 5;
        low.message = "Data bit 1 read only as 0";
        low.message2 = kBadCable;
      } else {
        low.message = "detected, device code 0x01D5";
      }
      rows.push_back(low);
      TRow high{"StuckHigh", TFaultKind::BadCable, b, op, "fault=stuck-line/4/1", true, lite ? 5 : 2,
                lite ? Sync(2) : NotDetected(*b), lite ? kBadCable : "", ""};
      if (op == TOp::Detect) {
        // Detection reads the Lite quietly: a wrong sync nibble there is a
        // board that did not answer.
        high.code = 2;
        high.message = "no board detected";
        high.message2 = "";
      }
      rows.push_back(high);
    }
  }

  // A board that does not follow the fast framing (a Pro board whose latch
  // strobes shift the address in from below, an Aldra Lite that takes a clock
  // written as two writes a clock late): every read whose bytes are kept or
  // compared proves the framing first, so a read holds the chip, a verify of
  // the file the board holds passes and a write ends holding the file; the
  // described framing, forced, needs no proof.
  for (const TBoard* b : boards) {
    const std::string misframing = b == &kLite ? "fault=three-write-clock" : "fault=no-fast-latch";
    for (TOp op : {TOp::Read, TOp::Verify, TOp::Diff, TOp::Flash})
      rows.push_back({"Misframing", TFaultKind::Misframing, b, op, misframing, false, 0, "", "", ""});
    TRow described{"MisframingDescribed", TFaultKind::Misframing, b, TOp::Read, misframing, false, 0, "", "", ""};
    described.extra = {"--framing", "described"};
    rows.push_back(described);
  }

  for (const TBoard* b : boards) {
    const bool lite = b == &kLite;
    // Stuck busy: the wait gives up at twice the datasheet maximum on the
    // port clock, which runs a second per access here, so it ends at once.
    for (TOp op : {TOp::Erase, TOp::Flash}) {
      TRow stuck{"StuckBusy", TFaultKind::StuckBusy, b, op, "fault=stuck-busy,us=1000000", false, 5,
                 std::string("The chip stayed busy with a ") + (lite ? "chip" : "sector") +
                     " erase at flash address",
                 "partly erased or programmed", "Erasing..."};
      rows.push_back(stuck);
    }
    // Protected sector: the expected address is worked out from the contents.
    const std::string protect = "fault=protect/" + std::to_string(1u << ProtectedSector(*b));
    rows.push_back({"Protect", TFaultKind::Protect, b, TOp::Erase, protect, false, 3, "Error at flash address",
                    "Expecting [FF]", "Erasing..."});
    rows.push_back({"Protect", TFaultKind::Protect, b, TOp::Flash, protect, false, 3, "Error at flash address", "",
                    "Erasing..."});
    // Weak byte.
    rows.push_back({"WeakByte", TFaultKind::WeakByte, b, TOp::Flash,
                    "fault=weak-byte/" + std::to_string(WeakAddress(*b)) + "/0", false, 3,
                    "Error at flash address " + Hex6(WeakAddress(*b)), "Read [00], Expecting [" + Hex2(kWeakWanted) + "]",
                    "Programming"});
    // The chip's own failure flag: the program at the weak byte's address
    // fails (DQ5), the driver resets the chip and names the address.
    rows.push_back({"Dq5", TFaultKind::Dq5, b, TOp::Flash, "fault=dq5/" + std::to_string(WeakAddress(*b)), false, 6,
                    "The chip reported a failed program or erase at flash address " + Hex6(WeakAddress(*b)), "",
                    "Programming"});
    // Unplugged in the middle. Numbers of port accesses (1 us each on the
    // board's clock): a Pro read cycle takes 23 (15 for the next byte of a
    // run), a programmed byte about 116, a sector erase about a million (its
    // 1 s polled), and detection with the board checks well under 2,000; an
    // LPC read cycle takes 57 (37 in a run), a programmed byte about 450 and
    // the chip erase 16 million. A write first reads its range twice (the
    // Lite: the whole chip) and erases, so the flash rows strike once
    // programming is under way; an erase first keeps what it clears, read
    // twice (bank 2 on the Pro boards, about 8 million accesses; the whole
    // chip on the Lite, about 78 million), so the erase rows strike after.
    struct TUnplug {
      TOp op;
      uint64_t after;
      const char* started;
    };
    const std::vector<TUnplug> unplugs =
        lite ? std::vector<TUnplug>{{TOp::Read, 12'000'000, " 10%"},
                                    {TOp::Erase, 82'000'000, "Erasing..."},
                                    {TOp::Flash, 150'000'000, "Programming"},
                                    {TOp::Verify, 10'000'000, " 10%"}}
             : std::vector<TUnplug>{{TOp::Read, b == &kOrvik ? 10'000'000u : 5'000'000u, " 10%"},
                                    {TOp::Erase, 9'000'000, "Erasing..."},
                                    {TOp::Flash, 16'000'000, "Programming"},
                                    {TOp::Verify, 2'000'000, " 10%"}};
    for (const TUnplug& u : unplugs) {
      TRow row{"Unplug", TFaultKind::Unplug, b, u.op, "fault=unplug/" + std::to_string(u.after), false,
               lite ? 5 : 2, lite ? Sync(0xF) : NotDetected(*b), lite ? kBadCable : "", u.started};
      row.oldOutput = u.op == TOp::Read && b != &kOrvik;
      rows.push_back(row);
    }
  }
  static std::deque<std::string> names;  // the rows keep pointers to their names
  const size_t standard = rows.size();
  for (size_t i = 0; i < standard; ++i) {
    if (rows[i].op != TOp::Flash) continue;
    TRow bypass = rows[i];
    names.push_back(std::string(bypass.fault) + "Bypass");
    bypass.fault = names.back().c_str();
    bypass.spec += ",bypass=1";
    rows.push_back(bypass);
  }
  return rows;
}

std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

bool AllFF(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  return std::all_of(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count),
                     [](uint8_t b) { return b == 0xFF; });
}

class CliFaultMatrix : public ::testing::TestWithParam<TRow> {};

TEST_P(CliFaultMatrix, FailsByItsCauseAndLeavesNoHalfFile) {
  const TRow& row = GetParam();
  const TBoard& board = *row.board;
  const TRange range = RangeOf(board, row.op);
  TempHome home;
  const std::string state = home.File("state.bin"), file = home.File("file.bin"), out = home.File("out.bin");

  // The chip before: a BIOS image on every bank. The file: another one for
  // the operation's range; a verify row finds it on the chip already, so the
  // fault is the only reason it could fail.
  const std::vector<uint8_t> old = BiosImage(board.flashSize, kBank, 1000 + static_cast<uint32_t>(row.op));
  std::vector<uint8_t> bytes = BiosImage(range.size, range.size, 2000 + static_cast<uint32_t>(row.op));
  if (row.kind == TFaultKind::WeakByte || row.kind == TFaultKind::Dq5)
    bytes[WeakAddress(board) - range.address] = kWeakWanted;
  std::vector<uint8_t> chip = old;
  if (Compares(row.op)) std::copy(bytes.begin(), bytes.end(), chip.begin() + static_cast<long>(range.address));
  WriteBytes(state, chip);
  if (row.op == TOp::Flash || Compares(row.op)) WriteBytes(file, bytes);
  const std::string oldOutput = "an older read";
  if (row.oldOutput) WriteText(out, oldOutput);
  // The program's own files, which no chip command may touch.
  const std::string settings = "[System]\r\nPort=378\r\nFlashType=0\r\n";
  const std::string dictionary = "faed4431391d653c36f5700de2afc9dc=\"Award 6.00PG\"\r\n";
  WriteText(home.File("aldrabm.ini"), settings);
  WriteText(home.File("bios.ini"), dictionary);
  const std::set<std::string> before = FilesIn(home.path);

  std::vector<std::string> args;
  if (row.fixedBoard) args.insert(args.end(), {"--board", board.sim});
  args.insert(args.end(), {"--port-backend", "sim:" + std::string(board.sim) + "," + row.spec + ":" + state});
  switch (row.op) {
    case TOp::Read: args.insert(args.end(), {"read", out}); break;
    case TOp::Erase: args.push_back("erase"); break;
    case TOp::Flash: args.insert(args.end(), {"write", file}); break;
    case TOp::Verify: args.insert(args.end(), {"verify", file}); break;
    case TOp::Detect: args.push_back("detect"); break;
    case TOp::Diff: args.insert(args.end(), {"diff", file}); break;
  }
  if (range.bank != 0) args.insert(args.end(), {"--bank", std::to_string(range.bank)});
  args.insert(args.end(), row.extra.begin(), row.extra.end());
  RunResult r = RunCli(args, home.path, row.interruptOn);
  const std::string log = "stdout:\n" + r.out + "stderr:\n" + r.err;

  // The board's file is whole whatever happened: the flash as it stands.
  ASSERT_TRUE(fs::exists(state));
  const std::vector<uint8_t> now = aldrabm::test::BoardFlash(state);
  ASSERT_EQ(now.size(), board.flashSize) << "the board's state file is not whole";

  // No success while the chip differs from what was asked.
  const bool success = r.code == 0;
  switch (row.op) {
    case TOp::Read:
      if (success) {
        EXPECT_EQ(ReadBytes(out), now) << "a read that says it finished must hold the chip";
      }
      break;
    case TOp::Erase:
      if (success) {
        EXPECT_TRUE(AllFF(now, range.address, range.size)) << "erase claimed on a range that is not blank";
        EXPECT_TRUE(Slice(now, 0, range.address) == Slice(old, 0, range.address));
      }
      break;
    case TOp::Flash:
      if (success) {
        EXPECT_TRUE(Slice(now, range.address, range.size) == bytes) << "write claimed, chip differs";
      }
      break;
    case TOp::Verify:
    case TOp::Diff:
      if (success) {
        EXPECT_TRUE(Slice(now, range.address, range.size) == bytes) << "verify claimed, chip differs";
      }
      break;
    case TOp::Detect:
      EXPECT_TRUE(now == chip) << "detection changed the chip";
      break;
  }
  if (!success) {
    EXPECT_FALSE(Contains(r.out, "Successfully")) << log;
    EXPECT_FALSE(Contains(r.out, "Finished reading")) << log;
    EXPECT_FALSE(Contains(r.out, "completed successfully")) << log;
    EXPECT_FALSE(Contains(r.out + r.err, "verified")) << log;
  }

  // The cause, by exit code and message.
  const bool namedFailure = row.mayFail && r.code != 0;
  if (namedFailure) {
    EXPECT_TRUE(r.code == 1 || r.code == 2 || r.code == 3 || r.code == 5) << log;
  } else {
    EXPECT_EQ(r.code, row.code) << log;
  }
  std::string message = namedFailure ? "Error" : row.message, message2 = namedFailure ? "" : row.message2;
  if (row.kind == TFaultKind::Protect) {
    // The first byte of the protected sector that the operation could not
    // make what was asked: blank for an erase, the file's byte for a write.
    const size_t sector = ProtectedSector(board) * 0x10000;
    size_t at = sector;
    while (at < sector + 0x10000 &&
           old[at] == (row.op == TOp::Erase ? 0xFF : bytes[at - range.address]))
      ++at;
    ASSERT_LT(at, sector + 0x10000) << "the fixture leaves nothing to find";
    message += " " + Hex6(at);
    message2 = "Read [" + Hex2(old[at]) + "]";
  }
  EXPECT_TRUE(Contains(r.err + r.out, message)) << "expected: " << message << "\n" << log;
  if (!message2.empty()) {
    EXPECT_TRUE(Contains(r.err, message2)) << "expected: " << message2 << "\n" << log;
  }
  if (!row.started.empty()) {
    EXPECT_TRUE(Contains(r.err, row.started)) << "the fault struck before the work began\n" << log;
  }
  // Every fault is the board's: the program's own bus cycles stay well framed
  // however the board misbehaves, stops or goes away.
  EXPECT_FALSE(Contains(r.err, "framing error")) << log;

  // Found before anything reached the chip: the chip is as it was.
  if (row.kind == TFaultKind::NoBoard || row.kind == TFaultKind::WrongId || row.kind == TFaultKind::BadCable ||
      (row.kind == TFaultKind::StuckData && (row.op == TOp::Read || row.op == TOp::Flash))) {
    EXPECT_TRUE(now == chip) << "the chip changed although the board was never recognised";
  }

  // Files: the output of a failed read is not there, or is the older one;
  // the program's own files are untouched; no temporary file is left.
  if (row.op == TOp::Read && !success) {
    if (row.oldOutput) {
      EXPECT_EQ(ReadText(out), oldOutput) << "a failed read replaced the older file";
    } else {
      EXPECT_FALSE(fs::exists(out)) << "a failed read left a file";
    }
  }
  EXPECT_EQ(ReadText(home.File("aldrabm.ini")), settings);
  EXPECT_EQ(ReadText(home.File("bios.ini")), dictionary);
  std::set<std::string> expected = before;
  if (row.op == TOp::Read && success) expected.insert("out.bin");
  if ((row.op == TOp::Flash || row.op == TOp::Erase) && fs::exists(home.File("backups"))) {
    // A write keeps what it replaces, and an erase what it clears, before
    // either changes the board: whole backups and their index, never a
    // temporary file, and none of a board that was never recognised.
    EXPECT_FALSE(row.kind == TFaultKind::NoBoard || row.kind == TFaultKind::WrongId ||
                 row.kind == TFaultKind::BadCable)
        << log;
    expected.insert("backups");
    for (const std::string& name : FilesIn(home.File("backups")))
      EXPECT_TRUE(name == "index.txt" || (name.size() > 4 && name.substr(name.size() - 4) == ".bin")) << name;
  }
  EXPECT_EQ(FilesIn(home.path), expected) << log;
}

INSTANTIATE_TEST_SUITE_P(Rows, CliFaultMatrix, ::testing::ValuesIn(Rows()), [](const auto& info) {
  return std::string(info.param.fault) + "_" + info.param.board->name + "_" + OpName(info.param.op);
});

// A flaky cable on a board that holds exactly the file: a byte that reads
// wrong now and then is read again until three reads agree before it counts,
// so a verify passes whichever reads the cable flips (the seed picks them).
// (On the Aldra Lite a flipped line also flips the sync nibble now and then,
// which its driver reports as the bad cable it is.)
TEST(CliFlakyVerify, PassesOnTheFileTheBoardHoldsInEverySeed) {
  for (const TBoard* b : {&kOrvik, &kPro}) {
    const TRange range = RangeOf(*b, TOp::Verify);
    for (int seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(std::string(b->name) + " seed " + std::to_string(seed));
      TempHome home;
      const std::string state = home.File("state.bin"), file = home.File("file.bin");
      std::vector<uint8_t> chip = BiosImage(b->flashSize, kBank, 4000 + static_cast<uint32_t>(seed));
      WriteBytes(state, chip);
      WriteBytes(file, Slice(chip, range.address, range.size));
      std::vector<std::string> args = {"--port-backend", "sim:" + std::string(b->sim) + ",fault=flaky/300,seed=" +
                                                              std::to_string(seed) + ":" + state,
                                       "verify", file};
      if (range.bank != 0) args.insert(args.end(), {"--bank", std::to_string(range.bank)});
      const RunResult r = RunCli(args, home.path);
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_TRUE(Contains(r.out, "Successfully verified")) << r.out;
    }
  }
}

// The write that skips what is already right, on a chip that holds the file
// but for one byte: where that byte only needs bits cleared, it alone is
// programmed and nothing is erased; where a 0x00 must become 0xFF again, its
// erase unit (the 64 KB sector, the whole chip on the Aldra Lite) is erased
// and reprogrammed, and the 0xFF is proven by reading it. A chip that holds
// the file already is only read. Each row ends with the file on the chip and
// the rest of the chip as it was. (What each costs in port accesses is
// measured by the benchmarks, from the trace.)
struct TSmartRow {
  const char* name;
  const TBoard* board;
  int chipByte;         // what the chip holds at the one differing address; -1: none differs
  uint8_t fileByte;     // what the file holds there
  const char* summary;  // on stdout
  bool erases;
};

void PrintTo(const TSmartRow& r, std::ostream* os) { *os << r.name << "_" << r.board->name; }

std::vector<TSmartRow> SmartRows() {
  std::vector<TSmartRow> rows;
  for (const TBoard* b : {&kOrvik, &kPro, &kLite}) {
    const bool lite = b == &kLite;
    rows.push_back({"OneByteToProgram", b, 0xFF, 0x5A,
                    lite ? "no erase needed, 1 byte programmed" : "0 of 4 sectors erased, 1 byte programmed", false});
    rows.push_back({"ZeroBackToFF", b, 0x00, 0xFF, lite ? "chip erased" : "1 of 4 sectors erased", true});
    rows.push_back({"SameImage", b, -1, 0x00, "nothing erased or programmed", false});
  }
  return rows;
}

class CliSmartWrite : public ::testing::TestWithParam<TSmartRow> {};

TEST_P(CliSmartWrite, ChangesOnlyWhatDiffersAndEndsVerified) {
  const TSmartRow& row = GetParam();
  const TBoard& board = *row.board;
  const TRange range = RangeOf(board, TOp::Flash);
  TempHome home;
  const std::string state = home.File("state.bin"), file = home.File("file.bin");
  // The chip: a BIOS image; the file: the chip's bytes of the range, but for
  // one byte in the second sector of the range.
  std::vector<uint8_t> old = BiosImage(board.flashSize, kBank, 3000);
  // The Lite reprograms its whole chip after an erase: an image that is blank
  // from 0x20000 on keeps that row quick, and proves the blank bytes by reading.
  if (!board.sectorErase) std::fill(old.begin() + 0x20000, old.end(), 0xFF);
  std::vector<uint8_t> chip = old;
  std::vector<uint8_t> bytes = Slice(chip, range.address, range.size);
  const size_t at = range.address + 0x10000 + 0x1234;
  if (row.chipByte >= 0) {
    chip[at] = static_cast<uint8_t>(row.chipByte);
    bytes[at - range.address] = row.fileByte;
  }
  WriteBytes(state, chip);
  WriteBytes(file, bytes);

  std::vector<std::string> args = {"--port-backend", "sim:" + std::string(board.sim) + ":" + state, "write", file};
  if (range.bank != 0) args.insert(args.end(), {"--bank", std::to_string(range.bank)});
  RunResult r = RunCli(args, home.path);
  const std::string log = "stdout:\n" + r.out + "stderr:\n" + r.err;
  ASSERT_EQ(r.code, 0) << log;
  EXPECT_TRUE(Contains(r.out, row.summary)) << log;
  EXPECT_TRUE(Contains(r.out, "Successfully verified")) << log;
  EXPECT_TRUE(Contains(r.err, "Reading ")) << log;
  EXPECT_EQ(Contains(r.err, "Programming "), row.chipByte >= 0) << log;
  // Every byte was read after its last change or found right in the first
  // read: no verify pass reads the range again.
  EXPECT_FALSE(Contains(r.err, "Verifying ")) << log;
  EXPECT_EQ(Contains(r.err, "Erasing..."), row.erases) << log;

  std::vector<uint8_t> expected = old;
  std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<long>(range.address));
  EXPECT_TRUE(aldrabm::test::BoardFlash(state) == expected) << "the chip does not hold the file, or the rest changed";
}

INSTANTIATE_TEST_SUITE_P(Rows, CliSmartWrite, ::testing::ValuesIn(SmartRows()), [](const auto& info) {
  return std::string(info.param.name) + "_" + info.param.board->name;
});

}  // namespace
