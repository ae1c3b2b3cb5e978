// SPDX-License-Identifier: GPL-3.0-or-later
// The unfinished writes found in a backup index written by hand, and the
// texts both programs show of them and of the backups.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "bios_id/uBiosDictionary.h"
#include "jobs/uBackupStore.h"
#include "jobs/uHistory.h"
#include "tests/support/temp_dir.h"

using namespace aldrabm;

namespace {

// The board most records belong to and the one the searches ask about; kOtherKey stands for a
// different board whose records must not mix with it.
const char* const kKey = "board-file-fe00-1234";
const char* const kOtherKey = "port-0x278";
// As long as an MD5 sum in hexadecimal, 32 digits.
const std::string kMd5(32, 'a');

// An index line as the store writes one, fields joined by tabs.
std::string Line(const std::vector<std::string>& fields) {
  std::string line;
  // The tab goes before each field except the first, so an empty field still takes its place and
  // the number of fields does not change.
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
  return line + "\n";
}

// Gives ten fields with the board name fixed. A record without a backup passes an empty last
// field, which leaves a tab at the end of the line.
std::string Began(const std::string& token, const std::string& time, const std::string& key, const std::string& first,
                  const std::string& last, const std::string& command, const std::string& source,
                  const std::string& backup) {
  return Line({"began", token, time, key, "aldra-pro", first, last, command, source, backup});
}

// Carries nothing but the token, so that is the only link between an end and its beginning.
std::string Ended(const std::string& token) { return Line({"ended", token}); }

// Unlike the other records, a backup line starts with its file name and not with a word for its
// kind.
std::string BackupLine(const std::string& file, const std::string& time, const std::string& first,
                       const std::string& last, const std::string& source) {
  return Line({file, time, "aldra-pro", "0x01D5", "0x100000", first, last, "write", source, kMd5, "2/1/" + kMd5 + "/"});
}

// A backup folder holding index.txt and the named (empty) backup files.
struct TFolder {
  // Must come before dir, which is built from its path. The slash added there is needed because
  // file names are appended directly.
  aldrabm::test::TempDir temp{"aldrabm-history"};
  std::string dir = temp.path + "/";
  void Index(const std::string& text) { aldrabm::test::WriteAll(dir + "index.txt", text); }
  // The tests look only at whether the file is there, so its content does not matter.
  void File(const std::string& name) { aldrabm::test::WriteAll(dir + name, std::string("x")); }
};

const std::string kBackupA = "20270102-101500-aldra-pro-0x040000-0x07FFFF-7-1.bin";

// Which tokens are unfinished for kKey, newest first, in each hand-made index.
struct TOpenCase {
  const char* name;
  std::string index;
  std::vector<std::string> open;
};

// A write is open when no "ended" line has its token, unless a later write to the same board that
// did end covers its whole range. With t1 at 0x040000-0x07FFFF, an ended t2 over 0x000000-0x0FFFFF
// settles it; with the ranges swapped, t2 covers only a part and t1 stays open. A t2 that never
// ended settles nothing and is itself listed, ahead of t1 because it is newer.
const TOpenCase kOpenCases[] = {
    {"BeganWithoutEnd", Began("t1", "2027-01-02 10:15:00", kKey, "0x040000", "0x07FFFF", "write", "a.bin", ""), {"t1"}},
    {"BeganAndEnded",
     Began("t1", "2027-01-02 10:15:00", kKey, "0x040000", "0x07FFFF", "write", "a.bin", "") + Ended("t1"),
     {}},
    {"EndedLinesOfOtherWritesDoNotCount",
     Began("t1", "2027-01-02 10:15:00", kKey, "0x040000", "0x07FFFF", "write", "a.bin", "") + Ended("t9"),
     {"t1"}},
    {"LaterWholeFlashWriteSettlesIt",
     Began("t1", "2027-01-02 10:15:00", kKey, "0x040000", "0x07FFFF", "write", "a.bin", "") +
         Began("t2", "2027-01-02 10:16:00", kKey, "0x000000", "0x0FFFFF", "write", "b.bin", "") + Ended("t2"),
     {}},
    {"LaterWriteOfTheSameRangeSettlesIt",
     Began("t1", "2027-01-02 10:15:00", kKey, "0x040000", "0x07FFFF", "erase", "", "") +
         Began("t2", "2027-01-02 10:16:00", kKey, "0x040000", "0x07FFFF", "restore", "/b/x.bin", "") + Ended("t2"),
     {}},
    {"LaterWriteOfPartOfTheRangeDoesNot",
     Began("t1", "2027-01-02 10:15:00", kKey, "0x000000", "0x0FFFFF", "write", "a.bin", "") +
         Began("t2", "2027-01-02 10:16:00", kKey, "0x040000", "0x07FFFF", "write", "b.bin", "") + Ended("t2"),
     {"t1"}},
    {"LaterWriteThatFailedDoesNot",
     Began("t1", "2027-01-02 10:15:00", kKey, "0x040000", "0x07FFFF", "write", "a.bin", "") +
         Began("t2", "2027-01-02 10:16:00", kKey, "0x000000", "0x0FFFFF", "write", "b.bin", ""),
     {"t2", "t1"}},
    {"EarlierWriteDoesNotSettleALaterOne",
     Began("t2", "2027-01-02 10:14:00", kKey, "0x000000", "0x0FFFFF", "write", "b.bin", "") + Ended("t2") +
         Began("t1", "2027-01-02 10:15:00", kKey, "0x040000", "0x07FFFF", "write", "a.bin", ""),
     {"t1"}},
    {"AnotherBoardsWritesDoNotCount",
     Began("t1", "2027-01-02 10:15:00", kOtherKey, "0x040000", "0x07FFFF", "write", "a.bin", ""),
     {}},
    {"AnotherBoardsWriteSettlesNothing",
     Began("t1", "2027-01-02 10:15:00", kKey, "0x040000", "0x07FFFF", "write", "a.bin", "") +
         Began("t2", "2027-01-02 10:16:00", kOtherKey, "0x000000", "0x0FFFFF", "write", "b.bin", "") + Ended("t2"),
     {"t1"}},
    {"AmongBackupsCommentsAndStrangeLines",
     "# kept by hand\n" + BackupLine(kBackupA, "2027-01-02 10:15:00", "0x040000", "0x07FFFF", "a.bin") +
         "not a line of ours\n" +
         Began("t1", "2027-01-02 10:15:00", kKey, "0x040000", "0x07FFFF", "write", "a.bin", kBackupA) +
         Line({"written", "aldra-pro", "0x040000", "0x07FFFF", kBackupA}),
     {"t1"}},
};

// GoogleTest finds this by the argument's type, so it must stay in the same namespace as
// TOpenCase. A failure then shows the case's name instead of the raw struct.
void PrintTo(const TOpenCase& c, std::ostream* os) { *os << c.name; }

class OpenWrites : public ::testing::TestWithParam<TOpenCase> {};

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores only.
INSTANTIATE_TEST_SUITE_P(Indexes, OpenWrites, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST_P(OpenWrites, AreTheBoardsWritesThatNeitherEndedNorWereSettled) {
  TFolder f;
  f.Index(GetParam().index);
  std::vector<std::string> tokens;
  // The order of the tokens is compared too, which checks that the newest comes first.
  for (const TUnfinishedWrite& w : FindUnfinishedWrites(f.dir, kKey)) tokens.push_back(w.record.token);
  EXPECT_EQ(tokens, GetParam().open);
}

TEST(UnfinishedWrites, NoneWithoutAKeyOrWithoutAnIndex) {
  TFolder f;
  // Here the folder exists without an index, and in the next line the folder itself is missing;
  // both count as nothing unfinished, not as an error.
  EXPECT_TRUE(FindUnfinishedWrites(f.dir, kKey).empty());
  EXPECT_TRUE(FindUnfinishedWrites(f.dir + "missing/", kKey).empty());
  // A virtual board without a file keeps nothing between runs: no key, even
  // where a record was stored under an empty one.
  f.Index(Began("t1", "2027-01-02 10:15:00", "", "0x040000", "0x07FFFF", "write", "a.bin", ""));
  EXPECT_TRUE(FindUnfinishedWrites(f.dir, "").empty());
}

TEST(UnfinishedWrites, CarryTheBackupTheirRecordNamesWhileItsFileIsThere) {
  TFolder f;
  const std::string gone = "20270102-101600-aldra-pro-0x000000-0x0FFFFF-8-1.bin";
  f.Index(BackupLine(kBackupA, "2027-01-02 10:15:00", "0x040000", "0x07FFFF", "a.bin") +
          Began("t1", "2027-01-02 10:15:01", kKey, "0x040000", "0x07FFFF", "write", "a.bin", kBackupA) +
          BackupLine(gone, "2027-01-02 10:16:00", "0x000000", "0x0FFFFF", "b.bin") +
          Began("t2", "2027-01-02 10:16:00", kKey, "0x000000", "0x0FFFFF", "write", "b.bin", gone));
  f.File(kBackupA);  // the other file was removed since

  const std::vector<TUnfinishedWrite> open = FindUnfinishedWrites(f.dir, kKey);
  // Stops the test here if the count is wrong, since the lines below index into the list.
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].record.token, "t2");
  EXPECT_FALSE(open[0].backup) << "its file is gone";
  ASSERT_TRUE(open[1].backup);
  EXPECT_EQ(open[1].backup->file, kBackupA);
  // The time comes from the backup's own line; the write's record is one second later, at
  // 10:15:01.
  EXPECT_EQ(open[1].backup->time, "2027-01-02 10:15:00");
  EXPECT_EQ(RangeText(*open[1].backup), "0x040000-0x07FFFF");
}

TEST(UnfinishedWrites, TakeTheLineOfASharedBackupFileKeptBeforeThem) {
  // The same bytes kept twice share one file; the record of the second write
  // stands between the two lines that name it, and its backup is the first.
  TFolder f;
  f.Index(BackupLine(kBackupA, "2027-01-02 10:15:00", "0x040000", "0x07FFFF", "first.bin") +
          Began("t1", "2027-01-02 10:15:30", kKey, "0x040000", "0x07FFFF", "write", "b.bin", kBackupA) +
          BackupLine(kBackupA, "2027-01-02 10:17:00", "0x040000", "0x07FFFF", "later.bin"));
  f.File(kBackupA);
  const std::vector<TUnfinishedWrite> open = FindUnfinishedWrites(f.dir, kKey);
  ASSERT_EQ(open.size(), 1u);
  ASSERT_TRUE(open[0].backup);
  // Both backup lines name the same file, so only the source tells which of them was taken.
  EXPECT_EQ(open[0].backup->source, "first.bin");
}

TEST(UnfinishedWriteText, NamesCommandFileRangeBoardTimeAndBackup) {
  TUnfinishedWrite w;
  w.record.time = "2027-01-02 10:15:01";
  w.record.board = "aldra-pro";
  w.record.first = 0x40000;
  w.record.last = 0x7FFFF;
  w.record.command = "write";
  w.record.source = "/home/u/award.bin";
  // The text depends on two things: the name in the record and the entry in w.backup. Both present
  // means the backup is kept, a name without an entry means it is gone, and no name means none was
  // made. The steps below go through these in turn.
  w.record.backup = kBackupA;
  TBackupEntry backup;
  backup.file = kBackupA;
  backup.time = "2027-01-02 10:15:00";
  w.backup = backup;
  EXPECT_EQ(UnfinishedWriteText(w),
            "A write of /home/u/award.bin to 0x040000-0x07FFFF of the aldra-pro, begun 2027-01-02 10:15:01, did not "
            "finish: the board may be partly written. What that range held before is kept in the backup of "
            "2027-01-02 10:15:00, " + kBackupA + ".");

  w.backup.reset();
  EXPECT_EQ(UnfinishedWriteText(w),
            "A write of /home/u/award.bin to 0x040000-0x07FFFF of the aldra-pro, begun 2027-01-02 10:15:01, did not "
            "finish: the board may be partly written. The backup of what that range held before, " + kBackupA +
                ", is no longer there.");

  // An erase has no source, so the text leaves out the "of ... to" part and begins with "An".
  w.record.backup.clear();
  w.record.command = "erase";
  w.record.source.clear();
  w.record.first = 0;
  w.record.last = 0xFFFFF;
  EXPECT_EQ(UnfinishedWriteText(w),
            "An erase of 0x000000-0x0FFFFF of the aldra-pro, begun 2027-01-02 10:15:01, did not finish: the board may "
            "be partly written. No backup of what that range held before was kept.");

  w.record.command = "restore";
  // A restore shows only the file name of its source, while a write shows the full path.
  w.record.source = "/data/backups/" + kBackupA;
  EXPECT_EQ(UnfinishedWriteText(w).rfind("A restore of the backup " + kBackupA + " to 0x000000-0x0FFFFF of the "
                                         "aldra-pro, begun 2027-01-02 10:15:01, did not finish",
                                         0),
            0u)
      << UnfinishedWriteText(w);
}

TEST(HistoryTexts, BanksRangesAndCommandsAsBothListsShowThem) {
  TBackupEntry e;
  e.first = 0x40000;
  e.last = 0xBFFFF;
  e.command = "write";
  e.source = "/home/u/ami.bin";
  // Each entry holds the first bank, the number of banks, the MD5 sum and a name: {3, 2, ...} is
  // shown as "3-4". The empty names are left for NameBanks to fill.
  e.banks = {{2, 1, kMd5, ""}, {3, 2, std::string(32, 'b'), ""}};
  TBiosDictionary dictionary;
  dictionary.SetDescription(std::string(32, 'b'), "AMI 1.10");
  std::vector<TBackupEntry> entries = {e};
  // Works on the entries in the list, so the copy in e keeps its empty names. Only the second sum
  // has a description, and the first is therefore shown as the sum itself.
  NameBanks(entries, dictionary);

  EXPECT_EQ(RangeText(entries[0]), "0x040000-0x0BFFFF");
  EXPECT_EQ(BanksText(entries[0]), "2: " + kMd5 + ", 3-4: AMI 1.10");
  // With a bank number, only the entry that contains it is given: 4 lies in 3-4, while 5 lies in
  // none and gives empty text.
  EXPECT_EQ(BanksText(entries[0], 4), "3-4: AMI 1.10");
  EXPECT_EQ(BanksText(entries[0], 5), "");
  EXPECT_EQ(CommandText(entries[0]), "write");
  EXPECT_EQ(CommandText(entries[0], true), "write ami.bin");
  // Without an index line the command is not shown, even though the field still holds "write".
  entries[0].indexed = false;
  EXPECT_EQ(CommandText(entries[0], true), "(no index line)");

  // A name the backup was kept with stands, whatever the dictionary says now.
  entries[0].banks[0].name = "Award 6.00PG";
  dictionary.SetDescription(kMd5, "Renamed since");
  // A second pass fills only names that are still empty, so the new description for the same sum
  // must not replace the one set above.
  NameBanks(entries, dictionary);
  EXPECT_EQ(entries[0].banks[0].name, "Award 6.00PG");
}
