// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the tests ask of a program's output text.
#include <cstddef>
#include <string>

namespace aldrabm::test {

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// How often `part` occurs in `text`, overlapping occurrences counted.
inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace aldrabm::test
