/*
 * Decides whether a file may be edited as a dictionary and renders its lines for the refusal
 * message. The check walks the text once, line by line, counting entries and remembering the first
 * non-blank line and the first line that is no entry. A line that is not text ends the walk at
 * once, while the other two verdicts need the whole file. A refusal leaves by exception, so a
 * normal return means the edit may go on. One UTF-8 decoder serves both the check and the display.
 */
#include "cli/uCliDictionaryFile.h"

#include <cstdint>
#include <string_view>

#include "base/uAtomicFile.h"
#include "base/uFormat.h"
#include "bios_id/uBiosDictionary.h"
#include "cli/uCliJson.h"
#include "cli/uCliSession.h"

namespace aldrabm {

namespace {

// The length of the valid UTF-8 sequence at text[i], or 0.
size_t Utf8Length(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  size_t n;
  uint32_t min;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) n = 2, min = 0x80;
  else if ((c & 0xF0) == 0xE0) n = 3, min = 0x800;
  else if ((c & 0xF8) == 0xF0) n = 4, min = 0x10000;
  else return 0;
  if (i + n > text.size()) return 0;
  // The mask keeps the payload bits of the lead byte, 0x1F for two bytes and 0x07 for four. C3 A9
  // starts with 3 and becomes (3 << 6) | 0x29 = 0xE9.
  uint32_t code = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(text[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    code = (code << 6) | (d & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

bool IsText(std::string_view line) {
  for (size_t i = 0; i < line.size();) {
    // NUL counts as a valid one-byte sequence, so it needs its own test.
    if (line[i] == '\0') return false;
    const size_t n = Utf8Length(line, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool IsBlank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

[[noreturn]] void Refuse(const std::string& path, const std::string& why, size_t lineNumber, std::string_view line) {
  throw ECliExit(fkFile, Format("%s %s; line %d: %s",
                                 {TerminalText(path), why, lineNumber, VisibleLine(std::string(line))}));
}

}  // namespace

std::string VisibleLine(const std::string& line, size_t maxChars) {
  std::string out;
  size_t shown = 0;
  for (size_t i = 0; i < line.size();) {
    // Counts shown units, not output bytes: one escape is one unit. Tested only while input
    // remains, so a line of exactly maxChars gets no dots.
    if (shown == maxChars) return out + "...";
    const auto c = static_cast<unsigned char>(line[i]);
    const size_t n = Utf8Length(line, i);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\\') {
      out += "\\\\";
      ++i;
    } else if (n > 1) {
      out.append(line, i, n);
      i += n;
    } else {
      // Control characters (length 1) and invalid bytes (length 0) both end here and advance by
      // one byte.
      out += Format("\\x%0.2x", {static_cast<int>(c)});
      ++i;
    }
    ++shown;
  }
  return out;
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
    if (!IsText(line)) Refuse(path, "is not a dictionary: it holds bytes no text file has", number, line);
    if (!IsBlank(line) && firstLine == 0) firstLine = number, first = line;
    if (ParseDictionaryLine(line, digest, description))
      ++entries;
    else if (!IsBlank(line) && firstSkipped == 0)
      firstSkipped = number, skipped = line;
    pos = end;
    // CR, LF and CR LF each end one line. Empty lines are counted too, so the reported number
    // matches an editor's.
    if (pos < rest.size() && rest[pos] == '\r') ++pos;
    if (pos < rest.size() && rest[pos] == '\n') ++pos;
  }
  if (entries == 0)
    Refuse(path, "is not a dictionary: no line of it is an entry", firstLine ? firstLine : 1, first);
  if (firstSkipped != 0 && !force)
    Refuse(path, "has lines that are no entries and would be lost on saving (give --force to edit it anyway)",
           firstSkipped, skipped);
}

}  // namespace aldrabm
