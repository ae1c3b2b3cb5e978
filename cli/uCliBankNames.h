// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the bank tables of info and identify name a bank: its size class and
// the bank numbers it occupies.
#include <string>

#include "image/uFlashAldra.h"

namespace aldrabm {

// "empty", "256K", "512K", "1M", "2M", "4M".
const char* ClassName(TBankSizeClass c);

// The bank numbers a bank occupies, written as the info text writes them
// ("3", "3,4", "1,2,3,4"); the banks of a 2 MB or larger bank as a range.
std::string BankNumbers(int first, int slots);

}  // namespace aldrabm
