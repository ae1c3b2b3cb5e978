// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/uBoards.h"

#include <algorithm>
#include <cctype>

namespace aldrabm {

const TBoardFacts* FindBoard(TBoardKind kind) {
  for (const TBoardFacts& b : kBoardTable)
    if (b.kind == kind) return &b;
  return nullptr;
}

const TBoardFacts* BoardOfFlashType(int flashType) {
  for (const TBoardFacts& b : kBoardTable)
    if (b.flashType == flashType) return &b;
  return nullptr;
}

const TBoardFacts* BoardOfCliName(const std::string& name) {
  for (const TBoardFacts& b : kBoardTable)
    if (name == b.cliName) return &b;
  return nullptr;
}

uint32_t LargestFlashSize() {
  uint32_t largest = 0;
  for (const TBoardFacts& b : kBoardTable) largest = std::max(largest, b.flashSize);
  return largest;
}

// Sizes repeat among rows (0x100000 occurs twice), so a match does not tell which board it is.
bool IsSomeFlashSize(uint64_t size) {
  return std::any_of(std::begin(kBoardTable), std::end(kBoardTable),
                     [size](const TBoardFacts& b) { return b.flashSize == size; });
}

std::string SimBoardNameList() {
  std::string text;
  for (const TBoardFacts& b : kBoardTable) text += std::string(b.simName) + ", ";
  // The last comma gives way to "or".
  if (!text.empty()) text.resize(text.size() - 2);
  return text + (text.empty() ? "" : " or ") + BoardKindName(TBoardKind::None);
}

const char* BoardKindName(TBoardKind kind) {
  const TBoardFacts* board = FindBoard(kind);
  return board ? board->simName : "none";
}

bool ParseBoardKind(const std::string& text, TBoardKind* kind) {
  std::string lower(text);
  // Only the text is lowered, so a simName with a capital letter in the table would never match.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == BoardKindName(TBoardKind::None)) {
    *kind = TBoardKind::None;
    return true;
  }
  for (const TBoardFacts& b : kBoardTable) {
    if (lower == b.simName) {
      *kind = b.kind;
      return true;
    }
  }
  return false;
}

}  // namespace aldrabm
