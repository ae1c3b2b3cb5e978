// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Message formatting in the notation the messages are written in:
//   %s text, %d decimal, %x upper-case hexadecimal (precision = at least that
//   many digits: "%0.6x" of 0x40000 is "040000"), %n a number grouped in
//   thousands with the user's separator and `precision` decimals ("%0.0n" of
//   1024 is "1,024" where the separator is a comma), %% a percent sign.
//   A width pads with blanks on the left ("-" pads on the right).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

namespace aldrabm {

using TFormatArg = std::variant<long long, double, std::string>;

// Converting wrappers so call sites can pass plain values.
struct FmtArg {
  TFormatArg value;
  FmtArg(int v) : value(static_cast<long long>(v)) {}
  FmtArg(unsigned v) : value(static_cast<long long>(v)) {}
  FmtArg(long v) : value(static_cast<long long>(v)) {}
  FmtArg(unsigned long v) : value(static_cast<long long>(v)) {}
  FmtArg(long long v) : value(v) {}
  FmtArg(unsigned long long v) : value(static_cast<long long>(v)) {}
  FmtArg(double v) : value(v) {}
  FmtArg(const char* v) : value(std::string(v)) {}
  FmtArg(std::string v) : value(std::move(v)) {}
};

// Throws EAldraError on a malformed format or a missing / mistyped argument.
std::string Format(const std::string& format, std::initializer_list<FmtArg> args);
std::string Format(const std::string& format, const std::vector<FmtArg>& args);

// The user's thousands separator, read once from the environment's locale
// (LC_ALL, LC_NUMERIC, LANG); empty where the locale groups no digits.
const std::string& ThousandsSeparator();
// Tests and the programs may pin it.
void SetThousandsSeparator(const std::string& separator);

// "%0.0n": a whole number grouped in thousands.
std::string FormatThousands(long long value);

// Upper-case hexadecimal with at least `digits` digits, no prefix.
std::string HexDigits(unsigned long long value, int digits);

// A text as one field of a line-based file (tab-separated fields, one
// record a line): tab, line feed, carriage return and backslash written as
// \t, \n, \r and \\, so no value splits or ends its line.
std::string EscapeField(const std::string& text);
// The field as it was before EscapeField; a lone backslash at the end stays.
std::string UnescapeField(const std::string& text);

}  // namespace aldrabm
