// SPDX-License-Identifier: GPL-3.0-or-later
// A rescue belongs to the board, not to the file: after a Lite bank write is
// killed mid-programming, every bank write to that board is refused whatever
// its file and folder, naming the rescue file and the command that writes it
// back, until that write has succeeded. A rescue file another user made is
// never suggested, and another user's files and folders steer nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_test_util.h"
#include "tests/base/unprivileged_test_util.h"
#include "tests/support/board_file.h"
#include "tests/support/text.h"

using namespace clitest;

namespace {

using aldrabm::test::BoardFlash;
using aldrabm::test::Contains;

// Blank but for the first `filled` bytes of every block and its signatures: a
// Lite rewrite of the whole chip stays quick.
std::vector<uint8_t> SparseImage(size_t size, size_t blockSize, uint32_t seed, size_t filled) {
  std::vector<uint8_t> bytes = BiosImage(size, blockSize, seed);
  for (size_t block = 0; block < size; block += blockSize)
    std::fill(bytes.begin() + static_cast<long>(block + filled),
              bytes.begin() + static_cast<long>(block + blockSize - 32), 0xFF);
  return bytes;
}

constexpr char kLite[] = "sim:aldra-lite,chip-erase=20000:";

// A Lite board, and a bank file for its bank 3 in a folder of its own.
struct KilledLiteBankWrite {
  KilledLiteBankWrite() {
    old = SparseImage(kMB, 2 * kBank, 31, 0x8000);
    half = SparseImage(2 * kBank, 2 * kBank, 32, 0x8000);
    intended = old;
    std::copy(half.begin(), half.end(), intended.begin() + static_cast<long>(2 * kBank));
    WriteBytes(state, old);
    WriteBytes(file, half);
  }
  // The bank write, killed by the board at port access `at`.
  RunResult Kill(uint64_t at) const {
    return RunCli({"--port-backend", "sim:aldra-lite,chip-erase=20000,fault=kill/" + std::to_string(at) + ":" + state,
                   "-q", "write", file, "--bank", "3"},
                  home.path);
  }
  TempHome home;
  std::string state = home.File("state.bin");
  std::string file = home.Dir("first") + "/a.bin";
  std::string rescue = file + ".whole-flash.bin";
  std::vector<uint8_t> old, half, intended;
};

}  // namespace

// Killed after the chip erase, once early in programming and once late: a
// bank write of another file from another folder (and through a hard link to
// the board's file, the same board) is refused and names the rescue; a
// rescue file that changed since, or that another user now owns, is not
// suggested; writing it back ends the refusal.
TEST(BoardRescue, AKilledLiteBankWriteRefusesEveryBankWriteUntilTheRescueIsWrittenBack) {
  for (const uint64_t at : {82'000'000ull, 95'000'000ull}) {
    SCOPED_TRACE(at);
    KilledLiteBankWrite w;
    const RunResult killed = w.Kill(at);
    ASSERT_EQ(killed.code, 128 + SIGKILL) << killed.err;
    ASSERT_TRUE(fs::exists(w.rescue)) << "killed before the rescue was saved";
    ASSERT_TRUE(ReadBytes(w.rescue) == w.intended);
    const std::vector<uint8_t> halfWritten = BoardFlash(w.state);
    ASSERT_FALSE(halfWritten == w.intended) << "killed after the write was done";

    const std::string other = w.home.Dir("second") + "/b.bin";
    const std::vector<uint8_t> bank1 = SparseImage(2 * kBank, 2 * kBank, 33, 0x4000);
    WriteBytes(other, bank1);
    const std::string link = w.home.File("same-board.bin");
    ASSERT_EQ(::link(w.state.c_str(), link.c_str()), 0);
    for (const std::string& board : {w.state, link}) {
      const RunResult refused = RunCli({"--port-backend", kLite + board, "write", other, "--bank", "1"}, w.home.path);
      EXPECT_EQ(refused.code, 1) << refused.err;
      EXPECT_TRUE(Contains(refused.err, "\"" + w.rescue + "\" holds the whole flash")) << refused.err;
      // The command is this run's, which reaches the board: not the stopped
      // run's, whose fault killed it.
      const std::string command = std::string("aldrabm-cli --port-backend ") + kLite + board + " write " + w.rescue;
      EXPECT_TRUE(Contains(refused.err, "refused until it is written back with: " + command + " .")) << refused.err;
      EXPECT_FALSE(Contains(refused.err, "kill/")) << refused.err;
    }
    EXPECT_TRUE(BoardFlash(w.state) == halfWritten) << "a refused write touched the board";
    EXPECT_FALSE(fs::exists(other + ".whole-flash.bin"));

    // A rescue that no longer holds what was saved is not offered.
    std::vector<uint8_t> changed = w.intended;
    changed[0x123] ^= 0x01;
    WriteBytes(w.rescue, changed);
    RunResult refused = RunCli({"--port-backend", kLite + w.state, "write", other, "--bank", "1"}, w.home.path);
    EXPECT_EQ(refused.code, 1) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "no longer holds what was saved in it")) << refused.err;
    EXPECT_FALSE(Contains(refused.err, "written back with")) << refused.err;
    // Nor does one that is gone, even for a retry of the very same write.
    fs::rename(w.rescue, w.rescue + ".moved");
    refused = RunCli({"--port-backend", kLite + w.state, "write", w.file, "--bank", "3"}, w.home.path);
    EXPECT_EQ(refused.code, 1) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "\"" + w.rescue + "\", which held the whole flash, is no longer there"))
        << refused.err;
    fs::rename(w.rescue + ".moved", w.rescue);
    WriteBytes(w.rescue, w.intended);
    if (aldrabm::test::RunningAsRoot()) {
      const uid_t nobody = aldrabm::test::Nobody().uid;
      ASSERT_EQ(::chown(w.rescue.c_str(), nobody, nobody), 0);
      refused = RunCli({"--port-backend", kLite + w.state, "write", other, "--bank", "1"}, w.home.path);
      EXPECT_EQ(refused.code, 1) << refused.err;
      EXPECT_TRUE(Contains(refused.err, "belongs to nobody now and is not taken as the rescue")) << refused.err;
      EXPECT_FALSE(Contains(refused.err, "written back with")) << refused.err;
      ASSERT_EQ(::chown(w.rescue.c_str(), 0, 0), 0);
    }
    EXPECT_TRUE(BoardFlash(w.state) == halfWritten) << "a refused write touched the board";

    // The rescue written back whole: the board is whole, and bank writes of
    // other files go again.
    const RunResult mended = RunCli({"--port-backend", kLite + w.state, "-q", "write", w.rescue}, w.home.path);
    ASSERT_EQ(mended.code, 0) << mended.err;
    EXPECT_TRUE(BoardFlash(w.state) == w.intended);
    const RunResult next = RunCli({"--port-backend", kLite + w.state, "-q", "write", other, "--bank", "1"}, w.home.path);
    EXPECT_EQ(next.code, 0) << next.err;
    std::vector<uint8_t> expected = w.intended;
    std::copy(bank1.begin(), bank1.end(), expected.begin());
    EXPECT_TRUE(BoardFlash(w.state) == expected);
  }
}

// A rescue file beside the bank file that another user made, in a shared
// sticky folder or in one of root's own, is named with its owner and never
// offered for writing to the board.
TEST(BoardRescue, ARescueFileAnotherUserPlantedIsNeverSuggested) {
  if (!aldrabm::test::RunningAsRoot()) GTEST_SKIP() << "planting another user's file needs root";
  const uid_t nobody = aldrabm::test::Nobody().uid;
  for (const mode_t folderMode : {mode_t{01777}, mode_t{0755}}) {
    SCOPED_TRACE(folderMode);
    TempHome home;
    const std::string state = home.File("state.bin");
    const std::vector<uint8_t> old = SparseImage(kMB, 2 * kBank, 41, 0x2000);
    WriteBytes(state, old);
    const std::string folder = home.Dir("shared");
    ASSERT_EQ(::chmod(folder.c_str(), folderMode), 0);
    const std::string file = folder + "/c.bin";
    WriteBytes(file, SparseImage(2 * kBank, 2 * kBank, 42, 0x2000));
    const std::string planted = file + ".whole-flash.bin";
    const std::vector<uint8_t> theirs = SparseImage(kMB, 2 * kBank, 43, 0x2000);
    WriteBytes(planted, theirs);
    ASSERT_EQ(::chown(planted.c_str(), nobody, nobody), 0);

    const RunResult r = RunCli({"--port-backend", kLite + state, "write", file, "--bank", "3"}, home.path);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, planted + " belongs to nobody, not to root")) << r.err;
    EXPECT_FALSE(Contains(r.err, "Write it back")) << r.err;
    EXPECT_FALSE(Contains(r.err, "write " + planted)) << r.err;
    EXPECT_TRUE(BoardFlash(state) == old);
    EXPECT_TRUE(ReadBytes(planted) == theirs);
  }
}

// What root writes next to another user's files: a planted output file in a
// shared sticky folder is refused with its owner and stays as it was; a data
// folder, or its backups/ folder, of another user (where a link could stand
// for the index) is refused before the board is read.
TEST(ForeignFilesCli, PlantedOutputsAndAnotherUsersDataFolderSteerNothing) {
  if (!aldrabm::test::RunningAsRoot()) GTEST_SKIP() << "planting another user's file needs root";
  const uid_t nobody = aldrabm::test::Nobody().uid;
  {
    TempHome home;
    const std::string state = home.File("state.bin");
    WriteBytes(state, BiosImage(kMB, kBank, 51));
    const std::string shared = home.Dir("shared");
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string out = shared + "/out.bin";
    WriteText(out, "planted");
    ASSERT_EQ(::chown(out.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(out.c_str(), 0666), 0);
    // The output of a read, and a trace, written there: refused, the file
    // left as its owner made it.
    const std::vector<std::vector<std::string>> runs = {
        {"--port-backend", "sim:aldra-pro:" + state, "read", out},
        {"--port-backend", "sim:aldra-pro:" + state, "--trace", out, "detect"}};
    for (const std::vector<std::string>& args : runs) {
      SCOPED_TRACE(args[2]);
      const RunResult r = RunCli(args, home.path);
      EXPECT_NE(r.code, 0) << r.err;
      EXPECT_TRUE(Contains(r.err, "\"" + out + "\". It is owned by nobody in the shared folder")) << r.err;
      EXPECT_EQ(ReadText(out), "planted");
      struct stat st {};
      ASSERT_EQ(::stat(out.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, nobody);
    }
  }
  {
    // A board file its owner shares on purpose, by its mode, stays usable in
    // a shared sticky folder: it is written in place, not replaced.
    TempHome home;
    const std::string shared = home.Dir("shared");
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string state = shared + "/board.bin", image = home.File("image.bin");
    WriteBytes(state, BiosImage(kMB, kBank, 54));
    ASSERT_EQ(::chown(state.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(state.c_str(), 0666), 0);
    const std::vector<uint8_t> wanted = BiosImage(kMB, kBank, 55);
    WriteBytes(image, wanted);
    const RunResult r = RunCli({"--port-backend", "sim:aldra-pro:" + state, "-q", "write", image}, home.path);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(BoardFlash(state) == wanted);
    struct stat st {};
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody) << "the board file was replaced";
  }
  struct TCase {
    const char* name;
    bool backupsOnly;  // the data folder is root's, its backups/ nobody's
  } cases[] = {{"the data folder", false}, {"its backups folder", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome work;
    const std::string data = work.Dir("data");
    const std::string backups = work.Dir("data/backups");
    const std::string rootsFile = work.File("roots.txt");
    WriteText(rootsFile, "root's own");
    ASSERT_EQ(::symlink(rootsFile.c_str(), (backups + "/index.txt").c_str()), 0);
    ASSERT_EQ(::lchown((backups + "/index.txt").c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chown(backups.c_str(), nobody, nobody), 0);
    if (!c.backupsOnly) {
      ASSERT_EQ(::chown(data.c_str(), nobody, nobody), 0);
    }
    const std::string state = work.File("state.bin"), image = work.File("image.bin");
    const std::vector<uint8_t> old = BiosImage(kMB, kBank, 52);
    WriteBytes(state, old);
    WriteBytes(image, BiosImage(kMB, kBank, 53));
    const RunResult r = RunCli({"--port-backend", "sim:aldra-pro:" + state, "write", image}, data);
    EXPECT_NE(r.code, 0) << r.err;
    const std::string refused = c.backupsOnly ? backups : data;
    EXPECT_TRUE(Contains(r.err, "Cannot keep files in folder \"" + refused + "\". It belongs to nobody, not to root."))
        << r.err;
    EXPECT_TRUE(BoardFlash(state) == old) << "the board was written without a backup";
    EXPECT_EQ(ReadText(rootsFile), "root's own");
  }
}
