// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where a file goes on the board: the whole flash, or a bank placed under the
// rules of the desktop program's bank open (1 MB only at bank 1 or 5, 512 KB
// only at odd banks, 256 KB doubled on a board whose smallest bank is 512 KB),
// worked out with the image model itself.
#include <cstdint>
#include <string>
#include <vector>

namespace aldrabm {

class TAldraFlasher;

struct TPlacement {
  std::vector<uint8_t> bytes;  // what the flash must hold from address on
  uint32_t address = 0;
  bool doubled = false;        // a 256 KB image doubled for a 512 KB board
  std::string banks;           // bank numbers covered, e.g. "3,4"
};

// Checks that need no board: a whole-flash file must be as large as some
// board's flash (1 MB or 2 MB); a bank file must be a non-empty multiple of
// 256 KB no larger than the largest flash. EAldraError naming the file.
void CheckFileWithoutBoard(const std::string& fileName, uint64_t size, bool bank);

// The whole flash of board: file must be exactly FlashSize bytes.
TPlacement PlaceWholeFlash(const std::string& fileName, std::vector<uint8_t> file, TAldraFlasher& board);

// The file at bank (1-based) of board. Shows the placement rule's refusal as
// an error naming the banks of this board that take the file, and returns
// false, when the rule refuses the bank; EAldraError when the file does not
// fit or has a size the image model refuses.
bool PlaceAtBank(const std::string& fileName, std::vector<uint8_t> file, int bank, TAldraFlasher& board,
                 TPlacement& placement);

}  // namespace aldrabm
