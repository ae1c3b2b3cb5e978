// SPDX-License-Identifier: GPL-3.0-or-later
// Every write to a board leaves its start in the backup index before the
// board first changes and its end once it succeeded, kept or not, so that a
// write that was stopped, failed or killed is known by its missing end.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "cli_test_util.h"
#include "jobs/uBackupStore.h"
#include "tests/support/board_file.h"
#include "tests/support/text.h"

using namespace clitest;

namespace {

using aldrabm::TWriteRecord;
using aldrabm::test::BoardFlash;
using aldrabm::test::Contains;

std::string Sim(const std::string& board, const std::string& state) { return "sim:" + board + ":" + state; }

std::vector<TWriteRecord> Records(const TempHome& home) { return aldrabm::ReadWriteRecords(home.File("backups/")); }

// A bank image that differs from BiosImage(.., 5) in every sector of bank 2.
std::vector<uint8_t> Bank(uint32_t seed) { return BiosImage(kBank, kBank, seed); }

struct TRecordCase {
  const char* name;
  const char* ini;                 // aldrabm.ini, "" for none
  std::vector<std::string> args;   // after the back end; FILE stands for the bank file
  int code;
  const char* command;             // the record's command; nullptr: no record at all
  bool ended;
  bool backup;                     // the record names a backup
  uint32_t first, last;
};

}  // namespace

TEST(WriteRecords, EachWriteRecordsItsStartAndOnlyASuccessItsEnd) {
  const TRecordCase cases[] = {
      {"a write with its backup", "", {"write", "FILE", "--bank", "2"}, 0, "write", true, true, 0x40000, 0x7FFFF},
      {"a write without one", "", {"write", "FILE", "--bank", "2", "--no-backup"}, 0, "write", true, false, 0x40000,
       0x7FFFF},
      {"the setting turns backups off", "[Backup]\nEnabled=0\n", {"write", "FILE", "--bank", "2"}, 0, "write", true,
       false, 0x40000, 0x7FFFF},
      {"--backup still keeps one then", "[Backup]\nEnabled=0\n", {"write", "FILE", "--bank", "2", "--plain", "--backup"},
       0, "write", true, true, 0x40000, 0x7FFFF},
      {"an erase of two banks", "", {"erase", "--bank", "2", "--bank", "3"}, 0, "erase", true, true, 0x40000, 0xBFFFF},
      {"killed in the middle", "", {"write", "FILE", "--bank", "2", "KILL"}, 128 + SIGKILL, "write", false, true,
       0x40000, 0x7FFFF},
      {"refused before the board is touched", "", {"write", "FILE", "--bank", "9"}, 1, nullptr, false, false, 0, 0},
  };
  for (const TRecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const std::string state = home.File("board.bin"), file = home.File("bank.bin");
    WriteBytes(state, BiosImage(kMB, kBank, 5));
    WriteBytes(file, Bank(31));
    if (*c.ini) WriteText(home.File("aldrabm.ini"), c.ini);
    std::string backend = Sim("aldra-pro,sector-erase=2000", state);
    std::vector<std::string> args = {"-q"};
    for (const std::string& a : c.args) {
      if (a == "FILE")
        args.push_back(file);
      else if (a == "KILL")  // inside the programming of the bank's sectors
        backend = Sim("aldra-pro,sector-erase=2000,fault=kill/9000011", state);
      else
        args.push_back(a);
    }
    args.insert(args.begin(), {"--port-backend", backend});
    const RunResult r = RunCli(args, home.path);
    ASSERT_EQ(r.code, c.code) << r.err;
    const std::vector<TWriteRecord> records = Records(home);
    if (!c.command) {
      EXPECT_TRUE(records.empty()) << "a write that never touched the board was recorded";
      continue;
    }
    ASSERT_EQ(records.size(), 1u);
    const TWriteRecord& w = records[0];
    EXPECT_EQ(w.command, c.command);
    EXPECT_EQ(w.ended, c.ended);
    EXPECT_EQ(w.first, c.first);
    EXPECT_EQ(w.last, c.last);
    EXPECT_EQ(w.board, "aldra-pro");
    EXPECT_FALSE(w.boardKey.empty());
    EXPECT_EQ(!w.backup.empty(), c.backup) << w.backup;
    if (c.backup) {
      EXPECT_TRUE(fs::exists(home.File("backups/" + w.backup))) << w.backup;
    } else {
      EXPECT_TRUE(aldrabm::ReadBackupIndex(home.File("backups/")).empty()) << "a backup was kept against the setting";
    }

    if (std::string(c.command) == "write") {
      EXPECT_EQ(w.source, file);
    }
    EXPECT_EQ(aldrabm::UnfinishedWrites(records, w.boardKey).size(), c.ended ? 0u : 1u);
  }
}

// What a stopped write left open stays open through writes of other ranges
// and of other boards, and the write that covers its range again settles it.
TEST(WriteRecords, AnUnfinishedWriteStaysUntilAWriteOfItsRangeSucceeds) {
  TempHome home;
  const std::string state = home.File("board.bin"), other = home.File("other.bin"), file = home.File("bank.bin");
  WriteBytes(state, BiosImage(kMB, kBank, 5));
  WriteBytes(other, BiosImage(kMB, kBank, 6));
  WriteBytes(file, Bank(31));
  const std::string board = Sim("aldra-pro,sector-erase=2000", state);
  ASSERT_EQ(RunCli({"--port-backend", Sim("aldra-pro,sector-erase=2000,fault=kill/9000011", state), "-q", "write",
                    file, "--bank", "2"},
                   home.path)
                .code,
            128 + SIGKILL);
  const std::string key = Records(home).at(0).boardKey;
  ASSERT_EQ(aldrabm::UnfinishedWrites(Records(home), key).size(), 1u);

  // Bank 3 of the same board, and bank 2 of another: still open.
  ASSERT_EQ(RunCli({"--port-backend", board, "-q", "write", file, "--bank", "3"}, home.path).code, 0);
  ASSERT_EQ(RunCli({"--port-backend", Sim("aldra-pro,sector-erase=2000", other), "-q", "write", file, "--bank", "2"},
                   home.path)
                .code,
            0);
  std::vector<aldrabm::TWriteRecord> open = aldrabm::UnfinishedWrites(Records(home), key);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].first, 0x40000u);
  EXPECT_FALSE(open[0].backup.empty()) << "the backup of what the bank held is not named";

  // The same write again ends it; the board holds the bank.
  ASSERT_EQ(RunCli({"--port-backend", board, "-q", "write", file, "--bank", "2"}, home.path).code, 0);
  EXPECT_TRUE(aldrabm::UnfinishedWrites(Records(home), key).empty());
  EXPECT_TRUE(Slice(BoardFlash(state), kBank, kBank) == ReadBytes(file));
}

// A write that finds the board holding the file already changes nothing:
// nothing begins, so nothing is left open.
TEST(WriteRecords, AWriteThatChangesNothingRecordsNothing) {
  TempHome home;
  const std::string state = home.File("board.bin"), file = home.File("bank.bin");
  std::vector<uint8_t> flash = BiosImage(kMB, kBank, 5);
  WriteBytes(state, flash);
  WriteBytes(file, Slice(flash, kBank, kBank));
  const RunResult r = RunCli({"--port-backend", Sim("aldra-pro", state), "write", file, "--bank", "2"}, home.path);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "nothing erased or programmed")) << r.out;
  EXPECT_TRUE(Records(home).empty());
}

// What an erase of a run of banks kept goes back as it was taken, wherever an
// image of that size may be opened: banks 2 and 3 are no 512 KB image at
// bank 2, and banks 1 to 3 are no image at all.
TEST(WriteRecords, ARunOfBanksAnEraseKeptIsRestoredWhole) {
  struct TCase {
    const char* board;
    size_t size;
    std::vector<std::string> banks;
  };
  const TCase cases[] = {
      {"aldra-pro", kMB, {"--bank", "2", "--bank", "3"}},
      {"aldra-pro", kMB, {"--bank", "1", "--bank", "2", "--bank", "3"}},
      {"orvik-pro", 2 * kMB, {"--bank", "4", "--bank", "5"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.board) + " " + c.banks[1] + "-" + c.banks[c.banks.size() - 1]);
    TempHome home;
    const std::string state = home.File("board.bin");
    const std::vector<uint8_t> flash = BiosImage(c.size, kBank, 5);
    WriteBytes(state, flash);
    const std::string board = Sim(std::string(c.board) + ",sector-erase=2000", state);
    std::vector<std::string> erase = {"--port-backend", board, "-q", "erase"};
    erase.insert(erase.end(), c.banks.begin(), c.banks.end());
    const RunResult erased = RunCli(erase, home.path);
    ASSERT_EQ(erased.code, 0) << erased.err;
    ASSERT_FALSE(BoardFlash(state) == flash);
    const RunResult restored = RunCli({"--port-backend", board, "-q", "restore", "1"}, home.path);
    EXPECT_EQ(restored.code, 0) << restored.err;
    EXPECT_TRUE(BoardFlash(state) == flash) << "the board does not hold what it held before the erase";
  }
}
