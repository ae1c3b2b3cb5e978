// history: the backups of what writes replaced, newest first.
#include <algorithm>
#include <cstdio>

#include "base/uAtomicFile.h"
#include "bios_id/uMD5.h"

#include "base/uFormat.h"
#include "base/uProgramDir.h"
#include "bios_id/uBiosDictionary.h"
#include "cli/uCliCommands.h"
#include "cli/uCliDictionaryFile.h"
#include "cli/uCliJson.h"
#include "cli/uCliOutput.h"
#include "cli/uCliSession.h"
#include "jobs/uBackupStore.h"
#include "jobs/uRestore.h"

namespace aldrabm {

namespace {

std::string BankText(const TBackupBank& b) {
  const std::string numbers = b.slots > 1 ? Format("%d-%d", {b.bank, b.bank + b.slots - 1}) : std::to_string(b.bank);
  return numbers + ": " + (b.name.empty() ? b.md5 : b.name);
}

std::string RangeText(const TBackupEntry& e) { return Format("0x%0.6x-0x%0.6x", {e.first, e.last}); }

std::string EntryJson(size_t id, const TBackupEntry& e, const std::string* damage) {
  std::string banks;
  for (const TBackupBank& b : e.banks)
    banks += (banks.empty() ? "" : ", ") + Format("{\"bank\": %d, \"slots\": %d, \"md5\": %s, \"name\": %s}",
                                                  {b.bank, b.slots, JsonString(b.md5), JsonString(b.name)});
  return Format("{\"id\": %d, \"file\": %s, \"time\": %s, \"board\": %s, \"device_code\": \"0x%0.4x\", "
                "\"flash_size\": %d, \"first\": \"0x%0.6x\", \"last\": \"0x%0.6x\", \"command\": %s, \"source\": %s, "
                "\"md5\": %s, \"banks\": [%s], \"indexed\": %s%s}",
                {static_cast<long long>(id), JsonString(e.file), JsonString(e.time), JsonString(e.board), e.deviceCode,
                 e.flashSize, e.first, e.last, JsonString(e.command), JsonString(e.source), JsonString(e.md5), banks,
                 e.indexed ? "true" : "false",
                 damage ? ", \"damaged\": " + (damage->empty() ? std::string("null") : JsonString(*damage)) : ""});
}

}  // namespace

int CommandHistory(TCliSession& session) {
  const TCliOptions& o = session.Options();
  const std::string dir = BackupDir();
  TBackupStore store = ReadBackupStore(dir);
  std::vector<TBackupEntry>& entries = store.entries;
  std::reverse(entries.begin(), entries.end());
  // A line nobody can read is kept as it is, for whoever wrote it to mend;
  // the backup it was may still be listed from its file.
  if (!store.unreadable.empty()) {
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
  // A digest named in the dictionary since the backup was made gets its name.
  TBiosDictionary dictionary;
  try {
    LoadDictionaryFile(dictionary, ProgramDir() + "bios.ini");
  } catch (const std::exception&) {
    // Without the dictionary the digests stand for themselves.
  }
  for (TBackupEntry& e : entries)
    for (TBackupBank& b : e.banks)
      if (b.name.empty() && dictionary.Lookup(b.md5) != kUnknownDescription) b.name = dictionary.Lookup(b.md5);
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
  if (o.json) {
    std::string out = "[";
    for (size_t i = 0; i < shown.size(); ++i)
      out += (i ? ",\n " : "\n ") + EntryJson(shown[i].first, *shown[i].second, o.check ? &damage[i] : nullptr);
    out += shown.empty() ? "]" : "\n]";
    std::printf("%s\n", out.c_str());
    return ecSuccess;
  }
  if (shown.empty()) {
    const std::string of = board.empty() ? "" : " of the " + board;
    session.Say(bank ? Format("No backup%s in %s holds bank %d", {of, dir, bank}) : "No backups" + of + " in " + dir);
    return ecSuccess;
  }
  std::vector<std::vector<std::string>> rows;
  for (size_t row = 0; row < shown.size(); ++row) {
    const auto& [id, e] = shown[row];
    std::string banks;
    if (bank) {
      for (const TBackupBank& b : e->banks)
        if (b.Covers(bank)) banks = BankText(b);
    } else {
      for (const TBackupBank& b : e->banks) banks += (banks.empty() ? "" : ", ") + BankText(b);
    }
    std::vector<std::string> cells = {std::to_string(id), e->time, e->board, RangeText(*e),
                                      e->indexed ? e->command : "(no index line)", TerminalText(banks)};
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
