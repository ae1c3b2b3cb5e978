// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/uRestore.h"

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "base/uFormat.h"
#include "base/uProgramDir.h"
#include "base/uStreams.h"
#include "bios_id/uMD5.h"
#include "chip/uFlasher.h"
#include "image/uFlashAldra.h"

namespace aldrabm {

std::string BackupDamage(const std::string& dir, const TBackupEntry& e) {
  std::vector<uint8_t> bytes;
  try {
    bytes = ReadWholeFile(dir + e.file);
  } catch (const std::exception& x) {
    return x.what();
  }
  const size_t size = static_cast<size_t>(e.last - e.first) + 1;
  if (bytes.size() != size)
    return Format("%s bytes, not the %s of its range", {FormatThousands(static_cast<long long>(bytes.size())),
                                                        FormatThousands(static_cast<long long>(size))});
  if (e.indexed && Md5Hex(bytes.data(), bytes.size()) != e.md5) return "its MD5 digest is not its index line's";
  return "";
}

std::vector<uint8_t> ReadBackupForRestore(const std::string& dir, const TBackupEntry& e) {
  const std::string path = dir + e.file;
  std::vector<uint8_t> bytes = ReadWholeFile(path);
  // A backup that is not what its index line says would write a wrong BIOS.
  // A file alone has only its name to say what it is: its size must fit it.
  if (bytes.size() != static_cast<size_t>(e.last - e.first) + 1 ||
      (e.indexed && Md5Hex(bytes.data(), bytes.size()) != e.md5))
    throw EAldraError("The backup " + path +
                          (e.indexed ? " is not what its index line says (size or MD5 digest differ)"
                                     : " is not as large as the range its name gives") +
                          "; it is not written",
                      fkFile);
  return bytes;
}

void CheckBackupFitsBoard(const TBackupEntry& e, TAldraFlasher& board, bool force) {
  if (force) return;
  // A file alone does not say its flash size; its range must fit the board.
  const bool sizeDiffers = e.indexed ? static_cast<uint32_t>(board.FlashSize()) != e.flashSize
                                     : e.last >= static_cast<uint32_t>(board.FlashSize());
  if (BoardName(board) != e.board || sizeDiffers)
    throw EAldraError(Format("The backup %s was made on the %s with %d KB of flash; this board is the %s with "
                             "%d KB. Use --force to write it all the same",
                             {e.file, e.board, (e.indexed ? e.flashSize : e.last + 1) / 1024, BoardName(board),
                              board.FlashSize() / 1024}),
                      fkUsage);
}

void PlaceBackup(const TBackupEntry& e, std::vector<uint8_t> bytes, TAldraFlasher& board, TPlacement& placement) {
  const auto flashSize = static_cast<uint32_t>(board.FlashSize());
  if (e.first % kSlotSize != 0)
    throw EAldraError(Format("The backup %s does not start at a bank (0x%0.6x)", {e.file, e.first}), fkFile);
  if (bytes.empty() || e.last >= flashSize || bytes.size() != static_cast<size_t>(e.last - e.first) + 1)
    throw EAldraError(Format("The backup %s (0x%0.6x-0x%0.6x) does not fit the %d KB of the %s", {e.file, e.first,
                                                                                                  e.last, flashSize / 1024,
                                                                                                  board.GetChipName()}),
                      fkFile);
  // A backup is what the flash held there, not an image file: it goes back
  // to its own addresses whatever the rules of where an image may be
  // opened, so a run of banks an erase kept (banks 2 and 3, say) comes back
  // as it was taken.
  placement = TPlacement{};
  placement.address = e.first;
  placement.bytes = std::move(bytes);
  const int firstBank = static_cast<int>(e.first / kSlotSize) + 1;
  const int lastBank = static_cast<int>(e.last / kSlotSize) + 1;
  for (int b = firstBank; b <= lastBank; ++b) placement.banks += (b == firstBank ? "" : ",") + std::to_string(b);
}

std::string BackupOrigin(const TBackupEntry& e) {
  return "kept from the " + e.board + " " +
         (!e.indexed         ? std::string("(no index line names it)")
          : e.source.empty() ? "before '" + e.command + "'"
                             : "before '" + e.command + "' wrote " + ExtractFileName(e.source));
}

}  // namespace aldrabm
