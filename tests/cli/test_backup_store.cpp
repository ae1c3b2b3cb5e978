// SPDX-License-Identifier: GPL-3.0-or-later
// The backup store under the ways users meet it: two boards written at the
// same moment, retry loops of a failing write, a stopped restore run again as
// typed, a hand-edited index, damaged files, and the backup an erase keeps.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "chip/uFlasher.h"
#include "cli/uCliJobHost.h"
#include "jobs/uBackupStore.h"
#include "jobs/uBoardJobs.h"
#include "cli/uCliSession.h"
#include "cli_test_util.h"
#include "tests/support/board_file.h"
#include "tests/support/text.h"

using namespace clitest;

namespace {

using aldrabm::test::Contains;
using aldrabm::test::Count;

std::string Sim(const std::string& board, const std::string& state) { return "sim:" + board + ":" + state; }

// A bank image that differs from any other seed's in the first 8 KB of each
// 64 KB sector and is blank after them: every sector is erased, little is
// programmed.
std::vector<uint8_t> BankImage(uint32_t seed) {
  std::vector<uint8_t> image = BiosImage(kBank, kBank, seed);
  for (size_t s = 0; s < kBank; s += 0x10000)
    std::fill(image.begin() + static_cast<long>(s + 0x2000), image.begin() + static_cast<long>(s + 0x10000), 0xFF);
  return image;
}

std::vector<uint8_t> WithBank1(const std::vector<uint8_t>& bank) {
  std::vector<uint8_t> flash(kMB, 0xFF);
  std::copy(bank.begin(), bank.end(), flash.begin());
  return flash;
}

struct TListed {
  std::string file, board, command;
};

// history --json, newest first.
std::vector<TListed> Listed(const TempHome& home, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"history", "--json"};
  args.insert(args.end(), extra.begin(), extra.end());
  const RunResult h = RunCli(args, home.path);
  std::vector<TListed> listed;
  const std::regex entry(R"re("file": "([^"]+)", "time": "[^"]*", "board": "([^"]*)".*?"command": "([^"]*)")re");
  for (auto it = std::sregex_iterator(h.out.begin(), h.out.end(), entry); it != std::sregex_iterator(); ++it)
    listed.push_back({(*it)[1].str(), (*it)[2].str(), (*it)[3].str()});
  return listed;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t from = 0, at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
    lines.push_back(text.substr(from, at - from));
  return lines;
}

}  // namespace

TEST(BackupStore, TwoBoardsWrittenAtTheSameMomentKeepEveryBackupOnce) {
  TempHome home;
  constexpr int kPairs = 25;
  const char* const names[2] = {"x", "y"};
  std::vector<std::vector<uint8_t>> held[2];  // what each board held before each of its writes
  for (int b = 0; b < 2; ++b) {
    held[b].push_back(BankImage(1000 + 100 * b));
    WriteBytes(home.File(std::string(names[b]) + ".state"), WithBank1(held[b][0]));
    for (int i = 1; i <= kPairs; ++i) {
      held[b].push_back(BankImage(static_cast<uint32_t>(1000 + 100 * b + i)));
      WriteBytes(home.File(std::string(names[b]) + std::to_string(i) + ".bin"), held[b].back());
    }
  }
  for (int i = 1; i <= kPairs; ++i) {
    std::unique_ptr<aldrabm::test::TCliProcess> runs[2];
    for (int b = 0; b < 2; ++b)
      runs[b] = std::make_unique<aldrabm::test::TCliProcess>(
          std::vector<std::string>{"--port-backend",
                                   Sim("aldra-pro,sector-erase=2000", home.File(std::string(names[b]) + ".state")),
                                   "-q", "write", home.File(std::string(names[b]) + std::to_string(i) + ".bin"),
                                   "--bank", "1"},
          home.path);
    for (int b = 0; b < 2; ++b) {
      const RunResult r = runs[b]->Wait();
      ASSERT_EQ(r.code, 0) << names[b] << i << ": " << r.err;
    }
  }

  const std::vector<TListed> listed = Listed(home);
  ASSERT_EQ(listed.size(), 2u * kPairs);
  std::set<std::string> files;
  for (const TListed& l : listed) files.insert(l.file);
  EXPECT_EQ(files.size(), 2u * kPairs) << "a backup is listed twice";
  // Every backup holds what one board held before one of its writes, and
  // together they are every such state: none was lost or replaced.
  std::multiset<std::vector<uint8_t>> expected, kept;
  for (int b = 0; b < 2; ++b) expected.insert(held[b].begin(), held[b].end() - 1);
  for (const std::string& f : files) kept.insert(ReadBytes(home.File("backups/" + f)));
  EXPECT_TRUE(kept == expected) << "the backups are not what the boards held";
  const RunResult check = RunCli({"history", "--check"}, home.path);
  EXPECT_EQ(check.code, 0) << check.out << check.err;
  EXPECT_EQ(Count(check.out, "  ok"), 2u * kPairs) << check.out;
  // The index has one line per backup, and per write its start, its end and
  // the mark of its backup as written.
  EXPECT_EQ(Lines(ReadText(home.File("backups/index.txt"))).size(), 8u * kPairs);

  // The oldest backup of board x, restored by name, gives back what x held first.
  std::string oldest;
  for (const std::string& f : files)
    if (ReadBytes(home.File("backups/" + f)) == held[0][0]) oldest = f;
  ASSERT_FALSE(oldest.empty());
  const std::string xState = home.File("x.state");
  const RunResult r = RunCli({"--port-backend", Sim("aldra-pro,sector-erase=2000", xState), "-q", "restore", oldest},
                             home.path);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(ReadBytes(xState) == WithBank1(held[0][0]));
}

TEST(BackupStore, ARetryLoopOfFailingWritesKeepsWhatTheBoardHeldBeforeTheFirstTry) {
  TempHome home;
  WriteText(home.File("aldrabm.ini"), "[Backup]\nKeep=3\n");
  const std::string state = home.File("state.bin"), file = home.File("new.bin");
  const std::vector<uint8_t> before = BankImage(50);
  WriteBytes(state, WithBank1(before));
  WriteBytes(file, BankImage(51));
  // Each try fails a little further on in the last sector, so that each
  // leaves the board half-written its own way and its backup is a file of
  // its own.
  for (int attempt = 1; attempt <= 5; ++attempt) {
    const std::string fault = "fault=dq5/" + std::to_string(0x30000 + 0x100 * attempt);
    const RunResult r = RunCli({"--port-backend", Sim("aldra-pro,sector-erase=2000," + fault, state), "-q", "write",
                                file, "--bank", "1"},
                               home.path);
    ASSERT_NE(r.code, 0) << attempt << ": " << r.err;
    EXPECT_NE(ReadBytes(state), WithBank1(before)) << attempt;
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(home.File("backups")))
    if (e.path().extension() == ".bin") names.push_back(e.path().filename().string());
  bool found = false;
  for (const std::string& n : names) found = found || ReadBytes(home.File("backups/" + n)) == before;
  EXPECT_TRUE(found) << "the backup from before the first try was pruned";
  EXPECT_LE(names.size(), 4u) << "Keep=3 and the spared one";

  // A write that succeeds ends the run: that backup may go with the rest now.
  const RunResult ok = RunCli({"--port-backend", Sim("aldra-pro,sector-erase=2000", state), "-q", "write", file,
                               "--bank", "1"},
                              home.path);
  ASSERT_EQ(ok.code, 0) << ok.err;
  WriteBytes(home.File("other.bin"), BankImage(52));
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(RunCli({"--port-backend", Sim("aldra-pro,sector-erase=2000", state), "-q", "write",
                      home.File(i % 2 ? "new.bin" : "other.bin"), "--bank", "1"},
                     home.path)
                  .code,
              0);
  size_t files = 0;
  found = false;
  for (const auto& e : fs::directory_iterator(home.File("backups")))
    if (e.path().extension() == ".bin") {
      ++files;
      found = found || ReadBytes(e.path().string()) == before;
    }
  EXPECT_EQ(files, 3u);
  EXPECT_FALSE(found) << "still spared after a write of the range succeeded";
}

TEST(BackupStore, TheSameBytesOfABoardAndRangeAreStoredOnce) {
  TempHome home;
  const std::string state = home.File("state.bin");
  const std::vector<uint8_t> a = BankImage(60), b = BankImage(61);
  WriteBytes(home.File("a.bin"), a);
  WriteBytes(home.File("b.bin"), b);
  WriteBytes(state, WithBank1(a));
  const std::string board = Sim("aldra-pro,sector-erase=2000", state);
  for (const char* f : {"b.bin", "a.bin", "b.bin"})
    ASSERT_EQ(RunCli({"--port-backend", board, "-q", "write", home.File(f), "--bank", "1"}, home.path).code, 0);
  // Backups: a, b, a. The third line names the first's file.
  const std::vector<TListed> listed = Listed(home);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].file, listed[2].file);
  EXPECT_NE(listed[0].file, listed[1].file);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(home.File("backups"))) files += e.path().extension() == ".bin";
  EXPECT_EQ(files, 2u);
  ASSERT_EQ(RunCli({"--port-backend", board, "-q", "restore", "1"}, home.path).code, 0);
  EXPECT_TRUE(ReadBytes(state) == WithBank1(a));
}

TEST(BackupStore, AStoppedRestoreRunAgainAsTypedRefusesAndNamesTheBackupThatFinishesIt) {
  TempHome home;
  const std::string state = home.File("state.bin");
  const std::vector<uint8_t> old = BankImage(70), next = BankImage(71);
  WriteBytes(state, WithBank1(old));
  WriteBytes(home.File("next.bin"), next);
  ASSERT_EQ(RunCli({"--port-backend", Sim("aldra-pro,sector-erase=2000", state), "-q", "write",
                    home.File("next.bin"), "--bank", "1"},
                   home.path)
                .code,
            0);
  const std::string meant = Listed(home).at(0).file;  // holds old

  {
    // A board that keeps pace with the wall clock: the stop lands in the
    // first sector erase, after the restore kept its own backup.
    aldrabm::test::TCliProcess restore({"--port-backend", Sim("aldra-pro,pace=1", state), "restore", "1"}, home.path);
    ASSERT_TRUE(restore.ReadUntil("Backup of 0x000000-0x03FFFF kept in ")) << restore.result.err;
    restore.Signal(SIGINT);
    const RunResult stopped = restore.Wait();
    ASSERT_EQ(stopped.code, 4) << stopped.err;
    // By name: the numbers have moved.
    EXPECT_TRUE(Contains(stopped.err, "To finish the restore: aldrabm-cli restore " + meant)) << stopped.err;
    EXPECT_TRUE(Contains(stopped.err, "before is kept in ")) << stopped.err;
  }
  const std::vector<uint8_t> half = ReadBytes(state);
  ASSERT_NE(half, WithBank1(old));
  ASSERT_NE(half, WithBank1(next));

  const std::string board = Sim("aldra-pro,sector-erase=2000", state);
  const RunResult again = RunCli({"--port-backend", board, "restore", "1"}, home.path);
  EXPECT_EQ(again.code, 1) << again.err;
  EXPECT_TRUE(Contains(again.err, "Error: The restore of " + meant + " did not finish")) << again.err;
  EXPECT_TRUE(Contains(again.err, "To finish that restore: aldrabm-cli restore " + meant)) << again.err;
  EXPECT_EQ(ReadBytes(state), half) << "the refused restore changed the board";

  const RunResult named = RunCli({"--port-backend", board, "-q", "restore", meant}, home.path);
  ASSERT_EQ(named.code, 0) << named.err;
  EXPECT_TRUE(ReadBytes(state) == WithBank1(old));
  // Finished, numbers mean what history shows again.
  const RunResult byNumber = RunCli({"--port-backend", board, "-q", "restore", "3"}, home.path);
  EXPECT_EQ(byNumber.code, 0) << byNumber.err;
}

TEST(BackupStore, HandEditedLinesAreKeptAndFilesWithoutALineStillCount) {
  TempHome home;
  const std::string state = home.File("state.bin");
  WriteBytes(state, WithBank1(BankImage(80)));
  const std::string board = Sim("aldra-pro,sector-erase=2000", state);
  for (uint32_t seed : {81u, 82u}) {
    WriteBytes(home.File("f.bin"), BankImage(seed));
    ASSERT_EQ(RunCli({"--port-backend", board, "-q", "write", home.File("f.bin"), "--bank", "1"}, home.path).code, 0);
  }
  const std::string index = home.File("backups/index.txt");
  std::vector<std::string> lines = Lines(ReadText(index));
  // The records of the writes' start and end are not what this is about.
  std::erase_if(lines, [](const std::string& l) { return l.rfind("began\t", 0) == 0 || l.rfind("ended\t", 0) == 0; });
  ASSERT_EQ(lines.size(), 4u);  // two backups, each with its "written" line
  // A typo in the first backup's range, and a comment.
  const std::string broken = std::regex_replace(lines[0], std::regex("\t0x000000\t"), "\t0x00000g\t");
  ASSERT_NE(broken, lines[0]);
  WriteText(index, "# mine\n" + broken + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n");

  const RunResult h = RunCli({"history"}, home.path);
  EXPECT_EQ(h.code, 0);
  EXPECT_TRUE(Contains(h.err, "1 line of " + index + " could not be read (line 2)")) << h.err;
  EXPECT_TRUE(Contains(h.out, "(no index line)")) << h.out;
  EXPECT_EQ(Count(h.out, "aldra-pro"), 2u) << h.out;

  // The next write leaves the comment and the broken line as they were.
  WriteBytes(home.File("f.bin"), BankImage(83));
  ASSERT_EQ(RunCli({"--port-backend", board, "-q", "write", home.File("f.bin"), "--bank", "1"}, home.path).code, 0);
  const std::string text = ReadText(index);
  EXPECT_EQ(text.rfind("# mine\n" + broken + "\n", 0), 0u) << text;

  // The backup whose line is broken is restored from its file alone.
  std::smatch file;
  ASSERT_TRUE(std::regex_search(broken, file, std::regex("^[^\t]+")));
  const RunResult r = RunCli({"--port-backend", board, "-q", "restore", file.str()}, home.path);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(ReadBytes(state) == WithBank1(BankImage(80)));
}

TEST(BackupStore, HistoryCheckMarksDamagedBackupsAndBankFollowsOneBoard) {
  TempHome home;
  const std::string pro = home.File("pro.bin"), orvik = home.File("orvik.bin");
  WriteBytes(pro, WithBank1(BankImage(90)));
  std::vector<uint8_t> orvikFlash(2 * kMB, 0xFF);
  const std::vector<uint8_t> orvikBank = BankImage(91);
  std::copy(orvikBank.begin(), orvikBank.end(), orvikFlash.begin());
  WriteBytes(orvik, orvikFlash);
  for (uint32_t seed : {92u, 93u, 94u}) {
    WriteBytes(home.File("f.bin"), BankImage(seed));
    ASSERT_EQ(RunCli({"--port-backend", Sim("aldra-pro,sector-erase=2000", pro), "-q", "write", home.File("f.bin"),
                      "--bank", "1"},
                     home.path)
                  .code,
              0);
  }
  ASSERT_EQ(RunCli({"--port-backend", Sim("orvik-pro,sector-erase=2000", orvik), "-q", "write", home.File("f.bin"),
                    "--bank", "1"},
                   home.path)
                .code,
            0);

  // history --bank 1 holds both boards' bank 1; --board keeps one.
  EXPECT_EQ(Listed(home, {"--bank", "1"}).size(), 4u);
  const std::vector<TListed> orvikOnly = Listed(home, {"--bank", "1", "--board", "orvik-pro"});
  ASSERT_EQ(orvikOnly.size(), 1u);
  EXPECT_EQ(orvikOnly[0].board, "orvik-pro");
  EXPECT_EQ(Listed(home, {"--board", "aldra-pro"}).size(), 3u);

  // One flipped byte in one, another cut short.
  const std::vector<TListed> all = Listed(home);
  ASSERT_EQ(all.size(), 4u);
  std::vector<uint8_t> bytes = ReadBytes(home.File("backups/" + all[1].file));
  bytes[0x1234] ^= 0x01;
  WriteBytes(home.File("backups/" + all[1].file), bytes);
  bytes = ReadBytes(home.File("backups/" + all[2].file));
  bytes.resize(bytes.size() - 1);
  WriteBytes(home.File("backups/" + all[2].file), bytes);
  const RunResult plain = RunCli({"history"}, home.path);
  EXPECT_EQ(plain.code, 0);
  EXPECT_FALSE(Contains(plain.out, "DAMAGED")) << plain.out;
  const RunResult check = RunCli({"history", "--check"}, home.path);
  EXPECT_EQ(check.code, 1);
  const std::vector<std::string> rows = Lines(check.out);
  ASSERT_EQ(rows.size(), 5u) << check.out;
  EXPECT_TRUE(Contains(rows[1], "  ok")) << rows[1];
  EXPECT_TRUE(Contains(rows[2], "DAMAGED: its MD5 digest")) << rows[2];
  EXPECT_TRUE(Contains(rows[3], "DAMAGED: 262143 bytes")) << rows[3];
  EXPECT_TRUE(Contains(rows[4], "  ok")) << rows[4];
  EXPECT_TRUE(Contains(check.err, "Error: 2 backups are damaged")) << check.err;
  const RunResult json = RunCli({"history", "--check", "--json"}, home.path);
  EXPECT_EQ(Count(json.out, "\"damaged\": null"), 2u) << json.out;
}

namespace {

// The erase with its backup in a session of this process, as the erase
// command runs it.
struct TEraseCase {
  const char* name;
  const char* board;
  std::vector<int> banks;
  bool noBackup;
  std::vector<std::pair<uint32_t, uint32_t>> kept;  // ranges kept, first and last address
};

std::vector<int> g_banks;
std::string g_state;

int EraseWithBackup(aldrabm::TCliSession& session) {
  aldrabm::TAldraFlasher& board = session.Board();
  aldrabm::TCliJobHost host(session);
  aldrabm::TBackupKeeper keeper(host);
  aldrabm::EraseWithBackup(host, board, g_banks, !session.Options().noBackup, keeper);
  return 0;
}

}  // namespace

TEST(BackupStore, AnEraseKeepsWhatItClearsUnlessNoBackup) {
  const TEraseCase cases[] = {
      {"adjacent banks in any order are one range", "aldra-pro,sector-erase=2000", {3, 1, 2}, false,
       {{0, 0xBFFFF}}},
      {"banks apart are ranges apart", "aldra-pro,sector-erase=2000", {4, 2}, false,
       {{0x40000, 0x7FFFF}, {0xC0000, 0xFFFFF}}},
      {"the whole chip", "aldra-lite,chip-erase=20000", {}, false, {{0, 0xFFFFF}}},
      {"--no-backup", "aldra-pro,sector-erase=2000", {1}, true, {}},
  };
  for (const TEraseCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    setenv("ALDRABM_HOME", home.path.c_str(), 1);
    const std::vector<uint8_t> flash = BiosImage(kMB, kBank, 99);
    g_state = home.File("state.bin");
    WriteBytes(g_state, flash);
    g_banks = c.banks;
    aldrabm::TCliOptions options;
    options.portBackend = Sim(c.board, g_state);
    options.quiet = true;
    options.noBackup = c.noBackup;
    testing::internal::CaptureStderr();
    int code;
    {
      aldrabm::TCliSession session(options);
      code = session.Run(EraseWithBackup);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0) << err;
    const std::vector<aldrabm::TBackupEntry> entries = aldrabm::ReadBackupIndex(home.File("backups/"));
    ASSERT_EQ(entries.size(), c.kept.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].first, c.kept[i].first);
      EXPECT_EQ(entries[i].last, c.kept[i].second);
      EXPECT_EQ(entries[i].command, "erase");
      EXPECT_TRUE(ReadBytes(home.File("backups/" + entries[i].file)) ==
                  Slice(flash, entries[i].first, entries[i].last - entries[i].first + 1));
    }
    unsetenv("ALDRABM_HOME");
  }
}

TEST(BackupStore, AFileNoLineNamesIsPrunedWithTheRestOldestFirst) {
  TempHome home;
  WriteText(home.File("aldrabm.ini"), "[Backup]\nKeep=2\n");
  fs::create_directories(home.File("backups"));
  // Left by hand, or by a program killed between its file and its line.
  const std::string old = "20200101-000000-aldra-pro-0x000000-0x03FFFF.bin";
  const std::string newer = "20991231-235959-aldra-pro-0x040000-0x07FFFF-1-1.bin";
  WriteBytes(home.File("backups/" + old), BankImage(100));
  WriteBytes(home.File("backups/" + newer), BankImage(101));
  const std::string state = home.File("state.bin");
  WriteBytes(state, WithBank1(BankImage(102)));
  WriteBytes(home.File("f.bin"), BankImage(103));
  ASSERT_EQ(RunCli({"--port-backend", Sim("aldra-pro,sector-erase=2000", state), "-q", "write", home.File("f.bin"),
                    "--bank", "1"},
                   home.path)
                .code,
            0);
  EXPECT_FALSE(fs::exists(home.File("backups/" + old)));
  EXPECT_TRUE(fs::exists(home.File("backups/" + newer))) << "the newest file went";
  const std::vector<TListed> listed = Listed(home);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].file, newer);
  EXPECT_EQ(listed[0].command, "");
}

TEST(BackupName, DescribesABackupByItsNameAlone) {
  struct TCase {
    const char* name;
    bool ok;
    const char* board;
    uint32_t first, last;
  } cases[] = {
      {"20261215-201300-aldra-pro-0x040000-0x07FFFF.bin", true, "aldra-pro", 0x40000, 0x7FFFF},
      {"20261215-201300-orvik-pro-0x000000-0x1FFFFF-4242-3.bin", true, "orvik-pro", 0, 0x1FFFFF},
      {"20261215-201300-aldra-lite-0x000000-0x0FFFFF-2.bin", true, "aldra-lite", 0, 0xFFFFF},
      {"20261215-201300-aldra-pro-0x07FFFF-0x040000.bin", false, "", 0, 0},  // ends before it starts
      {"20261215-201300-aldra-pro-0x040000-0x07FFFF.bin.part", false, "", 0, 0},
      {".part-12-1", false, "", 0, 0},
      {"mine.bin", false, "", 0, 0},
  };
  for (const TCase& c : cases) {
    aldrabm::TBackupEntry e;
    ASSERT_EQ(aldrabm::ParseBackupName(c.name, e), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(e.board, c.board) << c.name;
    EXPECT_EQ(e.first, c.first) << c.name;
    EXPECT_EQ(e.last, c.last) << c.name;
    EXPECT_EQ(e.time, "2026-12-15 20:13:00") << c.name;
    EXPECT_FALSE(e.indexed);
  }
}

// The command as a user runs it: an erase of a bank keeps what the bank
// held, history lists it as the erase's, and restore brings the bank back.
TEST(BackupStore, AnErasedBankComesBackWithRestore) {
  TempHome home;
  const std::string state = home.File("board.bin");
  const std::vector<uint8_t> before = BiosImage(kMB, kBank, 31);
  WriteBytes(state, before);
  const std::string board = "sim:aldra-pro,sector-erase=2000:" + state;
  const RunResult erase = RunCli({"--port-backend", board, "erase", "--bank", "2"}, home.path);
  ASSERT_EQ(erase.code, 0) << erase.err;
  EXPECT_TRUE(Contains(erase.err, "Backup of 0x040000-0x07FFFF kept in")) << erase.err;
  const RunResult history = RunCli({"history"}, home.path);
  EXPECT_EQ(history.code, 0) << history.err;
  EXPECT_TRUE(Contains(history.out, "0x040000-0x07FFFF  erase")) << history.out;
  const RunResult restore = RunCli({"--port-backend", board, "-q", "restore", "1"}, home.path);
  ASSERT_EQ(restore.code, 0) << restore.err;
  EXPECT_TRUE(aldrabm::test::BoardFlash(state) == before) << "the bank did not come back";
}
