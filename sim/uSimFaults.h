// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The text form of a virtual board's faults, as the back-end option
// "fault=NAME[/ARG...]" gives them, and the small pieces of grammar the
// back-end choice shares with it.
#include <cstdint>
#include <string>
#include <vector>

#include "port/uPortDriver.h"
#include "sim/uVirtualBoard.h"

namespace aldrabm {

// Adds the fault `text` ("bad-sync/5", "stuck-line/6/0", ...) to `faults`.
// EPortSpecError naming the fault and what it takes. A "wrong-id" without a
// code sets idCode to -2: the caller, who knows the board, resolves it to
// the other boards' code.
void ParseSimFault(const std::string& text, TSimFaults& faults);

// A whole unsigned number in C notation (0x1F, 31), or in `base` when given,
// at most `max`; EPortSpecError naming `what` otherwise.
uint64_t SpecNumber(const std::string& text, uint64_t max, const std::string& what, int base = 0);
std::string SpecLower(std::string s);
// `s` cut at every `sep`; empty pieces kept.
std::vector<std::string> SpecSplit(const std::string& s, char sep);

}  // namespace aldrabm
