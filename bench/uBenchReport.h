// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One line per figure for scripts/bench.sh, after a benchmark's own output:
//
//   REPORT<TAB>what<TAB>value<TAB>unit<TAB>reference<TAB>ratio
//
// `reference` names the figure the value is compared with, measured in the same
// run and in the same unit, with its value; `ratio` is value / reference. Both
// are "-" when a figure has no reference. Tabs and line breaks in a text would
// break the columns, so they become spaces.
#include <cmath>
#include <cstdio>
#include <string>

namespace aldrabm::bench {

// Three significant digits or more, never an exponent: the figures range from
// fractions of a nanosecond to billions of calls a second.
inline std::string FormatFigure(double value) {
  if (!std::isfinite(value)) return "-";
  char text[64];
  const double magnitude = std::fabs(value);
  const char* format = magnitude >= 100 ? "%.0f" : magnitude >= 10 ? "%.1f" : magnitude >= 1 ? "%.2f" : "%.3g";
  std::snprintf(text, sizeof text, format, value);
  return text;
}

inline std::string ReportField(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text.empty() ? "-" : text;
}

// A figure without a reference.
inline void Report(const std::string& what, double value, const std::string& unit) {
  std::printf("REPORT\t%s\t%s\t%s\t-\t-\n", ReportField(what).c_str(), FormatFigure(value).c_str(),
              ReportField(unit).c_str());
  std::fflush(stdout);
}

// A figure against a reference in the same unit, measured in the same run.
inline void Report(const std::string& what, double value, const std::string& unit, const std::string& referenceWhat,
                   double referenceValue) {
  const std::string reference = ReportField(referenceWhat) + ": " + FormatFigure(referenceValue);
  const double ratio = referenceValue != 0 ? value / referenceValue : NAN;
  std::printf("REPORT\t%s\t%s\t%s\t%s\t%s\n", ReportField(what).c_str(), FormatFigure(value).c_str(),
              ReportField(unit).c_str(), reference.c_str(), FormatFigure(ratio).c_str());
  std::fflush(stdout);
}

}  // namespace aldrabm::bench
