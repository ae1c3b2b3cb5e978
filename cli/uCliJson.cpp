// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/uCliJson.h"

#include <cstdint>

namespace aldrabm {

namespace {

// Escapes text of unknown origin for two outputs, JSON string literals and a terminal. Both walk
// the bytes the same way: ASCII is handled byte by byte, anything higher is first measured as a
// UTF-8 sequence, and a byte that starts no valid sequence is escaped alone, so the walk resumes
// at the next byte. Valid sequences are copied whole, except the C1 controls.
const char kHex[] = "0123456789abcdef";

void AppendByteEscape(std::string& out, unsigned value) {
  out += "\\x";
  out += kHex[(value >> 4) & 0xF];
  out += kHex[value & 0xF];
}

// U+0080 to U+009F, written in UTF-8 as C2 80 to C2 9F: the C1 controls.
bool IsC1Control(const std::string& text, size_t i, size_t length) {
  // The length is tested first, which guarantees that text[i + 1] exists. C2 85 is a control; C2
  // A0, the no-break space, is not.
  return length == 2 && static_cast<uint8_t>(text[i]) == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0;
}

void AppendUnicodeEscape(std::string& out, unsigned value) {
  out += "\\u00";
  out += kHex[(value >> 4) & 0xF];
  out += kHex[value & 0xF];
}

// Length of the well-formed UTF-8 sequence starting at text[i], or 0.
size_t Utf8SequenceLength(const std::string& text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t lead = byte(i);
  size_t length;
  uint32_t code;
  // C0 and C1 could only start overlong forms, and leads above F4 only values beyond U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which reads up to text[i + length - 1].
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // For E2 82 AC the code goes from 0x2 to 0x82 to 0x20AC.
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
  if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return length;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<uint8_t>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7F)
            AppendUnicodeEscape(out, c);
          else
            out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      // A stray byte (for instance Latin-1): keep its value, stay valid JSON.
      AppendUnicodeEscape(out, c);
      ++i;
    } else if (IsC1Control(text, i, length)) {
      AppendUnicodeEscape(out, static_cast<uint8_t>(text[i + 1]));
      i += length;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  out += '"';
  return out;
}

std::string TerminalText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<uint8_t>(text[i]);
    if (c < 0x80) {
      // Line breaks and tabs are escaped too, so the result stays on one line. A backslash passes
      // as it is, so the result cannot be decoded unambiguously.
      if (c < 0x20 || c == 0x7F)
        AppendByteEscape(out, c);
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      AppendByteEscape(out, c);
      ++i;
    } else if (IsC1Control(text, i, length)) {
      // Both bytes are shown here, not the code point: C2 85 becomes \xc2\x85.
      AppendByteEscape(out, c);
      AppendByteEscape(out, static_cast<uint8_t>(text[i + 1]));
      i += length;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace aldrabm
