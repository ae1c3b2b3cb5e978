// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/uCliRescue.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include <unistd.h>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "base/uProgramDir.h"
#include "bios_id/uMD5.h"
#include "chip/uPortBackends.h"
#include "chip/uRescueRecord.h"
#include "chip/uFlasher.h"
#include "cli/uCliImageFile.h"
#include "cli/uCliJson.h"
#include "cli/uCliSession.h"
#include "jobs/uRescueFile.h"

namespace aldrabm {

namespace {

// A word the shell passes on as it stands, else the word in single quotes.
std::string ShellWord(const std::string& word) {
  // An empty word is not plain, so it comes out as '' and still counts as an argument.
  bool plain = !word.empty();
  for (char c : word)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_./:,=+-@%", c))) plain = false;
  if (plain) return word;
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // reopens them: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A board already known wins over the option; nullptr means that --board is left out.
const char* BoardOption(const TCliOptions& options, TAldraFlasher* board) {
  if (board) return board->Board().cliName;
  return options.board == "auto" ? nullptr : options.board.c_str();
}

}  // namespace

std::string CliRescueFileOf(const std::string& file) {
  return RescueFileOf(IsStandardStream(file) ? std::string("stdin") : file);
}

std::string RescueCommand(const TCliOptions& options, TAldraFlasher* board, const std::string& rescue) {
  std::string line = "aldrabm-cli";
  std::string backend = options.portBackend;
  if (backend.empty()) {
    const char* env = std::getenv("ALDRABM_PORT");
    if (env && *env) backend = env;
  }
  if (!backend.empty()) line += " --port-backend " + ShellWord(backend);
  if (!options.port.empty()) line += " --port " + ShellWord(options.port);
  if (const char* name = BoardOption(options, board)) line += std::string(" --board ") + name;
  return line + " write " + ShellWord(rescue);
}

std::string RescueBoardKeyOf(const TCliOptions& options, int portAddress) {
  TPortSpec spec;
  try {
    spec = ParsePortSpec(ChoosePortSpec(options.portBackend));
  } catch (const EAldraError&) {
    return "";
  }
  return RescueBoardKey(spec, static_cast<uint16_t>(portAddress));
}

void RefuseOverRescueFile(const TCliOptions& options, int portAddress) {
  if (options.banks.empty()) return;
  const std::string key = RescueBoardKeyOf(options, portAddress);
  const std::string rescue = CliRescueFileOf(options.file);
  const bool beside = FileExists(rescue);
  // The board's record decides, unless it names this very file and that is
  // still there: then it is judged below as it stands now.
  if (std::optional<TRescueRecord> record = ReadRescueRecord(key);
      record && !(beside && record->file == AbsoluteName(rescue))) {
    // This run's back end reaches the board the record is of: its command is
    // the one to give, not the stopped run's, whose faults or trace may be
    // what stopped it.
    record->command = RescueCommand(options, nullptr, record->file);
    throw ECliExit(fkUsage, TerminalText(RescueRecordRefusal(key, *record)));
  }
  if (!beside) return;
  // What another user put there is no rescue of ours: writing it to the board
  // would flash what that user chose.
  uid_t owner = 0;
  if (ForeignOwnedFile(rescue, &owner) || !ForeignFileRefusal(rescue).empty()) {
    ForeignOwnedFile(rescue, &owner);
    throw ECliExit(fkUsage, TerminalText(rescue) + " belongs to " + TerminalText(UserNameOf(owner)) +
                                ", not to " + TerminalText(UserNameOf(::geteuid())) +
                                ": it is not taken as a rescue of this board, and this write would not replace "
                                "it. Write the bank from a folder of your own.");
  }
  throw ECliExit(fkUsage, TerminalText(rescue) +
                              " holds the whole flash from a stopped write, the only copy of the other banks. "
                              "Write it back first with: " +
                              TerminalText(RescueCommand(options, nullptr, rescue)) +
                              " ; then remove it and write the bank again.");
}

}  // namespace aldrabm
