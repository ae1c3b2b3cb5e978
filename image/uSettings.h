// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings file: "aldrabm.ini" in the program's folder, in the
// common INI layout. Every read and every write opens the file by name, does
// its one access and closes it again; nothing is cached.
//
// The layout as read and written here:
//   - lines end in LF or CR LF; a write keeps every other line byte for byte,
//     replaces or inserts only the one line, and ends new lines the way the
//     file's first line ends (LF for a new file);
//   - "[Section]" on a line of its own starts a section; "Key=Value" lines
//     belong to the section above them; blanks around names, around the equals
//     sign and around the value are ignored; section and key names match
//     without regard to (ASCII) letter case;
//   - lines starting with ';' or '#' are comments, other lines without '=' are
//     ignored; a UTF-8 byte order mark in front of the first line is ignored;
//   - a value in matching double or single quotes is read without them; a
//     value is written in double quotes only when it would not read back as it
//     is otherwise (blanks at either end, or quotes at both ends);
//   - a section may appear more than once: its lines count as one section and
//     the first line of a key decides, for reading and for replacing;
//   - a new key goes after the last setting of its section, a new section at
//     the end of the file.
#include <cstdint>
#include <string>

namespace aldrabm {

// ProgramDir() + "aldrabm.ini".
std::string SettingsFileName();

// The value of key in section, or def when the file (missing or unreadable),
// the section or the key is missing.
std::string ReadSetting(const std::string& section, const std::string& key, const std::string& def);

// Stores value under key in section, creating the file, the section or the key
// as needed. Written atomically; on failure EFileError "Unable to write to %s"
// with the settings file's full name, and the file keeps its old contents. A
// name or value that cannot be stored on one line (a line break in any of
// them, '=' in the key, ']' in the section, an empty name) fails the same way.
void WriteSetting(const std::string& section, const std::string& key, const std::string& value);

// The parallel port's address used when no valid one is stored.
inline constexpr int32_t kDefaultPortAddress = 0x378;

// A port address as the Port setting, the port box and the command line's
// --port write it: one to four hexadecimal digits, in any letter case, after
// an optional "0x" (or "0X") or "$", naming a port other than 0. Blanks at
// either end are ignored. False, and `port` untouched, for anything else.
bool ParsePortText(const std::string& text, int32_t& port);

// The Port setting of section "System" as both programs read it.
struct TStoredPort {
  int32_t Port = kDefaultPortAddress;  // the port to use
  std::string Text;                    // the setting as stored ("378" when missing)
  bool Valid = true;                   // false: Text is not a port, Port is the default
};
TStoredPort ReadStoredPort();

// The address of the maker's dictionary file: the default of "UpdateURL" in
// section "BIOS".
extern const char* const kDefaultUpdateURL;

}  // namespace aldrabm
