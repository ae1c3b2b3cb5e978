// SPDX-License-Identifier: GPL-3.0-or-later
// restore: a backup written back to the range it came from.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/uAtomicFile.h"
#include "base/uFormat.h"
#include "base/uProgramDir.h"
#include "bios_id/uMD5.h"
#include "cli/uCliCommands.h"
#include "cli/uCliJson.h"
#include "cli/uCliSession.h"
#include "cli/uCliWrite.h"
#include "jobs/uBackupStore.h"
#include "jobs/uRestore.h"
#include "image/uFlashAldra.h"

namespace aldrabm {

namespace {

bool IsNumber(const std::string& id) {
  return !id.empty() && id.size() < 10 &&
         std::all_of(id.begin(), id.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// entries oldest first, as history numbers them from the other end.
size_t FindBackup(const std::vector<TBackupEntry>& entries, const std::string& id, const std::string& dir) {
  if (IsNumber(id)) {
    const size_t n = std::stoul(id);
    if (n >= 1 && n <= entries.size()) return entries.size() - n;
    if (entries.empty()) throw ECliExit(fkUsage, "There are no backups in " + dir);
    throw ECliExit(fkUsage, Format("There is no backup %s: history lists 1 to %d", {id, static_cast<long long>(entries.size())}));
  }
  const std::string name = id.substr(id.find_last_of('/') + 1);
  // The newest line of a file whose bytes several lines share.
  for (size_t i = entries.size(); i-- > 0;)
    if (entries[i].file == name) return i;
  throw ECliExit(fkUsage, "There is no backup named " + TerminalText(name) + " in " + dir);
}

// A restore by number after a restore that did not finish: that restore's own
// backup took number 1 and moved every other one down, so the number typed
// for the retry no longer names what it named (typed again, 'restore 1' would
// bring back what the board held before the restore). Refused, naming by file
// the backup that finishes the restore.
void RefuseNumberAfterUnfinishedRestore(const std::vector<TBackupEntry>& entries, size_t target, const std::string& id) {
  if (!IsNumber(id)) return;
  for (size_t i = entries.size(); i-- > target;) {
    const TBackupEntry& r = entries[i];
    if (!r.indexed || r.written || r.command != "restore") continue;
    // A later write of that range that succeeded has settled the board.
    bool settled = false;
    for (size_t j = i + 1; j < entries.size() && !settled; ++j)
      settled = entries[j].written && entries[j].board == r.board && entries[j].first == r.first &&
                entries[j].last == r.last;
    if (settled) continue;
    const std::string meant = ExtractFileName(r.source);
    throw ECliExit(fkUsage,
                   TerminalText("The restore of " + meant + " did not finish, and the backup it kept first, " + r.file +
                                ", now counts among the numbers, so 'restore " + id +
                                "' no longer names the backup it named before. To finish that restore: aldrabm-cli "
                                "restore " + meant + "; any other backup, give its file name (see 'history')"));
  }
}

}  // namespace

int CommandRestore(TCliSession& session) {
  const TCliOptions& o = session.Options();
  const std::string dir = BackupDir();
  const std::vector<TBackupEntry> entries = ReadBackupStore(dir).entries;
  const size_t target = FindBackup(entries, o.id, dir);
  RefuseNumberAfterUnfinishedRestore(entries, target, o.id);
  const TBackupEntry& e = entries[target];
  session.Report().file = e.file;
  std::vector<uint8_t> bytes;
  try {
    bytes = ReadBackupForRestore(dir, e);
    if (TAldraFlasher* fixed = session.FixedBoard()) CheckBackupFitsBoard(e, *fixed, o.force);
  } catch (const EAldraError& x) {
    throw ECliExit(x.Kind(), TerminalText(x.what()));
  }
  TAldraFlasher& board = session.Board();
  TPlacement placement;
  try {
    CheckBackupFitsBoard(e, board, o.force);
    PlaceBackup(e, std::move(bytes), board, placement);
  } catch (const EAldraError& x) {
    throw ECliExit(x.Kind(), TerminalText(x.what()));
  }
  if (!o.quiet)
    std::fprintf(stderr, "%s\n",
                 TerminalText(Format("Restoring %s, %s: %s bytes at 0x%0.6x",
                                     {e.file, BackupOrigin(e),
                                      FormatThousands(static_cast<long long>(placement.bytes.size())),
                                      placement.address}))
                     .c_str());
  return WritePlacement(session, board, placement, "restore", dir + e.file);
}

}  // namespace aldrabm
