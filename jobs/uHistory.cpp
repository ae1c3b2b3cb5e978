// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/uHistory.h"

#include <algorithm>

#include "base/uAtomicFile.h"
#include "base/uFormat.h"
#include "base/uProgramDir.h"
#include "bios_id/uBiosDictionary.h"

namespace aldrabm {

namespace {

// The backup a record names: several index lines may share one file (the
// same bytes kept again), and the one kept for this write was stored just
// before its record began, so the newest line not after the record wins.
std::optional<TBackupEntry> BackupOf(const TWriteRecord& record, const std::vector<TBackupEntry>& entries,
                                     const std::string& dir) {
  // A file that is gone counts as no backup, even when the index still lists it. dir is joined as
  // it stands, so it must end with a path separator.
  if (record.backup.empty() || !FileExists(dir + record.backup)) return std::nullopt;
  const TBackupEntry* found = nullptr;
  for (const TBackupEntry& e : entries) {
    if (e.file != record.backup) continue;
    // The first match is taken whatever its time, so a single line dated after the record still
    // serves. Later matches replace it only when not after the record: with lines of 10:00, 11:00
    // and 12:00 and a record of 11:30, the one of 11:00 stays. This counts on entries running from
    // oldest to newest.
    if (!found || e.time <= record.time) found = &e;
  }
  if (!found) return std::nullopt;
  return *found;
}

std::string WhatWasWritten(const TWriteRecord& r) {
  const std::string where = " " + RangeText(r.first, r.last) + " of the " + r.board;
  if (r.command == "erase") return "An erase of" + where;
  if (r.command == "restore") return "A restore of the backup " + ExtractFileName(r.source) + " to" + where;
  if (r.command == "write") return "A write of " + r.source + " to" + where;
  return "A '" + r.command + "'" + (r.source.empty() ? std::string() : " of " + r.source) + " to" + where;
}

}  // namespace

// An empty boardKey gives no result, as no record could be tied to the board. The backup store is
// read only once an open record is found, and the backups are copied out of it, so the result
// outlives it.
std::vector<TUnfinishedWrite> FindUnfinishedWrites(const std::string& dir, const std::string& boardKey) {
  std::vector<TUnfinishedWrite> found;
  if (boardKey.empty()) return found;
  const std::vector<TWriteRecord> open = UnfinishedWrites(ReadWriteRecords(dir), boardKey);
  if (open.empty()) return found;
  const TBackupStore store = ReadBackupStore(dir);
  for (const TWriteRecord& r : open) found.push_back({r, BackupOf(r, store.entries, dir)});
  return found;
}

std::string UnfinishedWriteText(const TUnfinishedWrite& w) {
  const TWriteRecord& r = w.record;
  std::string text = WhatWasWritten(r) + ", begun " + r.time + ", did not finish: the board may be partly written.";
  // BackupOf leaves w.backup empty both when the record names no backup and when the named one
  // can't be found; r.backup tells the two apart, so the user learns whether one was ever kept.
  if (w.backup)
    text += " What that range held before is kept in the backup of " + w.backup->time + ", " + w.backup->file + ".";
  else if (!r.backup.empty())
    text += " The backup of what that range held before, " + r.backup + ", is no longer there.";
  else
    text += " No backup of what that range held before was kept.";
  return text;
}

std::string RangeText(uint32_t first, uint32_t last) { return Format("0x%0.6x-0x%0.6x", {first, last}); }

std::string RangeText(const TBackupEntry& e) { return RangeText(e.first, e.last); }

// A bank entry can fill several slots: bank 3 with a slotCount of 2 reads "3-4". The MD5 stands in
// for a missing name, so call NameBanks first where names are wanted.
std::string BankText(const TBackupBank& b) {
  const std::string numbers = b.slotCount > 1 ? Format("%d-%d", {b.bank, b.bank + b.slotCount - 1}) : std::to_string(b.bank);
  return numbers + ": " + (b.name.empty() ? b.md5 : b.name);
}

std::string BanksText(const TBackupEntry& e, int onlyBank) {
  std::string text;
  for (const TBackupBank& b : e.banks) {
    // Banks count from 1, which leaves 0 free to mean all of them.
    if (onlyBank && !b.Covers(onlyBank)) continue;
    text += (text.empty() ? "" : ", ") + BankText(b);
  }
  return text;
}

std::string CommandText(const TBackupEntry& e, bool withFile) {
  // Without an index line the command and source aren't known, so this comes before either is
  // used.
  if (!e.indexed) return "(no index line)";
  if (!withFile || e.source.empty()) return e.command;
  return e.command + " " + ExtractFileName(e.source);
}

// Fills in missing names in place and leaves those already there alone.
void NameBanks(std::vector<TBackupEntry>& entries, const TBiosDictionary& dictionary) {
  for (TBackupEntry& e : entries)
    for (TBackupBank& b : e.banks)
      if (b.name.empty()) {
        const std::string name = dictionary.Lookup(b.md5);
        // An unknown MD5 leaves the name empty, so that BankText falls back to the MD5 instead of
        // showing the same placeholder for different contents.
        if (name != kUnknownDescription) b.name = name;
      }
}

// Returns a reversed copy; the store keeps its own order, oldest first, which BackupOf needs.
std::vector<TBackupEntry> NewestFirst(const TBackupStore& store) {
  return std::vector<TBackupEntry>(store.entries.rbegin(), store.entries.rend());
}

}  // namespace aldrabm
