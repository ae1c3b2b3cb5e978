// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a virtual board takes after "sim:BOARD,": its options and its faults,
// each with the words the help shows. --help, the error messages of the
// back-end choice and the shell completion are all held to these tables.
#include <string>
#include <vector>

namespace aldrabm {

struct TSimHelpEntry {
  const char* name;    // "us", "weak-byte"
  const char* syntax;  // "us=N", "weak-byte[/ADDR[/RESULT]]"
  const char* help;    // one sentence, unwrapped
};

// The options of a virtual board, in the order the help lists them.
const std::vector<TSimHelpEntry>& SimOptionTable();
// The faults of fault=, in the order the help lists them.
const std::vector<TSimHelpEntry>& SimFaultTable();

// "a, b, c or d" of the names in `entries`, each followed by `suffix`.
std::string SimNameList(const std::vector<TSimHelpEntry>& entries, const char* suffix = "");

// The help of the virtual boards: the sim back end, its options and its
// faults, wrapped to the width of the programs' --help.
std::string SimBackendHelp();

}  // namespace aldrabm
