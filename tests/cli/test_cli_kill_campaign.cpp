// SPDX-License-Identifier: GPL-3.0-or-later
// Runs stopped at random moments, and what is left: a seeded table of whole
// writes, bank writes, restores and erases on the three virtual boards, each
// ended by SIGKILL at a port access drawn from the seed (the board's kill/N),
// or by SIGINT, SIGTERM or SIGHUP once a status text drawn from the seed has
// appeared; and two boards sharing one files folder, written at the same
// moment, one of them killed. After each run the exit code tells the truth (0
// only when the board holds what was asked), and the board with the newest
// backup or the rescue file gives back both what the board held before and
// what was meant, byte for byte.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "cli_test_util.h"
#include "tests/support/board_file.h"
#include "tests/support/text.h"

using namespace clitest;

namespace {

using aldrabm::test::BoardFlash;
using aldrabm::test::Contains;

enum class TOp { Whole, Bank, Restore, Erase, EraseBank };
enum class TStop { Kill, Int, Term, Hup, None };

struct TBoard {
  const char* name;
  size_t size;
  bool lite;  // erases only the whole chip: a bank write splices and keeps a rescue file
  // The bank the bank rows write, erase and restore, and its size.
  int bank;
  size_t bankSize;
  size_t BankAt() const { return static_cast<size_t>(bank - 1) * kBank; }
};

const TBoard kBoards[] = {{"aldra-pro", kMB, false, 2, kBank},
                          {"orvik-pro", 2 * kMB, false, 2, kBank},
                          {"aldra-lite", kMB, true, 3, 2 * kBank}};

// Port accesses of each run below from its start to its end, measured on
// images laid out as these (a kill/N past the end leaves the run to finish):
// a kill drawn below them lands inside the run. A run that changes and ends
// sooner fails its row, asking for them to be measured again, rather than
// quietly killing nothing.
uint64_t Span(const TBoard& b, TOp op) {
  struct TSpan {
    const char* board;
    TOp op;
    uint64_t accesses;
  };
  static const TSpan spans[] = {
      {"aldra-pro", TOp::Whole, 61'800'000},     {"aldra-pro", TOp::Bank, 15'700'000},
      {"aldra-pro", TOp::Restore, 15'700'000},   {"aldra-pro", TOp::Erase, 47'100'000},
      {"aldra-pro", TOp::EraseBank, 11'900'000}, {"orvik-pro", TOp::Whole, 123'700'000},
      {"orvik-pro", TOp::Bank, 15'700'000},      {"orvik-pro", TOp::Restore, 15'700'000},
      {"orvik-pro", TOp::Erase, 94'300'000},     {"orvik-pro", TOp::EraseBank, 11'900'000},
      {"aldra-lite", TOp::Whole, 163'500'000},   {"aldra-lite", TOp::Bank, 163'500'000},
      {"aldra-lite", TOp::Restore, 163'500'000}, {"aldra-lite", TOp::Erase, 115'300'000},
  };
  for (const TSpan& s : spans)
    if (std::string(s.board) == b.name && s.op == op) return s.accesses;
  return 0;
}

// Texts the runs show on stderr as they pass through their steps; a signal
// sent once one has appeared falls in that step.
std::vector<std::string> Steps(TOp op) {
  switch (op) {
    case TOp::Whole:
    case TOp::Bank:
      // A write reads every byte back as it goes: no verify pass follows.
      return {"Reading ", "again to check", "Backup of ", "Erasing...", "Programming "};
    case TOp::Restore:
      return {"Restoring ", "Backup of ", "Erasing...", "Programming "};
    case TOp::Erase:
    case TOp::EraseBank:
      return {"Reading ", "Backup of ", "Erasing...", "Verifying "};
  }
  return {};
}

struct TRow {
  std::string name;
  const TBoard* board;
  TOp op;
  TStop stop;
  uint64_t killAt = 0;  // TStop::Kill: the port access
  std::string step;     // the others: the text after which the signal goes
};

// A failing row is named, not dumped as bytes.
void PrintTo(const TRow& row, std::ostream* os) { *os << row.name; }

const char* OpName(TOp op) {
  switch (op) {
    case TOp::Whole:
      return "Whole";
    case TOp::Bank:
      return "Bank";
    case TOp::Restore:
      return "Restore";
    case TOp::Erase:
      return "Erase";
    case TOp::EraseBank:
      return "EraseBank";
  }
  return "";
}

const char* StopName(TStop s) {
  switch (s) {
    case TStop::Kill:
      return "Kill";
    case TStop::Int:
      return "Int";
    case TStop::Term:
      return "Term";
    case TStop::Hup:
      return "Hup";
    case TStop::None:
      return "None";
  }
  return "";
}

std::string BoardName(const TBoard& b) {
  std::string name;
  bool upper = true;
  for (const char* c = b.name; *c; ++c) {
    if (*c == '-') {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(*c)) : *c;
    upper = false;
  }
  return name;
}

// Every operation on every board, once killed at a drawn port access and once
// stopped by a drawn signal after a drawn step: the same table on every run.
std::vector<TRow> Rows() {
  std::mt19937 rng(0x6b1115);
  std::vector<TRow> rows;
  for (const TBoard& b : kBoards)
    for (TOp op : {TOp::Whole, TOp::Bank, TOp::Restore, TOp::Erase, TOp::EraseBank}) {
      if (b.lite && op == TOp::EraseBank) continue;
      const uint64_t span = Span(b, op);
      TRow kill{"", &b, op, TStop::Kill, 0, ""};
      // A run begins by reading: the kills fall mostly after that, where the board changes.
      kill.killAt = std::uniform_int_distribution<uint64_t>(span / 8, span * 9 / 10)(rng);
      kill.name = BoardName(b) + "_" + OpName(op) + "_Kill_" + std::to_string(kill.killAt);
      rows.push_back(kill);
      // A Lite bank write killed between its chip erase and the end of its
      // programming leaves the other banks in the rescue file alone.
      if (b.lite && op == TOp::Bank) {
        kill.killAt = std::uniform_int_distribution<uint64_t>(span * 4 / 10, span * 6 / 10)(rng);
        kill.name = BoardName(b) + "_" + OpName(op) + "_Kill_" + std::to_string(kill.killAt);
        rows.push_back(kill);
      }
      const std::vector<std::string> steps = Steps(op);
      TRow signal{"", &b, op, static_cast<TStop>(std::uniform_int_distribution<int>(1, 3)(rng)), 0, ""};
      const size_t step = std::uniform_int_distribution<size_t>(0, steps.size() - 1)(rng);
      signal.step = steps[step];
      signal.name = BoardName(b) + "_" + OpName(op) + "_" + StopName(signal.stop) + "_Step" + std::to_string(step);
      rows.push_back(signal);
    }
  return rows;
}

// Blank but for the first 8 KB of every 64 KB sector and each bank's
// signatures: every sector differs from another seed's, little is programmed.
std::vector<uint8_t> Image(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes = BiosImage(size, kBank, seed);
  for (size_t s = 0; s < size; s += 0x10000) {
    const size_t end = (s + 0x10000) % kBank == 0 ? s + 0x10000 - 32 : s + 0x10000;
    std::fill(bytes.begin() + static_cast<long>(s + 0x2000), bytes.begin() + static_cast<long>(end), 0xFF);
  }
  return bytes;
}

struct TListed {
  std::string file, board, source;
  size_t first = 0, last = 0;
};

// history --json, newest first.
std::vector<TListed> History(const TempHome& home) {
  const RunResult h = RunCli({"history", "--json"}, home.path);
  EXPECT_EQ(h.code, 0) << h.err;
  std::vector<TListed> listed;
  const std::regex entry(R"re("file": "([^"]+)", .*"board": "([^"]*)", .*"first": "(0x[0-9A-Fa-f]+)", )re"
                         R"re("last": "(0x[0-9A-Fa-f]+)", .*"source": "([^"]*)")re");
  for (auto it = std::sregex_iterator(h.out.begin(), h.out.end(), entry); it != std::sregex_iterator(); ++it)
    listed.push_back({(*it)[1].str(), (*it)[2].str(), (*it)[5].str(), std::stoul((*it)[3].str(), nullptr, 16),
                      std::stoul((*it)[4].str(), nullptr, 16)});
  return listed;
}

bool Same(const std::vector<uint8_t>& a, size_t from, size_t count, const std::vector<uint8_t>& b, size_t bFrom) {
  return a.size() >= from + count && b.size() >= bFrom + count &&
         std::equal(a.begin() + static_cast<long>(from), a.begin() + static_cast<long>(from + count),
                    b.begin() + static_cast<long>(bFrom));
}

// One board in one run: what it held, what the run was to leave, and where
// that is kept besides.
struct TBoardRun {
  std::string state;
  std::string model;
  std::vector<uint8_t> before, meant;
  size_t first = 0, count = 0;      // the range a backup of this run covers
  bool spliced = false;             // the other banks are only in the rescue file once the chip is erased
  size_t bankAt = 0, bankSize = 0;  // a splice's bank
  std::string meantFile;            // a file that holds the meant range (an image, or the backup restored)
  std::vector<uint8_t> meantFileBytes;
  std::string rescue;
  std::string source;  // the newest backup of this run names this source ("" any)
};

// The truth after a run that exited `code` after `stop`.
void CheckTruth(const TempHome& home, const TBoardRun& r, TStop stop, const RunResult& run) {
  const std::vector<uint8_t> board = BoardFlash(r.state);
  ASSERT_EQ(board.size(), r.before.size()) << "the board's file lost its flash";
  const bool holdsMeant = board == r.meant;
  switch (stop) {
    case TStop::Kill:
      EXPECT_EQ(run.code, 128 + SIGKILL) << "the run ended before its kill: measure the spans again\n" << run.err;
      break;
    case TStop::Int:
    case TStop::Term:
      EXPECT_TRUE(run.code == 4 || run.code == 0) << run.code << "\n" << run.err;
      if (run.code == 4) {
        EXPECT_TRUE(Contains(run.err, "Stopped by the user")) << run.err;
      }
      break;
    case TStop::Hup:
      EXPECT_EQ(run.code, 0) << "a hang-up ends nothing\n" << run.err;
      break;
    case TStop::None:
      EXPECT_EQ(run.code, 0) << run.err;
      break;
  }
  if (run.code == 0) {
    EXPECT_TRUE(holdsMeant) << "a success that left the board without what was asked\n" << run.err;
  }

  // What the board held before: on the board still, or in the newest backup.
  if (!Same(board, r.first, r.count, r.before, r.first)) {
    const std::vector<TListed> listed = History(home);
    const auto newest = std::find_if(listed.begin(), listed.end(), [&](const TListed& l) {
      return l.board == r.model && l.first == r.first && l.last == r.first + r.count - 1 &&
             (r.source.empty() || l.source == r.source);
    });
    ASSERT_NE(newest, listed.end()) << "the board changed and no backup holds what it held\n" << run.err;
    EXPECT_TRUE(Same(ReadBytes(home.File("backups/" + newest->file)), 0, r.count, r.before, r.first))
        << "the newest backup, " << newest->file << ", is not what the board held";
  }
  // Outside the range, nothing changes.
  if (r.first > 0) {
    EXPECT_TRUE(Same(board, 0, r.first, r.before, 0)) << "the run changed the board below its range";
  }
  const size_t end = r.first + r.count;
  if (end < board.size()) {
    EXPECT_TRUE(Same(board, end, board.size() - end, r.before, end)) << "the run changed the board above its range";
  }

  // What was meant: on the board, or in the file it came from; a splice whose
  // other banks the board no longer holds must have its rescue file.
  if (holdsMeant) return;
  if (!r.meantFile.empty()) {
    EXPECT_TRUE(ReadBytes(r.meantFile) == r.meantFileBytes) << r.meantFile << " no longer holds what was meant";
  }
  if (r.spliced) {
    std::vector<uint8_t> others = board;
    std::copy(r.meant.begin() + static_cast<long>(r.bankAt), r.meant.begin() + static_cast<long>(r.bankAt + r.bankSize),
              others.begin() + static_cast<long>(r.bankAt));
    if (run.code == 4 && fs::exists(r.rescue)) {
      EXPECT_TRUE(Contains(run.err, r.rescue)) << "the stop message does not name the rescue file\n" << run.err;
    }
    if (others != r.meant) {
      ASSERT_TRUE(fs::exists(r.rescue)) << "the other banks are gone from the board and there is no rescue file";
      EXPECT_TRUE(ReadBytes(r.rescue) == r.meant) << "the rescue file is not the whole flash as meant";
    }
  }
}

std::string Spec(const TBoard& b, const std::string& state, uint64_t killAt = 0) {
  std::string spec = std::string("sim:") + b.name + ",sector-erase=2000,chip-erase=20000";
  if (killAt) spec += ",fault=kill/" + std::to_string(killAt);
  return spec + ":" + state;
}

// The board, its files and the command of one row, ready to run.
struct TSetUp {
  TBoardRun board;
  std::vector<std::string> args;
};

TSetUp Prepare(const TempHome& home, const TBoard& b, TOp op, const std::string& tag, uint32_t seed) {
  TSetUp s;
  TBoardRun& r = s.board;
  r.state = home.File(tag + "-board.bin");
  r.model = b.name;
  r.before = Image(b.size, seed);
  WriteBytes(r.state, r.before);
  r.first = 0;
  r.count = b.size;
  r.meant = r.before;
  switch (op) {
    case TOp::Whole: {
      r.meantFile = home.File(tag + "-whole.bin");
      r.meant = r.meantFileBytes = Image(b.size, seed + 1);
      WriteBytes(r.meantFile, r.meant);
      r.source = r.meantFile;
      s.args = {"write", r.meantFile};
      break;
    }
    case TOp::Bank: {
      r.meantFile = home.File(tag + "-bank.bin");
      r.meantFileBytes = Image(b.bankSize, seed + 2);
      WriteBytes(r.meantFile, r.meantFileBytes);
      std::copy(r.meantFileBytes.begin(), r.meantFileBytes.end(), r.meant.begin() + static_cast<long>(b.BankAt()));
      if (b.lite) {
        r.spliced = true;
        r.bankAt = b.BankAt();
        r.bankSize = b.bankSize;
        r.rescue = r.meantFile + ".whole-flash.bin";
      } else {
        r.first = b.BankAt();
        r.count = b.bankSize;
      }
      r.source = r.meantFile;
      s.args = {"write", r.meantFile, "--bank", std::to_string(b.bank)};
      break;
    }
    case TOp::Restore: {
      // A bank written to its end first keeps backup 1, which the row restores.
      const std::string bank = home.File(tag + "-first.bin");
      WriteBytes(bank, Image(b.bankSize, seed + 3));
      const RunResult first = RunCli(
          {"--port-backend", Spec(b, r.state), "-q", "write", bank, "--bank", std::to_string(b.bank)}, home.path);
      EXPECT_EQ(first.code, 0) << first.err;
      const std::vector<TListed> listed = History(home);
      EXPECT_EQ(listed.size(), 1u);
      if (listed.empty()) break;
      r.meantFile = home.File("backups/" + listed.front().file);
      r.meantFileBytes = ReadBytes(r.meantFile);
      r.meant = r.before;
      r.before = BoardFlash(r.state);
      r.first = listed.front().first;
      r.count = listed.front().last - listed.front().first + 1;
      s.args = {"restore", "1"};
      break;
    }
    case TOp::Erase:
      std::fill(r.meant.begin(), r.meant.end(), 0xFF);
      s.args = {"erase"};
      break;
    case TOp::EraseBank:
      std::fill(r.meant.begin() + static_cast<long>(b.BankAt()),
                r.meant.begin() + static_cast<long>(b.BankAt() + b.bankSize), 0xFF);
      r.first = b.BankAt();
      r.count = b.bankSize;
      s.args = {"erase", "--bank", std::to_string(b.bank)};
      break;
  }
  return s;
}

int SignalOf(TStop s) {
  switch (s) {
    case TStop::Kill:
      return SIGKILL;
    case TStop::Int:
      return SIGINT;
    case TStop::Term:
      return SIGTERM;
    case TStop::Hup:
      return SIGHUP;
    case TStop::None:
      return 0;
  }
  return 0;
}

class KillCampaign : public ::testing::TestWithParam<TRow> {};

}  // namespace

TEST_P(KillCampaign, NothingIsLostAndNoStopIsASuccess) {
  const TRow& row = GetParam();
  TempHome home;
  TSetUp s = Prepare(home, *row.board, row.op, "x", 100);
  ASSERT_FALSE(HasFailure());
  std::vector<std::string> args = {"--port-backend", Spec(*row.board, s.board.state, row.killAt)};
  args.insert(args.end(), s.args.begin(), s.args.end());
  aldrabm::test::TCliProcess run(args, home.path);
  ASSERT_GT(run.pid, 0);
  if (row.stop != TStop::Kill) {
    ASSERT_TRUE(run.ReadUntil(row.step)) << "the run never showed \"" << row.step << "\"\n" << run.result.err;
    run.Signal(SignalOf(row.stop));
  }
  const RunResult result = run.Wait();
  CheckTruth(home, s.board, row.stop, result);
}

INSTANTIATE_TEST_SUITE_P(Seeded, KillCampaign, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return info.param.name; });

// Two boards sharing one files folder, written at the same moment, the one
// killed part way, the other to its end: each keeps its own backup, and the
// kill takes nothing from the other.
TEST(KillCampaign, TwoBoardsSharingTheFilesFolderOneKilledMidWrite) {
  std::mt19937 rng(0x6b1116);
  const TBoard& pro = kBoards[0];
  for (int round = 0; round < 2; ++round) {
    const uint64_t at =
        std::uniform_int_distribution<uint64_t>(Span(pro, TOp::Bank) / 8, Span(pro, TOp::Bank) * 9 / 10)(rng);
    SCOPED_TRACE(at);
    TempHome home;
    TSetUp setUp[2] = {Prepare(home, pro, TOp::Bank, "a", 200), Prepare(home, pro, TOp::Bank, "b", 300)};
    const int killed = round;  // each board is the killed one once
    std::unique_ptr<aldrabm::test::TCliProcess> runs[2];
    for (int i = 0; i < 2; ++i) {
      std::vector<std::string> args = {"--port-backend", Spec(pro, setUp[i].board.state, i == killed ? at : 0), "-q"};
      args.insert(args.end(), setUp[i].args.begin(), setUp[i].args.end());
      runs[i] = std::make_unique<aldrabm::test::TCliProcess>(args, home.path);
    }
    RunResult results[2];
    for (int i = 0; i < 2; ++i) results[i] = runs[i]->Wait();
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i == killed ? "the killed board" : "the board written to its end");
      if (i == killed) {
        CheckTruth(home, setUp[i].board, TStop::Kill, results[i]);
      } else {
        CheckTruth(home, setUp[i].board, TStop::None, results[i]);
        // Its backup is there and holds what it held, whatever the other did.
        const std::vector<TListed> listed = History(home);
        EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                                [&](const TListed& l) { return l.source == setUp[i].board.source; }),
                  1);
        for (const TListed& l : listed)
          if (l.source == setUp[i].board.source) {
            EXPECT_TRUE(
                Same(ReadBytes(home.File("backups/" + l.file)), 0, pro.bankSize, setUp[i].board.before, pro.BankAt()));
          }
      }
    }
  }
}
