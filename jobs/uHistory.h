// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What both programs say about the history of a board: the writes to it that
// began and never ended (the board may be partly written), and how a backup
// is shown in a list. The command line's detect and history and the desktop
// program's start-up notice and History window take their texts from here,
// so that a user reads the same words wherever the same thing is shown.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jobs/uBackupStore.h"

namespace aldrabm {

class TBiosDictionary;

// A write to the board that began and never ended, and the backup that holds
// what its range held before, while that backup is still there.
struct TUnfinishedWrite {
  TWriteRecord record;
  std::optional<TBackupEntry> backup;
};

// The unfinished writes to the board boardKey recorded in dir, newest first
// (see UnfinishedWrites); none for an empty key or a folder without index.
// EFileError when the index cannot be read.
std::vector<TUnfinishedWrite> FindUnfinishedWrites(const std::string& dir, const std::string& boardKey);

// What was being written, where and when, that the board may be partly
// written, and which backup holds what the range held before (or that none
// was kept, or that it is gone): one or two plain sentences.
std::string UnfinishedWriteText(const TUnfinishedWrite& write);

// "0x040000-0x07FFFF".
std::string RangeText(uint32_t first, uint32_t last);
std::string RangeText(const TBackupEntry& entry);

// "1: Award 6.00PG", "2-3: <md5>": the banks a backup starts at, and the
// dictionary name of what they held, else its digest.
std::string BankText(const TBackupBank& bank);
// Every bank of the entry, ", " between them; with onlyBank (from 1) just the
// bank that covers it ("" when none does).
std::string BanksText(const TBackupEntry& entry, int onlyBank = 0);

// The command the backup was kept for: "write", with withFile "write
// award.bin" (the name of the file it wrote, without its folder); "(no index
// line)" for a backup listed from its file alone.
std::string CommandText(const TBackupEntry& entry, bool withFile = false);

// Gives each bank whose digest the dictionary names since the backup was made
// that name; names the backup already carries stay.
void NameBanks(std::vector<TBackupEntry>& entries, const TBiosDictionary& dictionary);

// The backups of store as history lists them: newest first, so that number
// n (from 1) is entry n - 1.
std::vector<TBackupEntry> NewestFirst(const TBackupStore& store);

}  // namespace aldrabm
