// SPDX-License-Identifier: GPL-3.0-or-later
// Nothing a write replaces is lost: aldrabm-cli keeps it as a backup, lists
// the backups (history), writes one back (restore), and shows where the
// board differs from a file (diff, verify --diff), on the virtual boards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ostream>
#include <regex>

#include "cli_test_util.h"
#include "tests/base/unprivileged_test_util.h"
#include "tests/support/text.h"

using namespace clitest;

namespace {

using aldrabm::test::Contains;
using aldrabm::test::Count;

std::string Sim(const std::string& board, const std::string& state) { return "sim:" + board + ":" + state; }

// A 512 KB bank image: random bytes in its first 32 KB, blank after them, so
// that even the Aldra Lite (which writes its whole chip) programs little.
std::vector<uint8_t> SmallImage(uint32_t seed) {
  std::vector<uint8_t> bytes = BiosImage(0x8000, 0x8000, seed);
  bytes.resize(2 * kBank, 0xFF);
  return bytes;
}

std::vector<std::string> BackupFiles(const TempHome& home) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(home.File("backups"), ec))
    if (e.path().extension() == ".bin") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Board {
  const char* name;
  size_t flashSize;
  bool wholeChip;  // erases only the whole chip: the backup is the whole flash
};

const Board kBoards[] = {
    {"aldra-pro", kMB, false},
    {"orvik-pro", 2 * kMB, false},
    {"aldra-lite", kMB, true},
};

void PrintTo(const Board& b, std::ostream* os) { *os << b.name; }

class CliBackupCycle : public ::testing::TestWithParam<Board> {};

INSTANTIATE_TEST_SUITE_P(Boards, CliBackupCycle, ::testing::ValuesIn(kBoards),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                           return n;
                         });

}  // namespace

TEST_P(CliBackupCycle, WriteWriteRestoreBringsTheFirstImageBackAndDiffFindsOneByte) {
  const Board& b = GetParam();
  TempHome home;
  const std::string state = home.File("state.bin");
  const std::string a = home.File("a.bin"), bFile = home.File("b.bin"), a1 = home.File("a1.bin");
  const std::vector<uint8_t> imageA = SmallImage(1), imageB = SmallImage(2);
  WriteBytes(a, imageA);
  WriteBytes(bFile, imageB);
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--port-backend", Sim(b.name, state)});
    return RunCli(args, home.path);
  };

  RunResult w1 = run({"write", a, "--bank", "1"});
  ASSERT_EQ(w1.code, 0) << w1.err;
  RunResult w2 = run({"write", bFile, "--bank", "1"});
  ASSERT_EQ(w2.code, 0) << w2.err;
  EXPECT_TRUE(Contains(w2.err, "Backup of 0x000000-")) << w2.err;

  // The second write's backup holds A as the board had it: the bank on the
  // Pro boards, the whole flash where only the chip can be erased.
  ASSERT_EQ(BackupFiles(home).size(), 2u);
  RunResult h = run({"history", "--json"});
  EXPECT_EQ(Count(h.out, "\"id\":"), 2u) << h.out;
  // The newest first; its name carries the process that made it and a
  // number, so that no two programs ever take the same name.
  std::smatch newest;
  ASSERT_TRUE(std::regex_search(h.out, newest, std::regex("\"file\": \"([^\"]+)\"")));
  const std::string last = b.wholeChip ? "0x0FFFFF" : "0x07FFFF";
  EXPECT_TRUE(std::regex_match(newest[1].str(), std::regex(R"(\d{8}-\d{6}-)" + std::string(b.name) + "-0x000000-" +
                                                           last + R"(-\d+-\d+\.bin)")))
      << newest[1];
  std::vector<uint8_t> kept = ReadBytes(home.File("backups/" + newest[1].str()));
  ASSERT_EQ(kept.size(), b.wholeChip ? b.flashSize : imageA.size());
  EXPECT_TRUE(std::equal(imageA.begin(), imageA.end(), kept.begin()));

  RunResult r = run({"restore", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<uint8_t> flash = ReadBytes(state);
  ASSERT_EQ(flash.size(), b.flashSize);
  EXPECT_TRUE(std::equal(imageA.begin(), imageA.end(), flash.begin())) << "the board does not hold A again";
  EXPECT_TRUE(std::all_of(flash.begin() + static_cast<long>(imageA.size()), flash.end(),
                          [](uint8_t v) { return v == 0xFF; }));

  // The restore kept a backup too: it can itself be undone.
  h = run({"history"});
  EXPECT_EQ(h.code, 0);
  std::vector<std::string> lines;
  for (size_t from = 0, at; (at = h.out.find('\n', from)) != std::string::npos; from = at + 1)
    lines.push_back(h.out.substr(from, at - from));
  ASSERT_EQ(lines.size(), 4u) << h.out;  // heading and three backups, newest first
  EXPECT_EQ(lines[1].rfind("1  ", 0), 0u) << lines[1];
  EXPECT_TRUE(Contains(lines[1], "restore")) << lines[1];
  EXPECT_TRUE(Contains(lines[3], "write")) << lines[3];

  std::vector<uint8_t> changed = imageA;
  changed[0x1234] ^= 0x5A;
  WriteBytes(a1, changed);
  RunResult d = run({"diff", a1, "--bank", "1"});
  EXPECT_EQ(d.code, 3) << d.err;
  EXPECT_EQ(Count(d.out, "\n0x") + (d.out.rfind("0x", 0) == 0 ? 1 : 0), 1u) << d.out;
  EXPECT_TRUE(Contains(d.out, "0x001234-0x001234: 1 byte differs (sector 0, bank 1)")) << d.out;
  EXPECT_TRUE(Contains(d.out, "1 byte differs in all, in 1 range")) << d.out;
  RunResult same = run({"diff", a, "--bank", "1"});
  EXPECT_EQ(same.code, 0) << same.out << same.err;
}

TEST(CliBackup, WhenAWriteKeepsABackup) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool changes;  // the file differs from the board
    bool kept;
    const char* note;  // on stderr
  } cases[] = {
      {"a smart write that changes something", {}, true, true, "Backup of 0x040000-0x07FFFF kept in "},
      {"a write that changes nothing", {}, false, false, "nothing erased or programmed"},
      {"--no-backup says so", {"--no-backup"}, true, false, "No backup is kept: --no-backup"},
      {"--plain reads nothing first", {"--plain"}, true, false, "No backup is kept: --plain"},
      {"--plain --backup reads first", {"--plain", "--backup"}, true, true, "Backup of 0x040000-0x07FFFF kept in "},
  };
  for (const Case& c : cases) {
    TempHome home;
    const std::string state = home.File("state.bin");
    std::vector<uint8_t> before(kMB, 0xFF);
    const std::vector<uint8_t> old = BiosImage(kBank, kBank, 5);
    std::copy(old.begin(), old.end(), before.begin() + kBank);
    WriteBytes(state, before);
    const std::string file = home.File("bank.bin");
    // A file that differs in the first 8 KB of each sector and is blank after
    // them still needs every sector erased; sector erases of 2 ms.
    std::vector<uint8_t> changed = BiosImage(kBank, kBank, 6);
    for (size_t s = 0; s < kBank; s += 0x10000)
      std::fill(changed.begin() + static_cast<long>(s + 0x2000), changed.begin() + static_cast<long>(s + 0x10000),
                0xFF);
    WriteBytes(file, c.changes ? changed : old);
    std::vector<std::string> args = {"--port-backend", Sim("aldra-pro,sector-erase=2000", state), "write", file,
                                     "--bank", "2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = RunCli(args, home.path);
    EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
    EXPECT_TRUE(Contains(r.err + r.out, c.note)) << c.name << ": " << r.err;
    std::vector<std::string> files = BackupFiles(home);
    EXPECT_EQ(files.size(), c.kept ? 1u : 0u) << c.name;
    if (c.kept && files.size() == 1) {
      EXPECT_EQ(ReadBytes(home.File("backups/" + files[0])), old) << c.name;
    }
  }
}

TEST(CliBackup, AWriteWhoseBackupCannotBeStoredDoesNotTouchTheBoard) {
  TempHome home;
  const std::string state = home.File("state.bin");
  const std::vector<uint8_t> before = BiosImage(kMB, kBank, 7);
  WriteBytes(state, before);
  const std::string file = home.File("new.bin");
  // Blank after the first 8 KB of each sector: the forced write below
  // programs little, yet must erase every sector. Erases of 2 ms.
  std::vector<uint8_t> next = BiosImage(kMB, kBank, 8);
  for (size_t s = 0; s < kMB; s += 0x10000)
    std::fill(next.begin() + static_cast<long>(s + 0x2000), next.begin() + static_cast<long>(s + 0x10000), 0xFF);
  WriteBytes(file, next);
  const std::string board = Sim("aldra-pro,sector-erase=2000", state);
  fs::create_directories(home.File("backups"));
  // Where the user the test becomes can start it.
  const aldrabm::test::TCliProgramCopy program(home.path);
  EXPECT_TRUE(aldrabm::test::RunUnprivileged(
      [&] {
        // The folder the backups go to takes no new file.
        ASSERT_EQ(chmod(home.File("backups").c_str(), 0500), 0);
        RunResult r = RunCli({"--port-backend", board, "write", file}, home.path);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_TRUE(Contains(r.err, "No backup of what the write replaces could be stored")) << r.err;
        EXPECT_TRUE(Contains(r.err, "--no-backup")) << r.err;
        // Every sector of the new file differs from the board's: any erase or
        // program would show in the board's state.
        EXPECT_EQ(ReadBytes(state), before) << "the board was changed";
        // On purpose, the same write goes ahead.
        RunResult forced = RunCli({"--port-backend", board, "write", file, "--no-backup"}, home.path);
        EXPECT_EQ(forced.code, 0) << forced.err;
        EXPECT_EQ(ReadBytes(state), ReadBytes(file));
      },
      {home.path}));
}

TEST(CliBackup, OldBackupsArePrunedPastKeepNewestNeverGoes) {
  TempHome home;
  WriteText(home.File("aldrabm.ini"), "[Backup]\nKeep=2\n");
  const std::string state = home.File("state.bin");
  std::vector<std::string> made;
  for (uint32_t seed = 10; seed < 14; ++seed) {
    const std::string file = home.File("bank" + std::to_string(seed) + ".bin");
    std::vector<uint8_t> image = BiosImage(0x1000, 0x1000, seed);
    image.resize(kBank, 0xFF);
    WriteBytes(file, image);
    RunResult r = RunCli({"--port-backend", Sim("aldra-pro", state), "write", file, "--bank", "1"}, home.path);
    ASSERT_EQ(r.code, 0) << r.err;
  }
  std::vector<std::string> files = BackupFiles(home);
  EXPECT_EQ(files.size(), 2u);
  RunResult h = RunCli({"history", "--json"}, home.path);
  EXPECT_EQ(Count(h.out, "\"id\":"), 2u) << h.out;
  // The newest backup holds what the third write left: bank13's write replaced bank12.
  EXPECT_TRUE(Contains(h.out, "bank12.bin") || Contains(h.out, "bank13.bin")) << h.out;
  EXPECT_TRUE(Contains(h.out, "bank13.bin")) << h.out;
  EXPECT_FALSE(Contains(h.out, "bank10.bin")) << h.out;
}

TEST(CliBackup, RestoreRefusesAnotherBoardOrADamagedBackupUnlessForced) {
  TempHome home;
  const std::string pro = home.File("pro.bin"), lite = home.File("lite.bin");
  // Erases of a few milliseconds: which board a backup goes back to is under test.
  const std::string proBoard = "aldra-pro,sector-erase=2000", liteBoard = "aldra-lite,chip-erase=20000";
  const std::string a = home.File("a.bin");
  WriteBytes(a, SmallImage(20));
  WriteBytes(home.File("b.bin"), SmallImage(21));
  ASSERT_EQ(RunCli({"--port-backend", Sim(proBoard, pro), "-q", "write", a, "--bank", "1"}, home.path).code, 0);
  ASSERT_EQ(RunCli({"--port-backend", Sim(proBoard, pro), "-q", "write", home.File("b.bin"), "--bank", "1"},
                   home.path)
                .code,
            0);
  WriteBytes(lite, std::vector<uint8_t>(kMB, 0xFF));

  RunResult other = RunCli({"--port-backend", Sim(liteBoard, lite), "restore", "1"}, home.path);
  EXPECT_EQ(other.code, 1);
  EXPECT_TRUE(Contains(other.err, "aldra-pro")) << other.err;
  EXPECT_TRUE(Contains(other.err, "--force")) << other.err;
  EXPECT_EQ(ReadBytes(lite), std::vector<uint8_t>(kMB, 0xFF));

  RunResult forced = RunCli({"--port-backend", Sim(liteBoard, lite), "restore", "1", "--force"}, home.path);
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(Slice(ReadBytes(lite), 0, 2 * kBank), ReadBytes(a));

  RunResult missing = RunCli({"--port-backend", Sim(proBoard, pro), "restore", "9"}, home.path);
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(Contains(missing.err, "history lists 1 to 3")) << missing.err;

  // By file name, after a byte of the backup was changed on disk.
  std::vector<std::string> files = BackupFiles(home);
  ASSERT_FALSE(files.empty());
  std::vector<uint8_t> bytes = ReadBytes(home.File("backups/" + files[0]));
  bytes[100] ^= 1;
  WriteBytes(home.File("backups/" + files[0]), bytes);
  const std::vector<uint8_t> proBefore = ReadBytes(pro);
  RunResult damaged = RunCli({"--port-backend", Sim(proBoard, pro), "restore", files[0]}, home.path);
  EXPECT_EQ(damaged.code, 1);
  EXPECT_TRUE(Contains(damaged.err, "is not what its index line says")) << damaged.err;
  EXPECT_EQ(ReadBytes(pro), proBefore);
}

TEST(CliBackup, HistoryNamesBanksFromTheDictionaryAndFollowsOneBank) {
  TempHome home;
  const std::string state = home.File("state.bin");
  // Blank after the first 8 KB of each sector, so that the board programs little.
  std::vector<uint8_t> first = BiosImage(kBank, kBank, 30), second = BiosImage(kBank, kBank, 31);
  for (std::vector<uint8_t>* bytes : {&first, &second})
    for (size_t s = 0; s < kBank; s += 0x10000)
      std::fill(bytes->begin() + static_cast<long>(s + 0x2000), bytes->begin() + static_cast<long>(s + 0x10000), 0xFF);
  WriteBytes(home.File("first.bin"), first);
  WriteBytes(home.File("second.bin"), second);
  // Erases of 2 ms: the history is under test, not the chip's times.
  const std::string board = Sim("aldra-pro,sector-erase=2000", state);
  for (const char* f : {"first.bin", "second.bin"})
    ASSERT_EQ(RunCli({"--port-backend", board, "-q", "write", home.File(f), "--bank", "3"}, home.path).code, 0);
  // Another bank changes too, so that --bank has something to leave out.
  ASSERT_EQ(RunCli({"--port-backend", board, "-q", "write", home.File("first.bin"), "--bank", "1"}, home.path).code,
            0);
  // Named after the backups were made: history looks the digests up anew.
  ASSERT_EQ(RunCli({"dict", "set", Md5Sum(home.File("first.bin")), "Board BIOS 1.0"}, home.path).code, 0);
  RunResult all = RunCli({"history"}, home.path);
  EXPECT_EQ(all.code, 0);
  EXPECT_TRUE(Contains(all.out, "3: Board BIOS 1.0")) << all.out;  // what the second write replaced
  RunResult bank3 = RunCli({"history", "--bank", "3"}, home.path);
  EXPECT_TRUE(Contains(bank3.out, "Bank 3 held")) << bank3.out;
  EXPECT_EQ(Count(bank3.out, "0x080000-0x0BFFFF"), 2u) << bank3.out;  // the two writes at bank 3, numbered as in the full list
  EXPECT_TRUE(Contains(bank3.out, "\n2  ")) << bank3.out;
  EXPECT_TRUE(Contains(bank3.out, "\n3  ")) << bank3.out;
}

TEST(CliVerify, AFailedVerifyCountsEveryDifferingByte) {
  TempHome home;
  const std::string state = home.File("state.bin");
  const std::vector<uint8_t> image = BiosImage(kMB, kBank, 40);
  WriteBytes(state, image);
  std::vector<uint8_t> file = image;
  for (size_t at : {0x100u, 0x108u, 0x90000u}) file[at] ^= 0xFF;
  WriteBytes(home.File("f.bin"), file);
  RunResult r = RunCli({"--port-backend", Sim("aldra-pro", state), "verify", home.File("f.bin")}, home.path);
  EXPECT_EQ(r.code, 3);
  EXPECT_TRUE(Contains(r.err, "Error at flash address 0x000100")) << r.err;
  EXPECT_TRUE(Contains(r.err, "3 bytes differ in all, in 2 ranges")) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  RunResult d = RunCli({"--port-backend", Sim("aldra-pro", state), "verify", "--diff", home.File("f.bin")}, home.path);
  EXPECT_EQ(d.code, 3);
  EXPECT_TRUE(Contains(d.out, "0x000100-0x000108: 2 bytes differ (sector 0, bank 1)")) << d.out;
  EXPECT_TRUE(Contains(d.out, "0x090000-0x090000: 1 byte differs (sector 9, bank 3)")) << d.out;
  RunResult j = RunCli({"--port-backend", Sim("aldra-pro", state), "diff", "--json", home.File("f.bin")}, home.path);
  EXPECT_EQ(j.code, 3);
  EXPECT_TRUE(Contains(j.out, "\"differing\": 3, \"ranges\": [")) << j.out;
}
