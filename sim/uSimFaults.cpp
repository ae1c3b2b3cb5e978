// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/uSimFaults.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "sim/uSimHelp.h"

namespace aldrabm {

// Turns the text of one fault into fields of a fault set, with the small text helpers this needs.
// The text is cut at "/", its lowered first piece picks a branch, and the branch checks the
// argument count before it reads an argument as a bounded number. Calls add up: a field the text
// does not concern keeps what an earlier call put there.
std::string SpecLower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The result holds at least one piece, so a caller may read the first unchecked: "" gives one
// empty piece, "a/" gives "a" and "".
std::vector<std::string> SpecSplit(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

uint64_t SpecNumber(const std::string& text, uint64_t max, const std::string& what, int base) {
  // strtoull would skip leading blanks and take a sign, turning "-1" into a huge value; asking for
  // a hex digit first refuses both. "ff" in base 0 passes here but fails below, where parsing
  // stops at its first character.
  if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[0])))
    throw EPortSpecError("Port back end: " + what + " needs a number, not \"" + text + "\".");
  // strtoull sets errno on overflow but does not clear it on success, so an old error would be
  // taken for a new one.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0')
    throw EPortSpecError("Port back end: " + what + " needs a number, not \"" + text + "\".");
  if (v > max)
    throw EPortSpecError("Port back end: " + what + " " + text + " is out of range (at most " + std::to_string(max) +
                         ").");
  return v;
}

void ParseSimFault(const std::string& text, TSimFaults& f) {
  const std::vector<std::string> p = SpecSplit(text, '/');
  const std::string name = SpecLower(p[0]);
  auto args = [&](size_t min, size_t max) {
    if (p.size() - 1 < min || p.size() - 1 > max)
      throw EPortSpecError("Port back end: fault \"" + text + "\" takes " +
                           (min == max ? std::to_string(min) : std::to_string(min) + " to " + std::to_string(max)) +
                           " argument(s) after \"/\".");
  };
  if (name == "no-board") {
    args(0, 0);
    f.noBoard = true;
  } else if (name == "wrong-id") {
    args(0, 1);
    f.idCode = p.size() > 1 ? static_cast<int32_t>(SpecNumber(p[1], 0xFFFF, "wrong-id")) : -2;  // -2: resolved below
  } else if (name == "bad-sync") {
    args(0, 1);
    f.syncNibble = static_cast<int8_t>(p.size() > 1 ? SpecNumber(p[1], 0xF, "bad-sync") : 0xF);
  } else if (name == "stuck-line") {
    args(2, 2);
    const uint64_t bit = SpecNumber(p[1], 6, "stuck-line bit");
    // SpecNumber checks only the upper bound, so 0 to 2 are refused here.
    if (bit < 3) throw EPortSpecError("Port back end: stuck-line takes a status bit from 3 to 6.");
    f.stuckLine = static_cast<int8_t>(bit);
    f.stuckLevel = static_cast<uint8_t>(SpecNumber(p[2], 1, "stuck-line level"));
  } else if (name == "stuck-busy") {
    args(0, 0);
    f.stuckBusy = true;
  } else if (name == "protect") {
    args(1, 1);
    // Bit k stands for sector k: protect/5 is binary 101 and protects sectors 0 and 2.
    f.protectedSectors = static_cast<uint32_t>(SpecNumber(p[1], 0xFFFFFFFFu, "protect"));
  } else if (name == "weak-byte") {
    args(0, 2);
    // Stays in force when the address is left out or is "random", which lets weak-byte/random/0
    // give a result without an address.
    f.weakAddress = TSimFaults::kRandomAddress;
    if (p.size() > 1 && SpecLower(p[1]) != "random")
      f.weakAddress = static_cast<int64_t>(SpecNumber(p[1], 0x1FFFFF, "weak-byte address"));
    f.weakResult = static_cast<uint8_t>(p.size() > 2 ? SpecNumber(p[2], 0xFF, "weak-byte result") : 0xFF);
  } else if (name == "dq5") {
    args(1, 1);
    f.failAddress = static_cast<int64_t>(SpecNumber(p[1], 0x1FFFFF, "dq5 address"));
  } else if (name == "unplug") {
    args(1, 1);
    f.unplugAfter = SpecNumber(p[1], UINT64_MAX, "unplug");
    // The board reads 0 as never unplugged. With 3, accesses 1 to 3 are answered and the fourth
    // finds no board.
    if (f.unplugAfter == 0) throw EPortSpecError("Port back end: unplug needs a number of accesses above 0.");
  } else if (name == "flaky") {
    args(1, 1);
    f.flakyPpm = static_cast<uint32_t>(SpecNumber(p[1], 1000000, "flaky"));
  } else if (name == "no-fast-latch") {
    args(0, 0);
    f.noFastLatch = true;
  } else if (name == "three-write-clock") {
    args(0, 0);
    f.threeWriteClock = true;
  } else if (name == "kill") {
    args(1, 1);
    f.killAt = SpecNumber(p[1], UINT64_MAX, "kill");
    // The board counts an access before it compares, so 0 would never match.
    if (f.killAt == 0) throw EPortSpecError("Port back end: kill needs a port access number above 0.");
  } else {
    throw EPortSpecError("Port back end: unknown fault \"" + p[0] + "\"; use " + SimNameList(SimFaultTable()) + ".");
  }
}

}  // namespace aldrabm
