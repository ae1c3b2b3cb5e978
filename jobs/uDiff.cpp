// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/uDiff.h"

#include "base/uFormat.h"

namespace aldrabm {

namespace {

// A bank spans four sectors. Dividing an address by these sizes gives its place: 0x050000 is
// sector 5 and, with 1 added because banks count from 1, bank 2.
constexpr uint32_t kSectorSize = 0x10000;
constexpr uint32_t kBankSize = 0x40000;
constexpr uint32_t kShownBytes = 16;

// The blank goes before each byte but the first, so the text has none at its end and can be put
// between quotes as it is.
std::string Hex(const uint8_t* bytes, uint32_t n) {
  std::string text;
  for (uint32_t i = 0; i < n; ++i) text += Format(i ? " %0.2x" : "%0.2x", {bytes[i]});
  return text;
}

// "4" or "4-5".
std::string Numbers(uint32_t from, uint32_t to) {
  return from == to ? std::to_string(from) : std::to_string(from) + "-" + std::to_string(to);
}

// The bytes shown for a range: its first 16 addresses, or all when fewer.
uint32_t Shown(const TDiffRange& r) { return r.last - r.first + 1 < kShownBytes ? r.last - r.first + 1 : kShownBytes; }

}  // namespace

// One pass in address order. Both buffers must hold count bytes, with index 0 standing at address;
// equal buffers or a count of 0 give an empty list.
std::vector<TDiffRange> DiffRanges(const uint8_t* expected, const uint8_t* actual, uint32_t count, uint32_t address) {
  std::vector<TDiffRange> ranges;
  for (uint32_t i = 0; i < count; ++i) {
    if (expected[i] == actual[i]) continue;
    const uint32_t at = address + i;
    // The distance is taken from the last differing byte, not from the start, so a range can grow
    // far beyond 16 addresses. After a difference at 0x100, one at 0x10f (distance 15) joins its
    // range, while one at 0x110 (distance 16) opens a new one. The equal bytes between are inside
    // the range but not in differing.
    if (!ranges.empty() && at - ranges.back().last < kDiffMergeDistance) {
      ranges.back().last = at;
      ++ranges.back().differing;
    } else {
      ranges.push_back({at, at, 1});
    }
  }
  return ranges;
}

uint64_t DifferingBytes(const std::vector<TDiffRange>& ranges) {
  uint64_t n = 0;
  for (const TDiffRange& r : ranges) n += r.differing;
  return n;
}

std::string DifferSummary(const std::vector<TDiffRange>& ranges) {
  const uint64_t bytes = DifferingBytes(ranges);
  return Format("%s %s in all, in %d %s", {FormatThousands(static_cast<long long>(bytes)),
                                           bytes == 1 ? "byte differs" : "bytes differ",
                                           static_cast<long long>(ranges.size()),
                                           ranges.size() == 1 ? "range" : "ranges"});
}

// The buffers and address must be those the ranges were made from, since flash addresses are
// turned back into buffer positions here without a check.
std::string DiffText(const std::vector<TDiffRange>& ranges, const uint8_t* expected, const uint8_t* actual,
                     uint32_t address) {
  std::string text;
  for (const TDiffRange& r : ranges) {
    const uint32_t firstSector = r.first / kSectorSize, lastSector = r.last / kSectorSize;
    const uint32_t firstBank = r.first / kBankSize + 1, lastBank = r.last / kBankSize + 1;
    text += Format("0x%0.6x-0x%0.6x: %d %s differ%s (sector%s %s, bank%s %s)\n",
                   {r.first, r.last, r.differing, r.differing == 1 ? "byte" : "bytes", r.differing == 1 ? "s" : "",
                    firstSector == lastSector ? "" : "s", Numbers(firstSector, lastSector),
                    firstBank == lastBank ? "" : "s", Numbers(firstBank, lastBank)});
    const uint32_t n = Shown(r);
    // With address 0x040000, a range starting at 0x040010 is read from index 0x10. Shown stops at
    // the range's last byte, so Hex stays within the buffers.
    const uint32_t offset = r.first - address;
    text += "  expected: " + Hex(expected + offset, n) + "\n";
    text += "  actual:   " + Hex(actual + offset, n) + "\n";
  }
  return text;
}

// fileLiteral goes in unchanged, so the caller must have quoted and escaped it. Addresses are
// strings because JSON has no hexadecimal numbers.
std::string DiffJson(const std::string& fileLiteral, const std::vector<TDiffRange>& ranges, const uint8_t* expected,
                     const uint8_t* actual, uint32_t address, uint32_t count) {
  std::string out = Format("{\"file\": %s, \"address\": \"0x%0.6x\", \"size\": %d, \"differing\": %d, \"ranges\": [",
                           {fileLiteral, address, count, static_cast<long long>(DifferingBytes(ranges))});
  bool first = true;
  for (const TDiffRange& r : ranges) {
    const uint32_t n = Shown(r);
    const uint32_t offset = r.first - address;
    // Writes out the numbers one by one where DiffText gives "3-4": a range 0x03fff8-0x040007 has
    // sectors [3, 4] and banks [1, 2].
    auto list = [](uint32_t from, uint32_t to) {
      std::string items;
      for (uint32_t v = from; v <= to; ++v) items += (v == from ? "" : ", ") + std::to_string(v);
      return "[" + items + "]";
    };
    out += first ? "\n " : ",\n ";
    first = false;
    out += Format("{\"first\": \"0x%0.6x\", \"last\": \"0x%0.6x\", \"differing\": %d, \"sectors\": %s, \"banks\": %s, "
                  "\"expected\": %s, \"actual\": %s}",
                  {r.first, r.last, r.differing, list(r.first / kSectorSize, r.last / kSectorSize),
                   list(r.first / kBankSize + 1, r.last / kBankSize + 1), "\"" + Hex(expected + offset, n) + "\"",
                   "\"" + Hex(actual + offset, n) + "\""});
  }
  // Without ranges the array closes on the same line, as "[]".
  out += first ? "]}" : "\n]}";
  return out;
}

}  // namespace aldrabm
