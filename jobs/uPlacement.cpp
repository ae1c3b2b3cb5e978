// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/uPlacement.h"

#include "base/uAbort.h"
#include "base/uBoards.h"
#include "base/uFormat.h"
#include "base/uMessages.h"
#include "base/uProgramDir.h"
#include "base/uStreams.h"
#include "chip/uFlasher.h"
#include "image/uBankPlacement.h"
#include "image/uFlashAldra.h"

namespace aldrabm {

namespace {

std::string Kilobytes(uint64_t bytes) { return FormatThousands(static_cast<long long>(bytes / 1024)) + " KB"; }

std::string BankList(int first, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(first + i);
  return text;
}

}  // namespace

void CheckFileWithoutBoard(const std::string& fileName, uint64_t size, bool bank) {
  if (!bank) {
    if (!IsSomeFlashSize(size))
      throw EAldraError(Format("%s is %s bytes; a whole flash image is exactly as large as the flash "
                               "(1,048,576 bytes on the Aldra boards, 2,097,152 on the Orvik Pro)",
                               {fileName, FormatThousands(static_cast<long long>(size))}));
    return;
  }
  if (size == 0) throw EAldraError(fileName + " is empty: nothing to write");
  if (size % kSlotSize != 0 || size > LargestFlashSize())
    throw EAldraError(Format("%s is %s bytes; a bank image is %s (262,144 bytes), "
                             "at most 2 MB. Flash image file is an invalid size",
                             {fileName, FormatThousands(static_cast<long long>(size)), kBankImageSizes}));
}

TPlacement PlaceWholeFlash(const std::string& fileName, std::vector<uint8_t> file, TAldraFlasher& board) {
  auto flashSize = static_cast<uint64_t>(board.FlashSize());
  if (file.size() != flashSize)
    throw EAldraError(Format("%s is %s bytes, but the %s holds %s bytes; write a bank with --bank N",
                             {fileName, FormatThousands(static_cast<long long>(file.size())), board.GetChipName(),
                              FormatThousands(static_cast<long long>(flashSize))}));
  TPlacement placement;
  placement.bytes = std::move(file);
  placement.address = 0;
  placement.banks = BankList(1, static_cast<int>(flashSize / kSlotSize));
  return placement;
}

bool PlaceAtBank(const std::string& fileName, std::vector<uint8_t> file, int bank, TAldraFlasher& board,
                 TPlacement& placement) {
  CheckFileWithoutBoard(fileName, file.size(), true);
  const TBankPlacement rule = PlaceInBank(file.size(), board.MinBankClass(), bank);
  if (rule.refusal != TBankRefusal::None) {
    // The desktop program's rule, said for this board: only banks it has,
    // and only those where the image fits. The run ends with it, so it is
    // an error, not a warning.
    const int bankCount = static_cast<int>(board.FlashSize() / kSlotSize);
    const std::vector<int> banks = BanksTaking(file.size(), board.MinBankClass(), bankCount);
    if (banks.empty())
      throw EAldraError(Format("%s (%s) does not fit into the %s at any bank (banks 1 to %d)",
                               {fileName, Kilobytes(file.size()), board.GetChipName(), bankCount}));
    MessageDialog(BoardBankRefusalText(rule.doubled ? file.size() * 2 : file.size(), banks), mkError, mbsCancel);
    return false;
  }
  TMemoryStream source(rule.doubled ? BytesAsPlaced(file, rule) : std::move(file));
  const TBankSizeClass sizeClass = rule.sizeClass;
  const bool doubled = rule.doubled;

  // The board's flash as empty banks; the image model finds the banks the
  // file covers and refuses what does not fit, as it does for the desktop.
  TFlashImage image;
  image.Flasher = &board;
  image.OpenImage("");
  int lastBank = image.BankCount();
  std::string doesNotFit = Format("%s (%s%s) does not fit into the %s from bank %d on (banks 1 to %d)",
                                  {fileName, Kilobytes(source.Size()), doubled ? ", doubled" : "",
                                   board.GetChipName(), bank, lastBank});
  if (bank < 1 || bank > lastBank) throw EAldraError(doesNotFit);
  int index = bank - 1;
  TFlashBankArray covered;
  try {
    covered = image.CollectBanks(index, sizeClass);
  } catch (const EListIndexError&) {
    throw EAldraError(doesNotFit);
  }
  int64_t total = 0;
  for (TFlashBank* b : covered) total += TFlashImage::SizeOfClass(b->SizeClass());
  try {
    image.LoadFromStream(source, index, total, ExtractFileName(fileName));
  } catch (const EAldraError& e) {
    throw EAldraError(fileName + ": " + e.what());
  }
  uint32_t address = image.AddressOfBank(index);
  // A file larger than its class's nominal size (768 KB is a 512 KB class)
  // still has to fit as a whole: every byte asked for is written.
  if (address + source.Size() > static_cast<uint64_t>(board.FlashSize())) throw EAldraError(doesNotFit);

  placement.bytes = source.Bytes();
  placement.address = address;
  placement.doubled = doubled;
  placement.banks = BankList(bank, static_cast<int>(source.Size() / kSlotSize));
  return true;
}

}  // namespace aldrabm
