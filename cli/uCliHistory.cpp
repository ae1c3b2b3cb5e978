// SPDX-License-Identifier: GPL-3.0-or-later
// history: the backups of what writes replaced, newest first, under the
// writes to the board in use that did not finish.
#include "cli/uCliHistory.h"

#include <algorithm>
#include <cstdio>

#include "base/uFormat.h"
#include "base/uProgramDir.h"
#include "bios_id/uBiosDictionary.h"
#include "cli/uCliCommands.h"
#include "cli/uCliDictionaryFile.h"
#include "cli/uCliJson.h"
#include "cli/uCliOutput.h"
#include "cli/uCliRescue.h"
#include "cli/uCliSession.h"
#include "jobs/uBackupStore.h"
#include "jobs/uRestore.h"

namespace aldrabm {

namespace {

std::string EntryJson(size_t id, const TBackupEntry& e, const std::string* damage) {
  std::string banks;
  for (const TBackupBank& b : e.banks)
    banks += (banks.empty() ? "" : ", ") + Format("{\"bank\": %d, \"slots\": %d, \"md5\": %s, \"name\": %s}",
                                                  {b.bank, b.slotCount, JsonString(b.md5), JsonString(b.name)});
  return Format("{\"id\": %d, \"file\": %s, \"time\": %s, \"board\": %s, \"device_code\": \"0x%0.4x\", "
                "\"flash_size\": %d, \"first\": \"0x%0.6x\", \"last\": \"0x%0.6x\", \"command\": %s, \"source\": %s, "
                "\"md5\": %s, \"banks\": [%s], \"indexed\": %s%s}",
                {static_cast<long long>(id), JsonString(e.file), JsonString(e.time), JsonString(e.board), e.deviceCode,
                 e.flashSize, e.first, e.last, JsonString(e.command), JsonString(e.source), JsonString(e.md5), banks,
                 e.indexed ? "true" : "false",
                 damage ? ", \"damaged\": " + (damage->empty() ? std::string("null") : JsonString(*damage)) : ""});
}

std::string JsonOrNull(const std::string* text) { return text ? JsonString(*text) : std::string("null"); }

void NoteUnreadableLines(TCliSession& session, const TBackupStore& store, const std::string& dir) {
  // A line nobody can read is kept as it is, for whoever wrote it to mend;
  // the backup it was may still be listed from its file.
  if (store.unreadable.empty()) return;
  std::string where;
  for (size_t i = 0; i < store.unreadable.size() && i < 10; ++i)
    where += (i ? ", " : "") + std::to_string(store.unreadable[i]);
  if (store.unreadable.size() > 10) where += ", ...";
  session.Note(Format("Warning: %d line%s of %s could not be read (line%s %s); %s kept as %s",
                      {static_cast<long long>(store.unreadable.size()), store.unreadable.size() == 1 ? "" : "s",
                       dir + "index.txt", store.unreadable.size() == 1 ? "" : "s", where,
                       store.unreadable.size() == 1 ? "it is" : "they are",
                       store.unreadable.size() == 1 ? "it stands" : "they stand"}));
}

}  // namespace

std::vector<TUnfinishedWrite> CliUnfinishedWrites(TCliSession& session, const std::string& boardKey) {
  try {
    return FindUnfinishedWrites(BackupDir(), boardKey);
  } catch (const std::exception& x) {
    session.Note(std::string("Warning: the writes to this board that did not finish could not be looked up: ") +
                 x.what());
    return {};
  }
}

std::vector<std::string> UnfinishedWriteLines(const std::vector<TUnfinishedWrite>& writes, const std::string& lead) {
  std::vector<std::string> lines;
  for (const TUnfinishedWrite& w : writes) {
    lines.push_back(lead + UnfinishedWriteText(w));
    // By file name: the numbers history gives move with every new backup.
    if (w.record.command == "restore" && !w.record.source.empty())
      lines.push_back("  To finish the restore: aldrabm-cli restore " + ExtractFileName(w.record.source));
    if (w.backup)
      lines.push_back("  To write back what the range held before: aldrabm-cli restore " + w.backup->file);
  }
  return lines;
}

std::string UnfinishedWritesJson(const std::vector<TUnfinishedWrite>& writes) {
  std::string out;
  for (const TUnfinishedWrite& w : writes) {
    const TWriteRecord& r = w.record;
    out += (out.empty() ? "" : ", ") +
           Format("{\"time\": %s, \"board\": %s, \"first\": \"0x%0.6x\", \"last\": \"0x%0.6x\", \"command\": %s, "
                  "\"source\": %s, \"backup\": %s, \"backup_time\": %s, \"text\": %s}",
                  {JsonString(r.time), JsonString(r.board), r.first, r.last, JsonString(r.command),
                   JsonString(r.source), JsonOrNull(w.backup ? &w.backup->file : nullptr),
                   JsonOrNull(w.backup ? &w.backup->time : nullptr), JsonString(UnfinishedWriteText(w))});
  }
  return "[" + out + "]";
}

int CommandHistory(TCliSession& session) {
  const TCliOptions& o = session.Options();
  const std::string dir = BackupDir();
  const TBackupStore store = ReadBackupStore(dir);
  NoteUnreadableLines(session, store, dir);
  // The board this run's options name, without opening its port: the list
  // needs no board, and another program may be using it.
  const std::vector<TUnfinishedWrite> unfinished =
      CliUnfinishedWrites(session, RescueBoardKeyOf(o, session.PortAddress()));
  std::vector<TBackupEntry> entries = NewestFirst(store);
  // A digest named in the dictionary since the backup was made gets its name.
  TBiosDictionary dictionary;
  try {
    LoadDictionaryFile(dictionary, ProgramDir() + "bios.ini");
  } catch (const std::exception&) {
    // Without the dictionary the digests stand for themselves.
  }
  NameBanks(entries, dictionary);
  const int bank = o.banks.empty() ? 0 : o.banks.front();
  const std::string board = o.board == "auto" ? "" : o.board;
  // Numbers stay those of the whole list, so that 'restore N' finds the
  // same backup whatever was shown.
  std::vector<std::pair<size_t, const TBackupEntry*>> shown;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TBackupEntry& e = entries[i];
    if (bank && std::none_of(e.banks.begin(), e.banks.end(), [&](const TBackupBank& b) { return b.Covers(bank); }))
      continue;
    if (!board.empty() && e.board != board) continue;
    shown.emplace_back(i + 1, &e);
  }
  std::vector<std::string> damage;
  size_t damaged = 0;
  if (o.check)
    for (const auto& [id, e] : shown) {
      damage.push_back(BackupDamage(dir, *e));
      if (!damage.back().empty()) ++damaged;
    }
  if (o.ids) {
    // For scripts and the shell's completion: a name stays the backup's while
    // the numbers move with every new one.
    for (const auto& [id, e] : shown) std::printf("%s\n", e->file.c_str());
    return ecSuccess;
  }
  if (o.json) {
    // Scripts read the list as the array it has always been; what the board
    // may be left with is told beside it, where a reader of stdout does not trip.
    for (const std::string& line : UnfinishedWriteLines(unfinished))
      std::fprintf(stderr, "Warning: %s\n", TerminalText(line).c_str());
    std::string out = "[";
    for (size_t i = 0; i < shown.size(); ++i)
      out += (i ? ",\n " : "\n ") + EntryJson(shown[i].first, *shown[i].second, o.check ? &damage[i] : nullptr);
    out += shown.empty() ? "]" : "\n]";
    std::printf("%s\n", out.c_str());
    return ecSuccess;
  }
  // What the board may be left with comes before what was kept of it.
  if (!unfinished.empty()) {
    for (const std::string& line : UnfinishedWriteLines(unfinished)) std::printf("%s\n", TerminalText(line).c_str());
    std::printf("\n");
  }
  if (shown.empty()) {
    const std::string of = board.empty() ? "" : " of the " + board;
    session.Say(bank ? Format("No backup%s in %s holds bank %d", {of, dir, bank}) : "No backups" + of + " in " + dir);
    return ecSuccess;
  }
  std::vector<std::vector<std::string>> rows;
  for (size_t row = 0; row < shown.size(); ++row) {
    const auto& [id, e] = shown[row];
    std::vector<std::string> cells = {std::to_string(id), e->time, e->board, RangeText(*e), CommandText(*e),
                                      TerminalText(BanksText(*e, bank))};
    if (o.check) cells.push_back(damage[row].empty() ? "ok" : "DAMAGED: " + TerminalText(damage[row]));
    rows.push_back(std::move(cells));
  }
  std::vector<std::string> headings = {"#", "Time", "Board", "Range", "Command",
                                       bank ? Format("Bank %d held", {bank}) : "Banks"};
  if (o.check) headings.push_back("Check");
  PrintTable(headings, rows);
  if (damaged)
    session.Note(Format("Error: %d backup%s damaged; restore refuses %s", {static_cast<long long>(damaged),
                                                                          damaged == 1 ? " is" : "s are",
                                                                          damaged == 1 ? "it" : "them"}));
  // A damaged backup is a failure of what the folder was to keep.
  return damaged ? ecError : ecSuccess;
}

}  // namespace aldrabm
