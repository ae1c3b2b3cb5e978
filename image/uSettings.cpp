// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/uSettings.h"

#include <cstddef>
#include <vector>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "base/uFormat.h"
#include "base/uProgramDir.h"

namespace aldrabm {

const char* const kDefaultUpdateURL = "http://bios.aldrabm.example/md5/bios.ini";

namespace {

const char* const kSettingsFile = "aldrabm.ini";
const char* const kUtf8Bom = "\xEF\xBB\xBF";

// One line of the file: its text and the line end that followed it ("\n",
// "\r\n", or "" for a last line without one).
struct TIniLine {
  std::string text;
  std::string eol;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

std::vector<TIniLine> SplitLines(const std::string& text) {
  std::vector<TIniLine> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    TIniLine line;
    if (nl == std::string::npos) {
      line.text = text.substr(pos);
      pos = text.size();
    } else {
      line.text = text.substr(pos, nl - pos);
      line.eol = "\n";
      pos = nl + 1;
      if (!line.text.empty() && line.text.back() == '\r') {
        line.text.pop_back();
        line.eol = "\r\n";
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// What a line means to the INI layout.
struct TParsedLine {
  enum Kind { Other, Section, Setting } kind = Other;
  std::string name;   // section or key name, trimmed
  size_t equals = 0;  // Setting: position of '=' in the line's text
  std::string value;  // Setting: the value, trimmed and unquoted
};

TParsedLine ParseLine(const std::string& rawText, bool first) {
  std::string text = rawText;
  if (first && text.compare(0, 3, kUtf8Bom) == 0) text.erase(0, 3);
  size_t offset = rawText.size() - text.size();
  TParsedLine result;
  std::string t = Trim(text);
  if (t.empty() || t[0] == ';' || t[0] == '#') return result;
  if (t[0] == '[') {
    size_t close = t.find(']');
    if (close != std::string::npos) {
      result.kind = TParsedLine::Section;
      result.name = Trim(t.substr(1, close - 1));
    }
    return result;
  }
  size_t eq = text.find('=');
  if (eq == std::string::npos) return result;
  result.kind = TParsedLine::Setting;
  result.name = Trim(text.substr(0, eq));
  result.equals = offset + eq;
  std::string v = Trim(text.substr(eq + 1));
  if (v.size() >= 2 && IsQuote(v.front()) && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  result.value = v;
  return result;
}

// Where a key stands in a file, or where it would go.
struct TKeyPlace {
  int keyLine = -1;      // the line that holds the key (first one in a matching section)
  int sectionEnd = -1;   // last header or setting line of the first matching section
};

TKeyPlace Locate(const std::vector<TIniLine>& lines, const std::string& section, const std::string& key) {
  TKeyPlace place;
  bool inSection = false;
  bool inFirstSection = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    TParsedLine p = ParseLine(lines[i].text, i == 0);
    if (p.kind == TParsedLine::Section) {
      inSection = SameName(p.name, section);
      inFirstSection = inSection && place.sectionEnd < 0;
      if (inFirstSection) place.sectionEnd = static_cast<int>(i);
    } else if (p.kind == TParsedLine::Setting && inSection) {
      if (inFirstSection) place.sectionEnd = static_cast<int>(i);
      if (SameName(p.name, key)) {
        place.keyLine = static_cast<int>(i);
        return place;
      }
    }
  }
  return place;
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// The value as written after the equals sign, so that it reads back unchanged.
std::string EncodeValue(const std::string& value) {
  bool quote = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) ||
                                  (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()));
  return quote ? "\"" + value + "\"" : value;
}

bool StorableNames(const std::string& section, const std::string& key, const std::string& value) {
  if (section.empty() || key.empty()) return false;
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
  if (section.find(']') != std::string::npos) return false;
  if (key.find('=') != std::string::npos) return false;
  if (key[0] == '[' || key[0] == ';' || key[0] == '#') return false;
  return true;
}

// Gives the file's last line (which has no line end yet) one. A line that
// ends in a lone CR would join a bare LF into a CR LF and lose that CR from
// its value: it gets a whole CR LF of its own, and reads as before.
void EndLastLine(TIniLine& line, const std::string& eol) {
  line.eol = (!line.text.empty() && line.text.back() == '\r' && eol == "\n") ? "\r\n" : eol;
}

[[noreturn]] void WriteFailed(const std::string& fileName) {
  throw EFileError(Format("Unable to write to %s", {fileName}));
}

}  // namespace

std::string SettingsFileName() { return ProgramDir() + kSettingsFile; }

std::string ReadSetting(const std::string& section, const std::string& key, const std::string& def) {
  const std::string sec = Trim(section), k = Trim(key);
  if (sec.empty() || k.empty()) return def;
  std::string text;
  try {
    const std::string name = SettingsFileName();
    if (!FileExists(name)) return def;
    text = ReadTextFile(name);
  } catch (const EFileError&) {
    return def;  // unreadable reads as missing
  }
  std::vector<TIniLine> lines = SplitLines(text);
  TKeyPlace place = Locate(lines, sec, k);
  if (place.keyLine < 0) return def;
  return ParseLine(lines[static_cast<size_t>(place.keyLine)].text, place.keyLine == 0).value;
}

void WriteSetting(const std::string& section, const std::string& key, const std::string& value) {
  const std::string fileName = SettingsFileName();
  const std::string sec = Trim(section), k = Trim(key);
  if (!StorableNames(sec, k, value)) WriteFailed(fileName);

  std::string text;
  if (FileExists(fileName)) {
    try {
      text = ReadTextFile(fileName);
    } catch (const EFileError&) {
      WriteFailed(fileName);  // rewriting it would lose what we cannot read
    }
  }
  std::vector<TIniLine> lines = SplitLines(text);
  const std::string eol = (!lines.empty() && !lines[0].eol.empty()) ? lines[0].eol : "\n";
  const std::string encoded = EncodeValue(value);

  TKeyPlace place = Locate(lines, sec, k);
  if (place.keyLine >= 0) {
    TIniLine& line = lines[static_cast<size_t>(place.keyLine)];
    // Keep the key as the file spells it, up to and including the equals sign.
    size_t eq = ParseLine(line.text, place.keyLine == 0).equals;
    line.text = line.text.substr(0, eq + 1) + encoded;
  } else if (place.sectionEnd >= 0) {
    TIniLine& after = lines[static_cast<size_t>(place.sectionEnd)];
    if (after.eol.empty()) EndLastLine(after, eol);
    lines.insert(lines.begin() + place.sectionEnd + 1, TIniLine{k + "=" + encoded, eol});
  } else {
    if (!lines.empty()) {
      if (lines.back().eol.empty()) EndLastLine(lines.back(), eol);
      if (!Trim(lines.back().text).empty()) lines.push_back(TIniLine{"", eol});
    }
    lines.push_back(TIniLine{"[" + sec + "]", eol});
    lines.push_back(TIniLine{k + "=" + encoded, eol});
  }

  std::string out;
  for (const auto& line : lines) out += line.text + line.eol;
  try {
    AtomicWriteFile(fileName, out);
  } catch (const EFileError&) {
    WriteFailed(fileName);
  }
}

bool ParsePortText(const std::string& text, int32_t& port) {
  const std::string t = Trim(text);
  size_t i = 0;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) i = 2;
  else if (t.size() > 1 && t[0] == '$') i = 1;
  // An I/O address has 16 bits: at most four digits.
  if (t.size() == i || t.size() - i > 4) return false;
  int32_t value = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    value = value * 16 + digit;
  }
  if (value == 0) return false;
  port = value;
  return true;
}

TStoredPort ReadStoredPort() {
  TStoredPort stored;
  stored.Text = ReadSetting("System", "Port", "378");
  stored.Valid = ParsePortText(stored.Text, stored.Port);
  if (!stored.Valid) stored.Port = kDefaultPortAddress;
  return stored;
}

}  // namespace aldrabm
