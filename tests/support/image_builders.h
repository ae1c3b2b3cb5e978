// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// BIOS images built in code. The signatures are spelled out here, not taken
// from the image code, so that a wrong constant there cannot hide itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <random>
#include <set>
#include <vector>

namespace aldrabm::test {

constexpr uint32_t kBlock = 0x40000;  // 256 KB, the smallest bank
constexpr uint32_t kAldraFlash = 0x100000;
constexpr uint32_t kOrvikFlash = 0x200000;

// The two signatures every BIOS image carries, in file order.
constexpr uint8_t kStartSignature[16] = {0x09, 0x00, 0x00, 0xFF, 0x08, 0x00, 0x00, 0xFF,
                                         0x65, 0xD0, 0x16, 0x2B, 0x2D, 0x32, 0x46, 0x33};
constexpr uint8_t kEndSignature[16] = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x9B, 0xCF, 0x00,
                                       0xFF, 0xFF, 0x00, 0x00, 0x00, 0x93, 0xCF, 0x00};

// `blocks` blocks of 256 KB; every byte of block b is (seed + b) & 0xFF, so the
// blocks can be told apart. The start signature is put at offset 0 when asked,
// the end signature 32 bytes before the end of each 0-based block in `endsAt`.
inline std::vector<uint8_t> BiosBytes(int blocks, const std::set<int>& endsAt, bool withStart = true,
                                      uint8_t seed = 0x10) {
  std::vector<uint8_t> bytes(static_cast<size_t>(blocks) * kBlock);
  for (int b = 0; b < blocks; ++b)
    std::fill(bytes.begin() + static_cast<long>(b) * kBlock, bytes.begin() + static_cast<long>(b + 1) * kBlock,
              static_cast<uint8_t>(seed + b));
  if (withStart && blocks > 0) std::copy(std::begin(kStartSignature), std::end(kStartSignature), bytes.begin());
  for (int b : endsAt) {
    size_t at = static_cast<size_t>(b + 1) * kBlock - 32;
    std::copy(std::begin(kEndSignature), std::end(kEndSignature), bytes.begin() + static_cast<long>(at));
  }
  return bytes;
}

// Bytes from a seeded generator: the same seed, the same bytes.
inline std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// Random bytes that form BIOS images: the start signature at offset 0 and the
// end signature 32 bytes before the end of every block of blockSize bytes, so
// the file splits into banks of blockSize.
inline std::vector<uint8_t> RandomBiosImage(size_t size, size_t blockSize, uint32_t seed) {
  std::vector<uint8_t> bytes = RandomBytes(size, seed);
  if (size == 0) return bytes;
  std::copy(std::begin(kStartSignature), std::end(kStartSignature), bytes.begin());
  for (size_t end = blockSize; end <= size; end += blockSize)
    std::copy(std::begin(kEndSignature), std::end(kEndSignature), bytes.begin() + static_cast<long>(end - 32));
  return bytes;
}

// Several images back to back.
inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace aldrabm::test
