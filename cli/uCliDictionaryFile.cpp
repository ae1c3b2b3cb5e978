// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/uCliDictionaryFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "base/uFormat.h"
#include "base/uMessages.h"
#include "base/uProgramDir.h"
#include "bios_id/uBiosDictionary.h"
#include "cli/uCliJson.h"
#include "cli/uCliOptions.h"
#include "cli/uCliSession.h"

namespace aldrabm {

// Finds the dictionary a command works on, loads it with a warning about lines left out, and
// decides whether a file may be edited. Both path functions share one rule, and
// ExistingDictionaryPath adds a check that a file named by option is there.
// CheckDictionaryBeforeEdit walks the text with the same line parser that recognises entries, and
// Refuse turns the first offending line into the exception that ends the command.
std::string DictionaryPath(const TCliOptions& o) { return o.dict.empty() ? ProgramDir() + "bios.ini" : o.dict; }

std::string ExistingDictionaryPath(const TCliOptions& o) {
  const std::string path = DictionaryPath(o);
  if (o.dict.empty()) return path;
  struct stat st;
  // stat succeeds on a directory too, so that case is tested separately below, with EISDIR
  // supplied by hand because no call has set errno.
  if (::stat(path.c_str(), &st) != 0)
    throw EFileError("Cannot open dictionary file \"" + path + "\". " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw EFileError("Cannot open dictionary file \"" + path + "\". " + std::strerror(EISDIR));
  return path;
}

namespace {

bool IsBlank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

[[noreturn]] void Refuse(const std::string& path, const std::string& why, size_t lineNumber, std::string_view line) {
  throw ECliExit(fkFile, Format("%s %s; line %d: %s",
                                 {TerminalText(path), why, lineNumber, VisibleLine(line)}));
}

}  // namespace

void LoadDictionaryFile(TBiosDictionary& dictionary, const std::string& path) {
  dictionary.LoadFromFile(path);
  const std::string warning = dictionary.UnreadWarning(path);
  if (!warning.empty()) MessageDialog(warning, mkWarning, mbsOK);
}

void CheckDictionaryBeforeEdit(const std::string& path, bool force) {
  if (!FileExists(path)) return;
  const std::string text = ReadTextFile(path);
  if (text.empty()) return;
  const std::string_view rest(text);
  size_t entries = 0;
  size_t firstSkipped = 0;
  std::string_view skipped;
  size_t firstLine = 0;
  std::string_view first;
  std::string digest, description;
  size_t number = 0;
  // Lines as the dictionary's reader splits them.
  for (size_t pos = 0; pos < rest.size();) {
    size_t end = rest.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view line = rest.substr(pos, end - pos);
    ++number;
    if (!IsTextLine(line)) Refuse(path, "is not a dictionary: it holds bytes no text file has", number, line);
    if (!IsBlank(line) && firstLine == 0) firstLine = number, first = line;
    if (ParseDictionaryLine(line, digest, description))
      ++entries;
    else if (!IsBlank(line) && firstSkipped == 0)
      firstSkipped = number, skipped = line;
    pos = end;
    if (pos < rest.size() && rest[pos] == '\r') ++pos;
    if (pos < rest.size() && rest[pos] == '\n') ++pos;
  }
  if (entries == 0)
    Refuse(path, "is not a dictionary: no line of it is an entry", firstLine ? firstLine : 1, first);
  // force lifts this refusal alone; the two above hold regardless.
  if (firstSkipped != 0 && !force)
    Refuse(path, "has lines that are no entries and would be lost on saving (give --force to edit it anyway)",
           firstSkipped, skipped);
}

}  // namespace aldrabm
