// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/uCliBankNames.h"

namespace aldrabm {

// Turns a bank's size class and the slots it spans into short table labels, with "?" for a value
// outside the enum.
const char* ClassName(TBankSizeClass c) {
  switch (c) {
    case bsEmpty: return "empty";
    case bs256K: return "256K";
    case bs512K: return "512K";
    case bs1M: return "1M";
    case bs2M: return "2M";
    case bs4M: return "4M";
  }
  return "?";
}

std::string BankNumbers(int first, int slots) {
  // First 5 with 8 slots gives "5-12".
  if (slots > 4) return std::to_string(first) + "-" + std::to_string(first + slots - 1);
  std::string text;
  for (int i = 0; i < slots; ++i) text += (i ? "," : "") + std::to_string(first + i);
  return text;
}

}  // namespace aldrabm
