/*
 * Handles the copy of the whole flash kept beside a bank's file during a risky write. One function
 * derives its name, and the save, the refusal and the removal all act on a path of that form. The
 * refusal message carries a ready command line, built from this run's options, that the user can
 * paste into a shell.
 */
#include "cli/uCliRescue.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "chip/uFlasher.h"
#include "cli/uCliJson.h"
#include "cli/uCliSession.h"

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

std::string RescueFileOf(const std::string& file) { return file + ".whole-flash.bin"; }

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

void RefuseOverRescueFile(const TCliOptions& options) {
  // A write without banks passes, which lets the suggested command itself run.
  if (options.banks.empty()) return;
  const std::string rescue = RescueFileOf(options.file);
  if (!FileExists(rescue)) return;
  throw ECliExit(fkUsage, TerminalText(rescue) +
                              " holds the whole flash from a stopped write, the only copy of the other banks. "
                              "Write it back first with: " +
                              TerminalText(RescueCommand(options, nullptr, rescue)) +
                              " ; then remove it and write the bank again.");
}

void SaveRescueFile(const std::string& rescue, const std::vector<uint8_t>& image) {
  AtomicWriteFile(rescue, image.data(), image.size());
}

void RemoveRescueFile(const std::string& rescue) {
  // A file that is already gone counts as removed.
  if (std::remove(rescue.c_str()) != 0 && errno != ENOENT)
    throw EFileError("Cannot remove " + rescue + ": " + std::strerror(errno));
}

}  // namespace aldrabm
