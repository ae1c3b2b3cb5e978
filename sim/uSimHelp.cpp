// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/uSimHelp.h"

#include "base/uBoards.h"

namespace aldrabm {

// Holds the words that describe a virtual board's options and faults, and lays them out as help
// text. Two constant tables are the source: SimNameList joins their names into a phrase for
// messages, while SimBackendHelp passes each row's syntax and explanation through Entry, which
// aligns and wraps them. Each table is built on the first call and lives until the program ends,
// so the returned references stay valid.
const std::vector<TSimHelpEntry>& SimOptionTable() {
  static const std::vector<TSimHelpEntry> table = {
      {"base", "base=278", "the base address it answers at (hexadecimal, \"0x\" optional)"},
      {"seed", "seed=42", "seed of the random faults"},
      {"us", "us=N", "microseconds its clock advances per port access (default 1): the time base of the chip's timing"},
      {"pace", "pace=1",
       "its clock follows the wall clock, idle time included: an erase takes as long as on a real port"},
      {"program", "program=N", "a byte program takes N microseconds (default 7)"},
      {"sector-erase", "sector-erase=N", "a 64 KB sector erase takes N microseconds (default 1 s)"},
      {"chip-erase", "chip-erase=N",
       "a chip erase takes N microseconds (default 16 s, 25 s on the Orvik Pro's 16 Mbit part)"},
      {"bypass", "bypass=1", "the chip revision that accepts unlock bypass (default 0: the revision without it)"},
      {"fault", "fault=FAULT", "a fault of the board (below); give fault= once per fault"},
  };
  return table;
}

// ParseSimFault compares names in its own branches and uses this table only to list them in its
// error, so a fault added here needs a branch there, and the other way round.
const std::vector<TSimHelpEntry>& SimFaultTable() {
  static const std::vector<TSimHelpEntry> table = {
      {"no-board", "no-board", "nothing answers; every line floats"},
      {"wrong-id", "wrong-id[/CODE]",
       "identification answers CODE (default: the other boards' code, 0x01D5 <-> 0x01AD)"},
      {"bad-sync", "bad-sync[/N]", "LPC sync nibble N (default 0xF)"},
      {"stuck-line", "stuck-line/B/L", "status bit B (3..6) stuck at level L (0 or 1)"},
      {"stuck-busy", "stuck-busy", "program and erase never finish"},
      {"protect", "protect/MASK", "64 KB sectors protected, bit k = sector k"},
      {"weak-byte", "weak-byte[/ADDR[/RESULT]]",
       "programming ADDR (default: drawn from the seed; \"random\" says so too) leaves RESULT (default 0xFF)"},
      {"dq5", "dq5/ADDR", "a program at ADDR fails: DQ5 set, DQ6 toggling until the reset command"},
      {"unplug", "unplug/N", "the board goes away after N port accesses"},
      {"flaky", "flaky/PPM", "PPM of a million status reads get one data bit flipped"},
      {"no-fast-latch", "no-fast-latch",
       "a Pro board that shifts every address byte in, so a read latching only the changed bytes reads elsewhere"},
      {"three-write-clock", "three-write-clock", "an Aldra Lite that takes a clock written as two writes a clock late"},
      {"kill", "kill/N",
       "the program is killed (SIGKILL) at port access N, once that access has had its effect; FILE keeps what a real "
       "board would hold at that instant"},
  };
  return table;
}

std::string SimNameList(const std::vector<TSimHelpEntry>& entries, const char* suffix) {
  std::string list;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Only the last gap gets " or ": three names give "a, b or c", two give "a or b". A single
    // name stands alone, and no entries give an empty string.
    if (i > 0) list += i + 1 == entries.size() ? " or " : ", ";
    list += std::string(entries[i].name) + suffix;
  }
  return list;
}

namespace {

constexpr size_t kWidth = 92;   // the widest line of the programs' help
constexpr size_t kColumn = 23;  // where the explanations start

// `head` at `indent`, then `text` from kColumn on, wrapped at word ends; a head
// too long for its column stands on a line of its own.
std::string Entry(size_t indent, const std::string& head, const std::string& text) {
  std::string out(indent, ' ');
  out += head;
  // The + 1 keeps at least one space between head and text, so indent and head together may take
  // 22 characters. "weak-byte[/ADDR[/RESULT]]" at indent 2 takes 27 and gets its own line;
  // "seed=42" takes 9 and is padded with 14 spaces.
  if (out.size() + 1 > kColumn) {
    out += '\n';
    out += std::string(kColumn, ' ');
  } else {
    out += std::string(kColumn - out.size(), ' ');
  }
  // Both branches above leave the current line exactly kColumn wide. Lengths count bytes, so the
  // columns line up only for single-byte characters.
  size_t lineLength = kColumn;
  size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    // The + 1 is the space before the word, so a line may reach 92 characters, 69 of them text.
    // The first word on a line is never moved: one longer than that runs past the width instead of
    // leaving a blank line before it.
    if (!first && lineLength + 1 + word.size() > kWidth) {
      out += '\n';
      out += std::string(kColumn, ' ');
      lineLength = kColumn;
      first = true;
    }
    if (!first) {
      out += ' ';
      ++lineLength;
    }
    out += word;
    lineLength += word.size();
    first = false;
    // Steps over the space; after the last word this lands past the end of the text and stops the
    // loop.
    at = end + 1;
  }
  return out + '\n';
}

}  // namespace

std::string SimBackendHelp() {
  // At indent 2 this head is 30 characters long, so its explanation starts on the next line.
  std::string out = Entry(2, "sim:BOARD[,OPTION...][:FILE]",
                          "a virtual board: " + SimBoardNameList() +
                              "; FILE keeps its flash and its chip's state between runs, written in place "
                              "(created erased when missing)");
  // The heading lines and the example bypass Entry, so nothing wraps them: they carry their own
  // line ends and must be kept within kWidth by hand.
  out += "Options of a virtual board (any number, in any order):\n";
  for (const TSimHelpEntry& e : SimOptionTable()) out += Entry(2, e.syntax, e.help);
  out += "Faults of a virtual board (numbers in C notation: 0x1F, 31):\n";
  for (const TSimHelpEntry& e : SimFaultTable()) out += Entry(2, e.syntax, e.help);
  out += "Example: sim:aldra-lite,fault=bad-sync/5,seed=7:board.bin\n";
  return out;
}

}  // namespace aldrabm
