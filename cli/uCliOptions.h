// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line of aldrabm-cli, parsed with CLI11 into plain values. The
// interface is fixed: scripts depend on it.
#include <string>
#include <vector>

namespace aldrabm {

enum class TCliCommand { None, Detect, Read, Write, Verify, Erase, Blank, Info, DictList, DictSet, DictUpdate, Doctor,
                         History, Restore, Diff, Identify };

struct TCliOptions {
  // Global options.
  std::string portBackend;  // empty: $ALDRABM_PORT, else auto
  std::string port;         // hexadecimal text; empty: the Port setting, else 378
  std::string board = "auto";
  std::string trace;
  double wait = 0;          // --wait: seconds to wait for a board another program uses
  bool quiet = false;
  bool yes = false;
  std::string framing;      // --framing: empty means the Framing setting, else auto

  TCliCommand command = TCliCommand::None;
  bool json = false;
  std::string file;        // "-": standard input (write, verify, diff, info, identify) or output (read)
  std::vector<int> banks;  // --bank: one for write/verify/blank, repeatable for erase
  bool noVerify = false;
  bool plain = false;      // write: erase and program every byte, no read first, described framing
  bool singleRead = false; // read, write: one pass, no comparing second read
  bool force = false;      // read, write: take a range of one value as read; dict: drop lines no entry;
                           // restore: a backup of another board model or size
  bool noBackup = false;   // write, restore, erase: keep no backup of what is replaced
  bool backup = false;     // write --plain: read first and keep a backup
  bool diff = false;       // verify: show where the board differs
  bool check = false;      // history: check every backup's file against its MD5 digest
  bool ids = false;        // history: only the backups' file names, one a line
  bool identifyBoard = false;  // identify: read the board instead of a file
  std::string id;          // restore: a number from history or a backup's file name
  std::string dict;        // empty: bios.ini in the program folder
  std::string digest;
  std::string text;
  std::string url;
  std::string format = "auto";  // read, write, verify, diff, info, identify: bin, ihex or srec; auto by content / name
  std::string fill = "repeat";  // write, verify, diff, info, identify: how a 32/64/128 KB image fills its bank
};

struct TParseResult {
  bool run = false;  // false: help was printed or the line was refused
  int exitCode = 0;  // when not run: 0 after help, 1 after a usage error
};

// Parses argv; prints help on stdout and usage errors on stderr itself.
TParseResult ParseCommandLine(int argc, const char* const* argv, TCliOptions& options);

// The board model number of a --board value (0 auto, 1 Orvik Pro, 2 Aldra Pro,
// 3 Aldra Lite), the numbering the detector and the settings use.
int BoardModelOf(const std::string& board);

// A port base address as the Port setting is read (ParsePortText, the one
// rule both programs use); false when the text is no port address.
bool ParsePortAddress(const std::string& text, int& address);

// What to tell a user whose --port text is read as an address nobody's port
// has but names a usual one in decimal (888 is 0x378): empty when the text has
// a 0x or $ prefix, is a usual address itself, or is no usual one in decimal.
// The address typed stays the one used: some cards do sit elsewhere.
std::string PortDecimalNote(const std::string& text);

}  // namespace aldrabm
