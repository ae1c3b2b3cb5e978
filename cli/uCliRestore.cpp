// restore: a backup written back to the range it came from.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/uAtomicFile.h"
#include "base/uFormat.h"
#include "base/uProgramDir.h"
#include "bios_id/uMD5.h"
#include "cli/uCliBackup.h"
#include "cli/uCliCommands.h"
#include "cli/uCliJson.h"
#include "cli/uCliSession.h"
#include "cli/uCliWrite.h"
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
  const std::string path = dir + e.file;
  std::vector<uint8_t> bytes = ReadWholeFile(path);
  // A backup that is not what its index line says would write a wrong BIOS.
  // A file alone has only its name to say what it is: its size must fit it.
  if (bytes.size() != static_cast<size_t>(e.last - e.first) + 1 ||
      (e.indexed && Md5Hex(bytes.data(), bytes.size()) != e.md5))
    throw ECliExit(fkFile, "The backup " + TerminalText(path) +
                                (e.indexed ? " is not what its index line says (size or MD5 digest differ)"
                                           : " is not as large as the range its name gives") +
                                "; it is not written");

  auto check = [&](TAldraFlasher& board) {
    if (o.force) return;
    // A file alone does not say its flash size; its range must fit the board.
    const bool sizeDiffers = e.indexed ? static_cast<uint32_t>(board.FlashSize()) != e.flashSize
                                       : e.last >= static_cast<uint32_t>(board.FlashSize());
    if (BoardName(board) != e.board || sizeDiffers)
      throw ECliExit(fkUsage, Format("The backup %s was made on the %s with %d KB of flash; this board is the %s with "
                                     "%d KB. Use --force to write it all the same",
                                     {e.file, e.board, (e.indexed ? e.flashSize : e.last + 1) / 1024, BoardName(board),
                                      board.FlashSize() / 1024}));
  };
  if (TAldraFlasher* fixed = session.FixedBoard()) check(*fixed);
  TAldraFlasher& board = session.Board();
  check(board);

  TPlacement placement;
  if (e.first == 0 && bytes.size() == static_cast<size_t>(board.FlashSize())) {
    placement = PlaceWholeFlash(path, std::move(bytes), board);
  } else {
    if (e.first % kSlotSize != 0)
      throw ECliExit(fkFile, Format("The backup %s does not start at a bank (0x%0.6x)", {e.file, e.first}));
    if (!PlaceAtBank(path, std::move(bytes), static_cast<int>(e.first / kSlotSize) + 1, board, placement))
      return ecError;
  }
  if (!o.quiet)
    std::fprintf(stderr, "%s\n",
                 TerminalText(Format("Restoring %s, kept from the %s %s: %s bytes at 0x%0.6x",
                                     {e.file, e.board,
                                      !e.indexed         ? std::string("(no index line names it)")
                                      : e.source.empty() ? "before '" + e.command + "'"
                                                         : "before '" + e.command + "' wrote " +
                                                               ExtractFileName(e.source),
                                      FormatThousands(static_cast<long long>(placement.bytes.size())),
                                      placement.address}))
                     .c_str());
  return WritePlacement(session, board, placement, "restore", path);
}

}  // namespace aldrabm
