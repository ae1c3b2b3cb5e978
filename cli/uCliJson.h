#pragma once
// Just enough JSON for the machine-readable outputs: strings escaped so that
// any text from a file, a dictionary or a board name stays valid JSON.
#include <string>

namespace aldrabm {

// The text as a JSON string literal, quotes included. Quotes, backslashes and
// control characters are escaped; other bytes pass unchanged (UTF-8 stays
// UTF-8). Bytes that are not valid UTF-8 are escaped as \u00XX so that the
// output is always valid JSON, even for a description saved in another
// encoding.
std::string JsonString(const std::string& text);

inline const char* JsonBool(bool value) { return value ? "true" : "false"; }

}  // namespace aldrabm
