// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The boards the programs know, one row each: what both front ends, the
// drivers and the virtual boards say about a board comes from here. A new
// board is one row below and a driver (and, for the test bed, a virtual board
// that answers as it does).
#include <cstdint>
#include <span>
#include <string>

namespace aldrabm {

// None is no row: nothing attached (a virtual board that floats every line).
enum class TBoardKind { None, OrvikPro, AldraPro, AldraLite };

struct TBoardFacts {
  TBoardKind kind;
  const char* name;       // as the windows and messages show it: "Orvik Pro"
  const char* cliName;    // the command line's --board value: "orvik-pro"
  const char* simName;    // the virtual board in sim:BOARD: "orvik-pro"
  uint32_t flashSize;     // bytes
  uint16_t deviceCode;    // what the chip answers: manufacturer * 256 + device
  uint32_t smallestBank;  // bytes in the smallest bank the board holds
  // The FlashType of aldrabm.ini (the desktop program's drop-down index), the
  // detector's board model and its probe order number: 0 is automatic, so
  // rows count from 1, in table order.
  uint8_t flashType;
};

inline constexpr TBoardFacts kBoardTable[] = {
    {TBoardKind::OrvikPro, "Orvik Pro", "orvik-pro", "orvik-pro", 0x200000, 0x01AD, 0x40000, 1},
    {TBoardKind::AldraPro, "Aldra Pro", "aldra-pro", "aldra-pro", 0x100000, 0x01D5, 0x40000, 2},
    {TBoardKind::AldraLite, "Aldra Lite", "aldra-lite", "aldra-lite", 0x100000, 0x01D5, 0x80000, 3},
};
inline constexpr size_t kBoardCount = sizeof(kBoardTable) / sizeof(kBoardTable[0]);

// The drop-down, the settings and the detector index boards by FlashType.
constexpr bool FlashTypesCountFromOne() {
  for (size_t i = 0; i < kBoardCount; ++i)
    if (kBoardTable[i].flashType != i + 1) return false;
  return true;
}
static_assert(FlashTypesCountFromOne(), "FlashType numbers must run 1, 2, 3, ... in table order");

// The row of a board, at compile time; a kind without a row does not compile.
constexpr const TBoardFacts& BoardRow(TBoardKind kind) {
  for (const TBoardFacts& b : kBoardTable)
    if (b.kind == kind) return b;
  throw "no row for this board";
}

// The rows, in table order.
inline std::span<const TBoardFacts> Boards() { return kBoardTable; }

// The row of a board; nullptr for None.
const TBoardFacts* FindBoard(TBoardKind kind);
// The row whose FlashType (board model) is flashType; nullptr for 0 (automatic)
// and every number no row has.
const TBoardFacts* BoardOfFlashType(int flashType);
// The row whose --board value is exactly name; nullptr for any other text.
const TBoardFacts* BoardOfCliName(const std::string& name);

// The largest flash of any board, in bytes.
uint32_t LargestFlashSize();
// Whether some board's flash holds exactly size bytes.
bool IsSomeFlashSize(uint64_t size);

// The virtual boards' names as the texts list them: every row's, then "none",
// e.g. "orvik-pro, aldra-pro, aldra-lite or none".
std::string SimBoardNameList();

// The virtual board's name: "none" or the row's.
const char* BoardKindName(TBoardKind kind);
// False when the text names no virtual board (a row's name or "none", any
// letter case); kind is then untouched.
bool ParseBoardKind(const std::string& text, TBoardKind* kind);

}  // namespace aldrabm
