// SPDX-License-Identifier: GPL-3.0-or-later
// [Backup] Enabled=0 in aldrabm.ini, which the desktop program honours too:
// aldrabm-cli's write and erase then keep no backup, say why, and still work;
// --backup on a write keeps one all the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_test_util.h"
#include "tests/support/text.h"

using namespace clitest;

namespace {

using aldrabm::test::Contains;

bool HoldsBackup(const TempHome& home) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(home.File("backups"), ec))
    if (e.path().extension() == ".bin") return true;
  return false;
}

TEST(CliBackupSetting, EnabledZeroKeepsNoBackupOfAWriteOrAnErase) {
  TempHome home;
  WriteText(home.File("aldrabm.ini"), "[Backup]\nEnabled=0\n");
  const std::string state = home.File("state.bin");
  WriteBytes(state, BiosImage(kMB, kBank, 3));
  const std::string board = "sim:aldra-pro,sector-erase=2000:" + state;
  const std::string file = home.File("bank.bin");
  WriteBytes(file, BiosImage(kBank, kBank, 4));

  const RunResult write = RunCli({"--port-backend", board, "write", file, "--bank", "2"}, home.path);
  EXPECT_EQ(write.code, 0) << write.err;
  EXPECT_TRUE(Contains(write.err, "No backup is kept: Enabled=0 under [Backup] in aldrabm.ini")) << write.err;
  const std::vector<uint8_t> now = ReadBytes(state);
  EXPECT_TRUE(std::equal(now.begin() + kBank, now.begin() + 2 * kBank, ReadBytes(file).begin()));

  const RunResult erase = RunCli({"--port-backend", board, "erase", "--bank", "3"}, home.path);
  EXPECT_EQ(erase.code, 0) << erase.err;
  EXPECT_TRUE(Contains(erase.err, "No backup is kept: Enabled=0 under [Backup] in aldrabm.ini")) << erase.err;
  EXPECT_FALSE(HoldsBackup(home));

  // --backup asks for one in so many words.
  WriteBytes(file, BiosImage(kBank, kBank, 5));
  const RunResult asked = RunCli({"--port-backend", board, "write", file, "--bank", "2", "--backup"}, home.path);
  EXPECT_EQ(asked.code, 0) << asked.err;
  EXPECT_TRUE(HoldsBackup(home)) << asked.err;
}

}  // namespace
