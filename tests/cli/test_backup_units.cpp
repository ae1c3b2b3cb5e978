// SPDX-License-Identifier: GPL-3.0-or-later
// The pure parts of backups and diffs, and the proven read against a virtual
// board, in this process.
#include <gtest/gtest.h>

#include <random>

#include "base/uAbort.h"
#include "base/uMessages.h"
#include "base/uScriptedMessages.h"
#include "chip/uAldraLite.h"
#include "chip/uAldraPro.h"
#include "chip/uFlashObserver.h"
#include "port/uPortDriver.h"
#include "jobs/uBackupStore.h"
#include "jobs/uDiff.h"
#include "cli/uCliSession.h"
#include "sim/uVirtualBoard.h"

using namespace aldrabm;

namespace {

struct TDiffCase {
  const char* name;
  std::vector<uint32_t> differ;  // offsets of differing bytes in 64 bytes at 0x40000
  std::vector<TDiffRange> ranges;
};

class DiffRangesCase : public ::testing::TestWithParam<TDiffCase> {};

const TDiffCase kDiffCases[] = {
    {"Same", {}, {}},
    {"OneByte", {7}, {{0x40007, 0x40007, 1}}},
    {"FifteenApartMerge", {0, 15}, {{0x40000, 0x4000F, 2}}},
    {"SixteenApartSplit", {0, 16}, {{0x40000, 0x40000, 1}, {0x40010, 0x40010, 1}}},
    {"ChainGrowsPastSixteen", {0, 10, 20, 30}, {{0x40000, 0x4001E, 4}}},
    {"FirstAndLastByte", {0, 63}, {{0x40000, 0x40000, 1}, {0x4003F, 0x4003F, 1}}},
    {"RunThenGap", {1, 2, 3, 40}, {{0x40001, 0x40003, 3}, {0x40028, 0x40028, 1}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, DiffRangesCase, ::testing::ValuesIn(kDiffCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST_P(DiffRangesCase, MergesDifferencesCloserThanSixteenBytes) {
  std::vector<uint8_t> expected(64, 0x11), actual(64, 0x11);
  for (uint32_t at : GetParam().differ) actual[at] = 0x22;
  const std::vector<TDiffRange> ranges = DiffRanges(expected.data(), actual.data(), 64, 0x40000);
  ASSERT_EQ(ranges.size(), GetParam().ranges.size());
  for (size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_EQ(ranges[i].first, GetParam().ranges[i].first) << i;
    EXPECT_EQ(ranges[i].last, GetParam().ranges[i].last) << i;
    EXPECT_EQ(ranges[i].differing, GetParam().ranges[i].differing) << i;
  }
  EXPECT_EQ(DifferingBytes(ranges), GetParam().differ.size());
}

TEST(DiffText, ShowsSectorsBanksAndTheFirstSixteenBytes) {
  // A range across the end of bank 1 (sector 3) into bank 2 (sector 4).
  const uint32_t at = 0x3FFF8;
  std::vector<uint8_t> expected(64), actual(64);
  for (size_t i = 0; i < 64; ++i) expected[i] = actual[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < 20; ++i) actual[i] = static_cast<uint8_t>(0xA0 + i);
  const auto ranges = DiffRanges(expected.data(), actual.data(), 64, at);
  ASSERT_EQ(ranges.size(), 1u);
  const std::string text = DiffText(ranges, expected.data(), actual.data(), at);
  EXPECT_EQ(text,
            "0x03FFF8-0x04000B: 20 bytes differ (sectors 3-4, banks 1-2)\n"
            "  expected: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n"
            "  actual:   A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF\n");
  const std::string json = DiffJson("\"f.bin\"", ranges, expected.data(), actual.data(), at, 64);
  EXPECT_NE(json.find("\"differing\": 20"), std::string::npos) << json;
  EXPECT_NE(json.find("\"sectors\": [3, 4], \"banks\": [1, 2]"), std::string::npos) << json;
}

namespace {

// A backup of bank 1 of an Aldra Pro whose write succeeded.
TBackupEntry Entry(const std::string& file, bool written = true) {
  TBackupEntry e;
  e.file = file;
  e.board = "aldra-pro";
  e.first = 0;
  e.last = 0x3FFFF;
  e.written = written;
  return e;
}

}  // namespace

TEST(PlanPrune, RemovesTheOldestPastEitherLimitButNeverTheNewest) {
  struct TCase {
    const char* name;
    int keep;
    uint64_t maxBytes;
    std::vector<uint64_t> sizes;  // oldest first; the last is the one just made
    std::vector<std::string> removed;
  } cases[] = {
      {"within both", 4, 100, {10, 10, 10}, {}},
      {"one file too many", 2, 100, {10, 10, 10}, {"b0"}},
      {"two too many", 1, 100, {10, 10, 10}, {"b0", "b1"}},
      {"too many bytes", 10, 25, {10, 10, 10}, {"b0"}},
      {"bytes need all the old ones gone", 10, 25, {10, 10, 30}, {"b0", "b1"}},
      {"the newest alone exceeds: kept", 10, 5, {10}, {}},
  };
  for (const TCase& c : cases) {
    std::vector<TBackupEntry> entries;
    for (size_t i = 0; i < c.sizes.size(); ++i) entries.push_back(Entry("b" + std::to_string(i)));
    const std::vector<std::string> removed =
        PlanPrune(entries, c.sizes, TBackupLimits{c.keep, c.maxBytes}, entries.back().file);
    EXPECT_EQ(removed, c.removed) << c.name;
  }
}

TEST(PlanPrune, SparesWhatABoardHeldBeforeFailedWritesUntilOneSucceeds) {
  // Letters name files; a capital is a backup whose write succeeded, a small
  // one a backup whose write failed or stopped. Other boards' or ranges'
  // backups ("o"/"O" are bank 2) have their own runs. The last is the newest.
  struct TCase {
    const char* name;
    const char* entries;
    int keep;
    std::vector<std::string> removed;
  } cases[] = {
      {"a retry loop keeps what came before the first try", "Aabcd", 3, {"A", "b"}},
      {"a success ends the run: its backup is no longer spared", "AabCD", 3, {"A", "a"}},
      {"the run of another range keeps its first until it ends", "aoOb", 2, {"o", "O"}},
      {"one file for several lines is one file, aged by its newest", "AaBaC", 2, {"A", "B"}},
      {"what is spared stays even past keep", "abcd", 1, {"b", "c"}},
  };
  for (const TCase& c : cases) {
    std::vector<TBackupEntry> entries;
    for (const char* p = c.entries; *p; ++p) {
      const char lower = static_cast<char>(std::tolower(*p));
      TBackupEntry e = Entry(std::string(1, *p), std::isupper(static_cast<unsigned char>(*p)) != 0);
      if (lower == 'o') e.first = 0x40000, e.last = 0x7FFFF;
      entries.push_back(e);
    }
    const std::vector<std::string> removed =
        PlanPrune(entries, std::vector<uint64_t>(entries.size(), 10), TBackupLimits{c.keep, 1000}, entries.back().file);
    EXPECT_EQ(removed, c.removed) << c.name;
  }
}

TEST(BackupIndex, LinesReadBackAsWrittenWhateverTheFileNames) {
  TBackupEntry e;
  e.file = "20261215-201300-aldra-pro-0x040000-0x07FFFF.bin";
  e.time = "2026-12-15 20:13:00";
  e.board = "aldra-pro";
  e.deviceCode = 0x01D5;
  e.flashSize = 0x100000;
  e.first = 0x40000;
  e.last = 0x7FFFF;
  e.command = "write";
  e.source = "odd\tname\nwith\\breaks/and:colons.bin";
  e.md5 = "0123456789abcdef0123456789abcdef";
  e.banks = {{2, 1, "fedcba9876543210fedcba9876543210", "Board BIOS 1.2 / rev\tA"}};
  const std::string line = FormatIndexLine(e);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  TBackupEntry back;
  ASSERT_TRUE(ParseIndexLine(line, back));
  EXPECT_EQ(back.file, e.file);
  EXPECT_EQ(back.source, e.source);
  EXPECT_EQ(back.deviceCode, 0x01D5);
  EXPECT_EQ(back.first, 0x40000u);
  EXPECT_EQ(back.last, 0x7FFFFu);
  ASSERT_EQ(back.banks.size(), 1u);
  EXPECT_EQ(back.banks[0].name, e.banks[0].name);
  EXPECT_EQ(back.banks[0].md5, e.banks[0].md5);
}

TEST(BackupIndex, ALineThatNamesAFileOutsideTheFolderIsNotAnEntry) {
  TBackupEntry e;
  e.time = "t";
  e.board = "aldra-pro";
  e.first = 0;
  e.last = 0xFFFFF;
  TBackupEntry back;
  for (const char* name : {"../state.bin", "/etc/passwd", "..", ""}) {
    e.file = name;
    EXPECT_FALSE(ParseIndexLine(FormatIndexLine(e), back)) << name;
  }
  EXPECT_FALSE(ParseIndexLine("not an index line", back));
}

namespace {

// The proven read on a real driver and a virtual board: the first read is
// made, then the board is made to answer differently.
class ProveReadOn : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = InstallPortBackend(&board);
    driver.SetObserver(&observer);
    std::mt19937 rng(3);
    for (auto& b : board.Flash()) b = static_cast<uint8_t>(rng());
    driver.CheckDetected();
    ReadRange(driver, 0x40000, 0x40000, current);
  }
  void TearDown() override { InstallPortBackend(previous); }

  TVirtualBoard board{TBoardKind::AldraPro};
  IPortBackend* previous = nullptr;
  TAldraProFlasher driver;
  TNullObserver observer;
  TScriptedMessages messages;
  std::vector<uint8_t> current;
};

}  // namespace

TEST_F(ProveReadOn, AReadThatAgreesChangesNothing) {
  const std::vector<uint8_t> first = current;
  board.ResetCounters();
  ProveRead(driver, current, 0x40000, {{0x50000, 0x10000}});
  EXPECT_EQ(current, first);
  EXPECT_GE(board.ChipReads(), 0x10000u);
}

TEST_F(ProveReadOn, AByteTheFirstReadGotWrongIsReadAgainAndCorrected) {
  // What the first read saw differs from what the board holds at two bytes
  // of the changing sector, and at one outside it (not read again: the
  // write does not change that sector).
  const std::vector<uint8_t> truth = current;
  current[0x10005] ^= 0x40;
  current[0x1FFFF] ^= 0x01;
  current[0x20000] ^= 0x08;
  ProveRead(driver, current, 0x40000, {{0x50000, 0x10000}});
  EXPECT_EQ(current[0x10005], truth[0x10005]);
  EXPECT_EQ(current[0x1FFFF], truth[0x1FFFF]);
  EXPECT_NE(current[0x20000], truth[0x20000]);
}

TEST_F(ProveReadOn, ReadsThatNeverAgreeStopAsABadCable) {
  // Every status read flips a line: no byte reads the same three times.
  board.Faults().flakyPpm = 1000000;
  current[0x10000] ^= 0xFF;
  try {
    ProveRead(driver, current, 0x40000, {{0x50000, 0x100}});
    FAIL() << "a read that never agrees was accepted";
  } catch (const EAldraError& e) {
    EXPECT_EQ(ExitCodeOf(e.Kind()), ecBadCable);
    EXPECT_NE(std::string(e.what()).find("did not start"), std::string::npos) << e.what();
  }
  EXPECT_EQ(board.Programs() + board.SectorErases() + board.ChipErases(), 0u);
}

TEST_F(ProveReadOn, CostsWhatAFirstReadOfTheSameSectorCosts) {
  // What keeping a backup adds to a write is this second read and nothing
  // more: the same port accesses as ReadRange of the sector, whose Open the
  // second read does not need (it runs in the first read's operation).
  board.ResetCounters();
  driver.Open();
  const uint64_t open = board.Accesses();
  std::vector<uint8_t> again;
  board.ResetCounters();
  ReadRange(driver, 0x50000, 0x10000, again);
  const uint64_t firstRead = board.Accesses() - open;
  board.ResetCounters();
  ProveRead(driver, current, 0x40000, {{0x50000, 0x10000}});
  EXPECT_EQ(board.Accesses(), firstRead);
}
