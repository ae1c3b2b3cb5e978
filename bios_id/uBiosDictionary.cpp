// SPDX-License-Identifier: GPL-3.0-or-later
#include "bios_id/uBiosDictionary.h"

#include <algorithm>
#include <cstdint>

#include "base/uAtomicFile.h"

namespace aldrabm {

namespace {

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// The second field unquoted.
std::string Unquote(std::string_view field) {
  if (field.empty() || field.front() != '"') return std::string(field);
  std::string text;
  for (size_t i = 1; i < field.size(); ++i) {
    if (field[i] == '"') {
      // The field "a ""b""" gives a "b": each doubled quote adds one and skips its twin, and the
      // last quote, with no twin, ends the text.
      if (i + 1 < field.size() && field[i + 1] == '"') {
        text += '"';
        ++i;
        continue;
      }
      // Whatever follows the closing quote is dropped, such as the trailing blanks that the line
      // rule leaves in a field.
      break;
    }
    text += field[i];
  }
  return text.empty() ? std::string(field) : text;
}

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
  uint32_t code = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(text[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    code = (code << 6) | (d & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

bool IsTextLine(std::string_view line) {
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '\0') return false;
    const size_t n = Utf8Length(line, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string VisibleLine(std::string_view line, size_t maxChars) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t shown = 0;
  for (size_t i = 0; i < line.size();) {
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
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++i;
    }
    ++shown;
  }
  return out;
}

bool ParseDictionaryLine(std::string_view line, std::string& digest, std::string& description) {
  std::string_view fields[3];
  size_t count = 0;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    while (i < n && line[i] == ' ') ++i;
    const size_t start = i;
    char quote = 0;
    for (; i < n; ++i) {
      const char c = line[i];
      if (quote) {
        // A doubled quote closes the quoted part and reopens it at the next character, so a comma
        // further on stays protected: "a ""b"", c" is one field.
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == ',' || c == '=') {
        break;
      }
    }
    if (i > start) {
      if (count == 3) return false;  // a fourth field
      fields[count++] = line.substr(start, i - start);
    }
    if (i < n) ++i;  // the separator
  }
  // Neither output has been touched up to here, so a rejected line leaves the caller's strings as
  // they were.
  if (count != 3) return false;
  description = Unquote(fields[1]);
  // substr throws when its start lies beyond the end; min prevents that for a field of a single
  // character.
  digest = LowerCase(fields[2].substr(std::min<size_t>(2, fields[2].size()), 32));
  return true;
}

std::string FormatDictionaryLine(const std::string& digest, const std::string& description) {
  std::string line = "Rom = \"";
  line.reserve(line.size() + description.size() + 4 + digest.size() + 2);
  for (char c : description) {
    if (c == '"') line += '"';
    line += c;
  }
  line += "\",0x";
  line += digest;
  return line;
}

// ---- TDictionaryEntries ----

size_t TDictionaryEntries::IndexOf(std::string_view digest) const {
  auto it = index_.find(LowerCase(digest));
  return it == index_.end() ? npos : it->second;
}

const TDictionaryEntry* TDictionaryEntries::Find(std::string_view digest) const {
  size_t i = IndexOf(digest);
  return i == npos ? nullptr : &items_[i];
}

bool TDictionaryEntries::Set(const std::string& digest, const std::string& description) {
  // The size before the append is the position the new entry will get. If the digest is already
  // listed, try_emplace leaves the map alone and gives the existing position.
  auto [it, inserted] = index_.try_emplace(LowerCase(digest), items_.size());
  if (inserted) {
    try {
      items_.push_back({digest, description});
    } catch (...) {
      // Without this, a failed append would leave the map pointing one past the last entry.
      index_.erase(it);
      throw;
    }
    return true;
  }
  TDictionaryEntry& entry = items_[it->second];
  if (entry.Digest == digest && entry.Description == description) return false;
  entry.Digest = digest;
  entry.Description = description;
  return true;
}

bool TDictionaryEntries::Remove(std::string_view digest) {
  auto it = index_.find(LowerCase(digest));
  if (it == index_.end()) return false;
  // Copied first, since erasing from the map invalidates the iterator.
  const size_t position = it->second;
  index_.erase(it);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
  // The vector closed the gap, so later entries moved down by one: after removing position 1 of
  // four, positions 2 and 3 become 1 and 2.
  for (auto& entry : index_)
    if (entry.second > position) --entry.second;
  return true;
}

void TDictionaryEntries::Clear() {
  items_.clear();
  index_.clear();
}

void TDictionaryEntries::Reserve(size_t count) {
  items_.reserve(count);
  index_.reserve(count);
}

// ---- TBiosDictionary ----

void TBiosDictionary::LoadFromFile(const std::string& fileName) {
  TDictionaryEntries entries;
  TUnreadLines unread;
  if (FileExists(fileName)) {
    const std::string text = ReadTextFile(fileName);
    const std::string_view rest(text);
    // At most one entry per line end, plus a last line without one.
    entries.Reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::string digest, description;
    size_t pos = 0;
    size_t number = 0;
    while (pos < rest.size()) {
      size_t end = rest.find_first_of("\r\n", pos);
      if (end == std::string_view::npos) end = rest.size();
      const std::string_view line = rest.substr(pos, end - pos);
      ++number;
      // A NUL spoils its line, not the file: the other lines' names are
      // still of use, to the bank list and to the backups. Bytes that are
      // not UTF-8 do not: dictionaries written by hand in Latin-1 have them,
      // and their names are read as they stand.
      if (line.find('\0') != std::string_view::npos) {
        if (unread.count++ == 0) {
          unread.firstNumber = number;
          unread.first = std::string(line);
        }
      } else if (ParseDictionaryLine(line, digest, description)) {
        entries.Set(digest, description);
      }
      pos = end;
      if (pos < rest.size() && rest[pos] == '\r') ++pos;
      if (pos < rest.size() && rest[pos] == '\n') ++pos;
    }
  }
  entries_ = std::move(entries);
  unread_ = std::move(unread);
}

std::string TBiosDictionary::UnreadWarning(const std::string& fileName) const {
  if (unread_.count == 0) return {};
  const std::string number = std::to_string(unread_.firstNumber);
  std::string lines = "line " + number;
  if (unread_.count > 1)
    lines += " and " + std::to_string(unread_.count - 1) + (unread_.count == 2 ? " more line" : " more lines");
  return "The dictionary \"" + fileName + "\" cannot be read whole: " + lines +
         " holding a NUL, which no text holds, " + (unread_.count > 1 ? "are" : "is") +
         " left out. Line " + number + ": " + VisibleLine(unread_.first) +
         "\r\nThe names on its other lines are used. Saving the dictionary leaves out what was left out here.";
}

void TBiosDictionary::SaveToFile(const std::string& fileName) {
  size_t size = 0;
  // The fixed text of a line takes 13 bytes: 7 before the description, 4 between it and the
  // digest, 2 for the line end. The rest of the 16 is room for doubled quotes; more of them only
  // make the string grow.
  for (const auto& e : entries_) size += e.Digest.size() + e.Description.size() + 16;
  std::string text;
  text.reserve(size);
  for (const auto& e : entries_) {
    text += FormatDictionaryLine(e.Digest, e.Description);
    text += "\r\n";
  }
  AtomicWriteFile(fileName, text);
  // Reached only when the write did not throw, so a failed save keeps the flag.
  Modified = false;
}

std::string TBiosDictionary::Lookup(std::string_view digest) const {
  const TDictionaryEntry* entry = entries_.Find(digest);
  return entry == nullptr || entry->Description.empty() ? kUnknownDescription : entry->Description;
}

void TBiosDictionary::SetDescription(const std::string& digest, const std::string& description) {
  const TDictionaryEntry* entry = entries_.Find(digest);
  const std::string& current = entry ? entry->Description : std::string();
  // An unlisted digest counts as having an empty description, so clearing it changes nothing. An
  // equal description also ends here, which keeps the digest's stored spelling even if this call
  // spells it differently.
  if (current == description) return;
  if (description.empty())
    entries_.Remove(digest);
  else
    entries_.Set(digest, description);
  Modified = true;
}

}  // namespace aldrabm
