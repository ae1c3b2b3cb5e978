// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a write replaces is kept: before the first erase or program, the
// board's previous contents of the range written go to a file in the data
// folder, with an index line that says what they were. history lists them,
// restore writes one back.
//
// The folder: DataDir() + "backups/". In it, one file per backup,
// "YYYYMMDD-HHMMSS-BOARD-0xSTART-0xEND-PID-N.bin" (local time, END the last
// address, PID the process that made it, N from 1), and "index.txt": one line
// per backup, oldest first, fields separated by tabs (a tab, line break or
// backslash inside a field is written as \t, \n, \\):
//   file, time, board, device code, flash size, first address, last address,
//   command, the command's file, MD5 of the whole backup, then one field per
//   bank: "BANK/SLOTS/MD5/NAME" (NAME empty where the dictionary does not know
//   the digest).
// and, after a write that a backup was kept for has succeeded, a line
//   "written", board, first address, last address, file
// Every write to a board, kept or not, also leaves a line before the board is
// first changed and one when it has succeeded:
//   "began", token, time, board key, board, first address, last address,
//            command, the command's file, the backup's file ("" for none)
//   "ended", token
// so a write that was stopped, failed or killed is known by its missing end.
// Any number of programs may keep backups at once: files are created under
// names nobody else can take (a link, which never replaces a file), and the
// index is only changed under flock on the folder (on "index.lock" in it
// where folders take no lock), by appending a line; pruning rewrites
// it under that lock keeping every line it does not remove as it was, lines
// it cannot read included.
#include <cstdint>
#include <string>
#include <vector>

#include "chip/uFlasher.h"
#include "chip/uSmartWrite.h"

namespace aldrabm {

class TBiosDictionary;

// A bank of a backup: an image found at a 256 KB slot (its own length), or a
// single slot that holds no image.
struct TBackupBank {
  int bank = 0;   // the flash's bank number (from 1) it starts at
  int slotCount = 1;  // 256 KB slots it covers (not "slots": a Qt keyword)
  std::string md5;
  std::string name;  // the dictionary's description; empty when unknown
  bool Covers(int b) const { return b >= bank && b < bank + slotCount; }
};

struct TBackupEntry {
  std::string file;     // the name in the backup folder
  std::string time;     // "2026-12-15 20:13:00", local time
  std::string board;    // the board's --board name, e.g. aldra-pro
  int32_t deviceCode = 0;
  uint32_t flashSize = 0;
  uint32_t first = 0;   // flash addresses, both included
  uint32_t last = 0;
  std::string command;  // write or restore
  std::string source;   // the file the command wrote
  std::string md5;      // of the whole backup file
  std::vector<TBackupBank> banks;
  // The write it was kept for is known to have succeeded (a "written" line
  // follows it). A write that failed, was stopped or still runs has none.
  bool written = false;
  // Listed from its file alone: no index line names it. Its device code,
  // flash size and command are then unknown (0, 0, "").
  bool indexed = true;
};

// The backups of a folder as history numbers them: oldest first, index lines
// and files that no line names, by time.
struct TBackupStore {
  std::vector<TBackupEntry> entries;
  std::vector<size_t> unreadable;  // numbers (from 1) of index lines that are no backup, comment or mark
};

// The --board name of a board (its row's in the board table, e.g. aldra-pro).
std::string BoardName(TAldraFlasher& board);

// DataDir() + "backups/".
std::string BackupDir();

// [Backup] Keep= (files, default 64) and MaxMB= (default 256) of aldrabm.ini.
// A value that is not a whole number counts as missing; a limit below 1 as 1.
struct TBackupLimits {
  int keep = 64;
  uint64_t maxBytes = 256ull << 20;
};
TBackupLimits ReadBackupLimits();

std::string FormatIndexLine(const TBackupEntry& entry);
// False for a line that is not an index line (it is then skipped).
bool ParseIndexLine(const std::string& line, TBackupEntry& entry);
// A backup described by its file name alone ("YYYYMMDD-HHMMSS-BOARD-0xSTART-
// 0xEND[-...].bin"); false for any other name.
bool ParseBackupName(const std::string& name, TBackupEntry& entry);
// The backups of dir; none when there is no folder.
TBackupStore ReadBackupStore(const std::string& dir);
// The index entries alone, oldest first.
std::vector<TBackupEntry> ReadBackupIndex(const std::string& dir);

// What pruning removes, as file names: the files whose newest entry is
// oldest, while more than limits.keep files or more than limits.maxBytes
// bytes are kept. entries oldest first (several may share a file), sizes the
// size of each entry's file. Never removed: the file named keep, the newest
// file, and for each board and range the first backup after its last
// successful write whose own write did not succeed (what the board held
// before a run of failed or stopped writes).
std::vector<std::string> PlanPrune(const std::vector<TBackupEntry>& entries, const std::vector<uint64_t>& sizes,
                                   const TBackupLimits& limits, const std::string& keep);

// The banks of bytes, which stand at flash address first, described with the
// dictionary.
std::vector<TBackupBank> DescribeBanks(const std::vector<uint8_t>& bytes, uint32_t first,
                                       const TBiosDictionary& dictionary);

// Stores bytes as a new backup in dir with entry's description (file, md5 and
// banks are filled in here, as is time from `when`), then prunes past limits.
// Bytes the folder already holds for the same board and range are not stored
// again: the new index line names the file that holds them. The file and the
// index line are synced before this returns. EFileError when the backup
// cannot be stored (nothing of it is left); pruning failures only add lines
// to warnings.
TBackupEntry StoreBackup(const std::string& dir, TBackupEntry entry, const std::vector<uint8_t>& bytes,
                         const TBiosDictionary& dictionary, const TBackupLimits& limits, long long when,
                         std::vector<std::string>& warnings);

// Appends the "written" line of entry (as StoreBackup returned it): its write
// succeeded, so pruning need not spare it any longer.
void MarkBackupWritten(const std::string& dir, const TBackupEntry& entry);

// The read a backup rests on, proven: a second read of the changing spans
// must agree with current, the first read of the range at address. Where they
// disagree, the byte is read three times more, up to three times over; three
// reads that agree replace the byte in current. A byte that never gets three
// agreeing reads stops with EAldraError of kind fkBadCable, before anything is changed.
// Runs inside the board's operation (after ReadRange) and ends by confirming
// that the board still answers.
// This is one small case of a proven read; it belongs with a general one in
// the chip layer once there is one.
void ProveRead(TAldraFlasher& board, std::vector<uint8_t>& current, uint32_t address,
               const std::vector<TFlashSpan>& spans);

// One write to a board as the index records it.
struct TWriteRecord {
  std::string token;     // unique among the index's records
  std::string time;      // local time, as a backup's
  std::string boardKey;  // the board's rescue key (chip/uRescueRecord.h): port or board file
  std::string board;     // the board's --board name
  uint32_t first = 0;    // flash addresses, both included
  uint32_t last = 0;
  std::string command;   // write, restore, erase
  std::string source;    // the file written; "" for an erase
  std::string backup;    // the backup holding what the range held before; "" for none
  bool ended = false;    // it succeeded
};

// Appends the "began" line of record (token and time are filled in here from
// `when`), synced before this returns. EFileError when it cannot be stored.
void RecordWriteBegun(const std::string& dir, TWriteRecord& record, long long when);
// Appends the "ended" line of a record RecordWriteBegun stored.
void RecordWriteEnded(const std::string& dir, const TWriteRecord& record);
// What changes whenever the index of dir does (its size and time of change);
// "" while there is none. A caller that polls reads the index again only
// when this differs.
std::string IndexStamp(const std::string& dir);
// Whether this very process recorded it (a write it began itself).
bool RecordedByThisProcess(const TWriteRecord& record);
// The records of dir's index, oldest first; none when there is no index.
std::vector<TWriteRecord> ReadWriteRecords(const std::string& dir);
// The writes to the board boardKey that began and never ended, newest first,
// leaving out those a later write of that board settled: one that ended and
// covered the whole range.
std::vector<TWriteRecord> UnfinishedWrites(const std::vector<TWriteRecord>& records, const std::string& boardKey);

}  // namespace aldrabm
