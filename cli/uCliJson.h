// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Text from files, dictionaries and the network on the way out: as JSON string
// literals for the machine-readable outputs, and made harmless for a terminal
// in the human-readable ones.
#include <string>

namespace aldrabm {

// The text as a JSON string literal, quotes included. Quotes, backslashes and
// control characters (the C1 range too) are escaped; other bytes pass
// unchanged (UTF-8 stays UTF-8). Bytes that are not valid UTF-8 are escaped as \u00XX so that the
// output is always valid JSON, even for a description saved in another
// encoding.
std::string JsonString(const std::string& text);

inline const char* JsonBool(bool value) { return value ? "true" : "false"; }

// The text as it may go to a terminal: control characters (C0, DEL and the C1
// range, which a terminal may take for the start of an escape sequence) and
// bytes that are not valid UTF-8 are shown as \xNN, so that a description
// from a downloaded dictionary or a file name cannot drive the terminal. Other
// text, UTF-8 included, passes unchanged.
std::string TerminalText(const std::string& text);

}  // namespace aldrabm
