// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/uFormat.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "base/uAbort.h"

namespace aldrabm {

namespace {

std::optional<std::string>& SeparatorSlot() {
  static std::optional<std::string> slot;
  return slot;
}

// Opens its own locale object, so the program's global locale stays as it is. The text is copied
// into sep before freelocale, since it belongs to that object. A locale that cannot be opened
// gives "", and digits stay ungrouped.
std::string LocaleSeparator() {
  locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return "";
  std::string sep = nl_langinfo_l(THOUSEP, loc);
  freelocale(loc);
  return sep;
}

std::string GroupDigits(const std::string& digits) {
  const std::string& sep = ThousandsSeparator();
  if (sep.empty() || digits.size() <= 3) return digits;
  std::string out;
  const size_t lead = digits.size() % 3;
  for (size_t i = 0; i < digits.size(); ++i) {
    // With a comma, "1234567" has lead 1 and gets commas before indexes 1 and 4: "1,234,567". The
    // test i >= lead matters because i - lead is unsigned: for "12345", lead 2 and i 1 wrap to a
    // huge number that divides by 3, which would put a comma after the 1.
    if (i != 0 && (i - lead) % 3 == 0 && i >= lead) out += sep;
    out += digits[i];
  }
  return out;
}

std::string FormatNumber(double value, int decimals) {
  if (decimals < 0) decimals = 2;
  // Halves round away from zero (12.5 gives 13), not to the even neighbour
  // that printf would choose.
  const double scale = std::pow(10.0, decimals);
  const double rounded = std::round(std::fabs(value) * scale) / scale;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, rounded);
  std::string text = buf;
  std::string whole = text.substr(0, text.find('.'));
  std::string frac = text.find('.') == std::string::npos ? "" : text.substr(text.find('.'));
  // The sign depends on the rounded text, so -0.4 without decimals gives "0", not "-0".
  std::string sign = (value < 0 && text.find_first_not_of("0.") != std::string::npos) ? "-" : "";
  return sign + GroupDigits(whole) + frac;
}

[[noreturn]] void BadFormat(const std::string& format) {
  throw EAldraError("Format '" + format + "' invalid or incompatible with argument");
}

}  // namespace

// An empty separator still fills the slot, so the locale is not asked again.
const std::string& ThousandsSeparator() {
  auto& slot = SeparatorSlot();
  if (!slot) slot = LocaleSeparator();
  return *slot;
}

void SetThousandsSeparator(const std::string& separator) { SeparatorSlot() = separator; }

std::string FormatThousands(long long value) { return FormatNumber(static_cast<double>(value), 0); }

std::string HexDigits(unsigned long long value, int digits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llX", value);
  std::string text = buf;
  if (digits > 0 && text.size() < static_cast<size_t>(digits)) text.insert(0, digits - text.size(), '0');
  return text;
}

std::string Format(const std::string& format, std::initializer_list<FmtArg> args) {
  return Format(format, std::vector<FmtArg>(args));
}

std::string Format(const std::string& format, const std::vector<FmtArg>& args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (++i >= format.size()) BadFormat(format);
    if (format[i] == '%') {
      out += '%';
      continue;
    }
    bool left = false;
    if (format[i] == '-') {
      left = true;
      ++i;
    }
    int width = 0;
    // A leading 0 is merely a width digit: "%0.6x" has width 0 and precision 6, and zeros come
    // from the precision alone.
    while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])))
      width = width * 10 + (format[i++] - '0');
    int precision = -1;
    if (i < format.size() && format[i] == '.') {
      precision = 0;
      ++i;
      while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])))
        precision = precision * 10 + (format[i++] - '0');
    }
    // Checked before next is read; arguments left over at the end of the format are ignored.
    if (i >= format.size() || next == args.end()) BadFormat(format);
    const TFormatArg& arg = (next++)->value;
    std::string piece;
    switch (std::tolower(static_cast<unsigned char>(format[i]))) {
      case 's':
        if (!std::holds_alternative<std::string>(arg)) BadFormat(format);
        piece = std::get<std::string>(arg);
        if (precision >= 0 && piece.size() > static_cast<size_t>(precision)) piece.resize(precision);
        break;
      case 'd': {
        if (!std::holds_alternative<long long>(arg)) BadFormat(format);
        long long v = std::get<long long>(arg);
        piece = std::to_string(v < 0 ? -v : v);
        if (precision > 0 && piece.size() < static_cast<size_t>(precision))
          piece.insert(0, precision - piece.size(), '0');
        // The minus goes on after the zero padding, so "%.3d" of -5 is "-005"; the precision
        // counts digits only.
        if (v < 0) piece.insert(0, "-");
        break;
      }
      case 'x': {
        if (!std::holds_alternative<long long>(arg)) BadFormat(format);
        long long v = std::get<long long>(arg);
        // Negative 32-bit values print as their 32-bit pattern.
        unsigned long long u = (v < 0 && v >= INT32_MIN) ? static_cast<uint32_t>(v)
                                                         : static_cast<unsigned long long>(v);
        piece = HexDigits(u, precision < 0 ? 0 : precision);
        break;
      }
      case 'n': {
        double v;
        if (std::holds_alternative<double>(arg))
          v = std::get<double>(arg);
        else if (std::holds_alternative<long long>(arg))
          v = static_cast<double>(std::get<long long>(arg));
        else
          BadFormat(format);
        piece = FormatNumber(v, precision);
        break;
      }
      default:
        BadFormat(format);
    }
    if (piece.size() < static_cast<size_t>(width)) {
      std::string pad(width - piece.size(), ' ');
      piece = left ? piece + pad : pad + piece;
    }
    out += piece;
  }
  return out;
}

std::string EscapeField(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

std::string UnescapeField(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

}  // namespace aldrabm
