// history: the backups of what writes replaced, newest first.
#include <algorithm>
#include <cstdio>

#include "base/uFormat.h"
#include "base/uProgramDir.h"
#include "bios_id/uBiosDictionary.h"
#include "cli/uCliBackup.h"
#include "cli/uCliCommands.h"
#include "cli/uCliJson.h"
#include "cli/uCliOutput.h"
#include "cli/uCliSession.h"

namespace aldrabm {

namespace {

// A backup bank of 4 slots at bank 5 shows as "5-8: " and its name, one of a single slot as "5: ".
// Without a name the digest takes its place.
std::string BankText(const TBackupBank& b) {
  const std::string numbers = b.slots > 1 ? Format("%d-%d", {b.bank, b.bank + b.slots - 1}) : std::to_string(b.bank);
  return numbers + ": " + (b.name.empty() ? b.md5 : b.name);
}

// Six digits hold each address below 16 MB, so the ranges of the boards' flash chips line up in
// the table.
std::string RangeText(const TBackupEntry& e) { return Format("0x%0.6x-0x%0.6x", {e.first, e.last}); }

// Addresses and the device code are quoted texts because JSON has no hexadecimal numbers; sizes,
// slots and the id are plain numbers.
std::string EntryJson(size_t id, const TBackupEntry& e) {
  std::string banks;
  for (const TBackupBank& b : e.banks)
    banks += (banks.empty() ? "" : ", ") + Format("{\"bank\": %d, \"slots\": %d, \"md5\": %s, \"name\": %s}",
                                                  {b.bank, b.slots, JsonString(b.md5), JsonString(b.name)});
  return Format("{\"id\": %d, \"file\": %s, \"time\": %s, \"board\": %s, \"device_code\": \"0x%0.4x\", "
                "\"flash_size\": %d, \"first\": \"0x%0.6x\", \"last\": \"0x%0.6x\", \"command\": %s, \"source\": %s, "
                "\"md5\": %s, \"banks\": [%s]}",
                {static_cast<long long>(id), JsonString(e.file), JsonString(e.time), JsonString(e.board), e.deviceCode,
                 e.flashSize, e.first, e.last, JsonString(e.command), JsonString(e.source), JsonString(e.md5), banks});
}

}  // namespace

// Reads the index, turns it round, fills in missing names, picks the entries for --bank and prints
// them. The numbers shown are what restore takes, so the order made here must stay the one restore
// counts by.
int CommandHistory(TCliSession& session) {
  const TCliOptions& o = session.Options();
  const std::string dir = BackupDir();
  std::vector<TBackupEntry> entries = ReadBackupIndex(dir);
  // The index has the oldest backup first. Turning it round before the numbering makes the newest
  // one number 1.
  std::reverse(entries.begin(), entries.end());
  // A digest named in the dictionary since the backup was made gets its name.
  TBiosDictionary dictionary;
  try {
    dictionary.LoadFromFile(ProgramDir() + "bios.ini");
  } catch (const std::exception&) {
    // Without the dictionary the digests stand for themselves.
  }
  // A name stored with the backup wins over the dictionary. Lookup answers an unknown digest with
  // kUnknownDescription, which must not be taken for a name, or the digest would no longer be
  // shown.
  for (TBackupEntry& e : entries)
    for (TBackupBank& b : e.banks)
      if (b.name.empty() && dictionary.Lookup(b.md5) != kUnknownDescription) b.name = dictionary.Lookup(b.md5);
  // 0 can stand for "no filter" because the parser takes bank numbers from 1 to 16 only.
  const int bank = o.banks.empty() ? 0 : o.banks.front();
  // Numbers stay those of the whole list, so that 'restore N' finds the
  // same backup whatever was shown.
  std::vector<std::pair<size_t, const TBackupEntry*>> shown;
  // With five backups of which the second and fourth cover bank 3, --bank 3 shows the numbers 2
  // and 4. The pairs point into entries, so that vector must not change from here on.
  for (size_t i = 0; i < entries.size(); ++i) {
    const TBackupEntry& e = entries[i];
    if (bank && std::none_of(e.banks.begin(), e.banks.end(), [&](const TBackupBank& b) { return b.Covers(bank); }))
      continue;
    shown.emplace_back(i + 1, &e);
  }
  if (o.json) {
    std::string out = "[";
    for (size_t i = 0; i < shown.size(); ++i) out += (i ? ",\n " : "\n ") + EntryJson(shown[i].first, *shown[i].second);
    out += shown.empty() ? "]" : "\n]";
    std::printf("%s\n", out.c_str());
    return ecSuccess;
  }
  // Tested after the JSON branch, so that --json prints an empty array and not this sentence.
  if (shown.empty()) {
    session.Say(bank ? Format("No backup in %s holds bank %d", {dir, bank}) : "No backups in " + dir);
    return ecSuccess;
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& [id, e] : shown) {
    std::string banks;
    // With --bank only the bank that covers the number is shown, and the column heading names it;
    // otherwise the banks are joined with commas.
    if (bank) {
      for (const TBackupBank& b : e->banks)
        if (b.Covers(bank)) banks = BankText(b);
    } else {
      for (const TBackupBank& b : e->banks) banks += (banks.empty() ? "" : ", ") + BankText(b);
    }
    rows.push_back({std::to_string(id), e->time, e->board, RangeText(*e), e->command, TerminalText(banks)});
  }
  PrintTable({"#", "Time", "Board", "Range", "Command", bank ? Format("Bank %d held", {bank}) : "Banks"}, rows);
  return ecSuccess;
}

}  // namespace aldrabm
