// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where an image may go when it is loaded into a bank: the one rule both
// programs follow before the image model works out the banks it covers.
//   - A board whose smallest bank is 512 KB holds a 256 KB image twice: the
//     image is doubled first, and placed as the 512 KB image it becomes.
//   - A 1 MB image goes only into bank 1 or 5.
//   - A 512 KB image goes only into an odd bank.
// Every other size is left to the image model, which refuses what does not fit.
#include <cstdint>
#include <string>
#include <vector>

#include "image/uFlashAldra.h"

namespace aldrabm {

// Why a bank does not take an image; None when it does.
enum class TBankRefusal : uint8_t { None, OneMegOutsideBankOne, HalfMegInEvenBank };

// The desktop program's warning for a refusal; "" for None.
const char* BankRefusalText(TBankRefusal refusal);

struct TBankPlacement {
  bool doubled = false;                       // the image goes in twice
  TBankSizeClass sizeClass = bsEmpty;         // the class of the image as it goes in
  TBankRefusal refusal = TBankRefusal::None;  // None: the bank takes it
};

// The rule for an image of imageSize bytes loaded into bank (1-based) of a
// board whose smallest bank is of class smallestBank.
TBankPlacement PlaceInBank(uint64_t imageSize, TBankSizeClass smallestBank, int bank);

// The image as it goes in: the bytes twice when the placement doubles it,
// else as they are.
std::vector<uint8_t> BytesAsPlaced(const std::vector<uint8_t>& image, const TBankPlacement& placement);

// The banks (1-based, ascending) of a board of bankCount 256 KB banks that
// take an image of imageSize bytes: the rule lets it in, and the image as it
// goes in (doubled or not) ends within the flash. A 768 KB image, of the
// 512 KB class, goes only where three banks follow.
std::vector<int> BanksTaking(uint64_t imageSize, TBankSizeClass smallestBank, int bankCount);

// A refusal as it names only banks the board has: the desktop program's
// words with the size of the image as it goes in and the banks that take it
// ("You can only load a 512KB image into Bank 1 or 3."). banks not empty.
std::string BoardBankRefusalText(uint64_t placedSize, const std::vector<int>& banks);

// How an image smaller than a bank (32, 64 or 128 KB: the BIOS of an older
// board, or one of several parts) fills the 256 KB bank it goes into. The
// x86 reset vector stands at the top of such an image, and a board looks for
// it at the top of the bank: repeated or placed at the top, the image ends
// where the bank ends.
enum class TBankFill : uint8_t { Repeat, Top };

// "repeat" or "top"; EAldraError (usage) naming both for anything else.
TBankFill BankFillByName(const std::string& name);

// True for the sizes that fill a bank: 32, 64 and 128 KB.
bool FillsBank(uint64_t imageSize);

// The 256 KB bank that image (of a size FillsBank takes) fills: the image
// repeated until the bank is full, or at the top with 0xFF below.
std::vector<uint8_t> FilledBank(const std::vector<uint8_t>& image, TBankFill fill);

// What was done, for the result lines: "128 KB image repeated 2 times to fill
// the 256 KB bank" or "128 KB image placed at the top of the 256 KB bank,
// 0xFF below".
std::string BankFillText(uint64_t imageSize, TBankFill fill);

// The sizes a bank takes, for the message that refuses another size.
extern const char* const kBankImageSizes;

}  // namespace aldrabm
