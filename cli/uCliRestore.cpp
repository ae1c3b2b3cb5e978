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

// The result refers into entries, so the caller must keep that vector alive and unchanged while
// using it. An id is either a number counted back from the newest end of the index or a file name.
const TBackupEntry& FindBackup(const std::vector<TBackupEntry>& entries, const std::string& id,
                               const std::string& dir) {
  // At most nine digits count as a number, so std::stoul cannot overflow; a longer run of digits
  // is looked up as a file name.
  const bool number = !id.empty() && id.size() < 10 &&
                      std::all_of(id.begin(), id.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  if (number) {
    const size_t n = std::stoul(id);
    // Numbers count from the end of the index: with 5 entries, 1 gives entries[4] and 5 gives
    // entries[0]. 0 and 6 fall through to the errors.
    if (n >= 1 && n <= entries.size()) return entries[entries.size() - n];
    if (entries.empty()) throw ECliExit(fkUsage, "There are no backups in " + dir);
    throw ECliExit(fkUsage, Format("There is no backup %s: history lists 1 to %d", {id, static_cast<long long>(entries.size())}));
  }
  // Only the part after the last slash is compared, so a full path works too. Without a slash
  // find_last_of returns npos, and npos + 1 wraps to 0, which keeps the whole id.
  const std::string name = id.substr(id.find_last_of('/') + 1);
  for (const TBackupEntry& e : entries)
    if (e.file == name) return e;
  throw ECliExit(fkUsage, "There is no backup named " + TerminalText(name) + " in the index of " + dir);
}

}  // namespace

// Index, file and digest are checked before the port is opened, so a bad id or a damaged backup
// ends the run without touching the board.
int CommandRestore(TCliSession& session) {
  const TCliOptions& o = session.Options();
  const std::string dir = BackupDir();
  const std::vector<TBackupEntry> entries = ReadBackupIndex(dir);
  const TBackupEntry& e = FindBackup(entries, o.id, dir);
  const std::string path = dir + e.file;
  std::vector<uint8_t> bytes = ReadWholeFile(path);
  // A backup that is not what its index line says would write a wrong BIOS.
  if (bytes.size() != static_cast<size_t>(e.last - e.first) + 1 || Md5Hex(bytes.data(), bytes.size()) != e.md5)
    throw ECliExit(fkFile, "The backup " + TerminalText(path) +
                                " is not what its index line says (size or MD5 digest differ); it is not written");

  // Both the board's name and its flash size must match the index entry; --force skips both tests.
  auto check = [&](TAldraFlasher& board) {
    if (o.force) return;
    if (BoardName(board) != e.board || static_cast<uint32_t>(board.FlashSize()) != e.flashSize)
      throw ECliExit(fkUsage, Format("The backup %s was made on the %s with %d KB of flash; this board is the %s with "
                                     "%d KB. Use --force to write it all the same",
                                     {e.file, e.board, e.flashSize / 1024, BoardName(board), board.FlashSize() / 1024}));
  };
  // With --board the model is known without the port, so a mismatch is refused before any access.
  // After automatic detection only the second check can tell.
  if (TAldraFlasher* fixed = session.FixedBoard()) check(*fixed);
  TAldraFlasher& board = session.Board();
  check(board);

  TPlacement placement;
  // Only a backup that starts at 0 and fills this board's flash exactly is placed as a whole
  // image; anything else goes in by bank.
  if (e.first == 0 && bytes.size() == static_cast<size_t>(board.FlashSize())) {
    placement = PlaceWholeFlash(path, std::move(bytes), board);
  } else {
    if (e.first % kSlotSize != 0)
      throw ECliExit(fkFile, Format("The backup %s does not start at a bank (0x%0.6x)", {e.file, e.first}));
    // Banks are numbered from 1, so a backup that starts at 2 * kSlotSize goes to bank 3.
    if (!PlaceAtBank(path, std::move(bytes), static_cast<int>(e.first / kSlotSize) + 1, board, placement))
      return ecError;
  }
  // The bytes have been moved into the placement by now, so the size is taken from there.
  if (!o.quiet)
    std::fprintf(stderr, "%s\n",
                 TerminalText(Format("Restoring %s, kept from the %s before '%s' wrote %s: %s bytes at 0x%0.6x",
                                     {e.file, e.board, e.command, ExtractFileName(e.source),
                                      FormatThousands(static_cast<long long>(placement.bytes.size())),
                                      placement.address}))
                     .c_str());
  return WritePlacement(session, board, placement, "restore", path);
}

}  // namespace aldrabm
