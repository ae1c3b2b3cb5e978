// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the board differs from a file: ranges of differing addresses, so a
// user sees at a glance whether a write missed one byte, a sector or a bank.
#include <cstdint>
#include <string>
#include <vector>

namespace aldrabm {

// Differing bytes closer together than this many addresses share a range.
inline constexpr uint32_t kDiffMergeDistance = 16;

// A run of flash addresses from first to last (both included) whose ends
// differ; differing counts the bytes in it that differ.
struct TDiffRange {
  uint32_t first = 0;
  uint32_t last = 0;
  uint32_t differing = 0;
};

// The ranges where count bytes of expected and actual, which stand at flash
// address `address`, differ, in address order. A differing byte less than
// kDiffMergeDistance addresses after the last differing byte of a range
// extends that range; one further away starts a new range.
std::vector<TDiffRange> DiffRanges(const uint8_t* expected, const uint8_t* actual, uint32_t count, uint32_t address);

// The total of differing bytes over ranges.
uint64_t DifferingBytes(const std::vector<TDiffRange>& ranges);

// "N bytes differ in all, in M ranges".
std::string DifferSummary(const std::vector<TDiffRange>& ranges);

// The lines that show the ranges: per range its addresses, the count of
// differing bytes, the 64 KB sectors (numbered from 0, as the chip numbers
// them) and the 256 KB banks (from 1) it touches, then the expected and the
// actual bytes of its first 16 addresses in hexadecimal.
std::string DiffText(const std::vector<TDiffRange>& ranges, const uint8_t* expected, const uint8_t* actual,
                     uint32_t address);

// The same as one JSON object, fileLiteral the file's name as a JSON string
// literal: {"file": ..., "address": ..., "size": ...,
// "differing": N, "ranges": [{"first", "last", "differing", "sectors",
// "banks", "expected", "actual"}]}.
std::string DiffJson(const std::string& fileLiteral, const std::vector<TDiffRange>& ranges, const uint8_t* expected,
                     const uint8_t* actual, uint32_t address, uint32_t count);

}  // namespace aldrabm
