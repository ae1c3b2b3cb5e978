// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a BIOS bank holds, told from its bytes alone: its digests and sums, the
// firmware family its marker strings or structures name, its version and date
// texts, the PCI option ROMs inside it and the compressed modules of an Award
// image. Nothing is decompressed or run; every finding is a structure that
// checks out, so random bytes are never taken for firmware.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace aldrabm {

class TBiosDictionary;

// The family name given when no marker is found.
inline constexpr const char* kUnknownVendor = "unknown";

// An expansion ROM image: 0x55 0xAA on a 2 KB boundary, its length byte
// counting 512-byte blocks.
struct TOptionRom {
  uint32_t offset = 0;
  uint32_t size = 0;            // length byte * 512
  bool checksumValid = false;   // a size above 0 that fits the bank, and its bytes sum to 0 (8 bits)
  bool hasPci = false;          // a "PCIR" structure where the pointer at offset 0x18 says
  uint16_t vendorId = 0;
  uint16_t deviceId = 0;
};

// A module of an Award image: the level-0 or level-1 LZH header before its
// compressed bytes.
struct TLzhModule {
  uint32_t offset = 0;          // of the header
  std::string method;           // "-lh5-" and the like
  std::string name;
  uint32_t compressedSize = 0;
  uint32_t originalSize = 0;
};

struct TBiosContents {
  size_t size = 0;
  std::string md5;
  std::string description;      // the dictionary's, "<Unknown>" when it has none
  uint32_t crc32 = 0;
  uint16_t sum16 = 0;           // the sum of all bytes, 16 bits: the vendors' "checksum"
  bool sum8Zero = false;        // the sum of all bytes is 0 in 8 bits
  bool erased = false;          // every byte 0xFF
  std::string vendor = kUnknownVendor;
  std::string version;          // "" when none was found
  std::string date;             // MM/DD/YYYY from the "MM/DD/YY" at 0xFFF5 of the last 64 KB; "" when none
  std::vector<TOptionRom> optionRoms;
  std::vector<TLzhModule> modules;
};

// Recognises the contents of size bytes; the dictionary gives the MD5's name.
TBiosContents RecogniseContents(const uint8_t* data, size_t size, const TBiosDictionary& dictionary);

// The vendor, version and date in a few words, e.g. "SeaBIOS 1.16.2, 04/01/2014";
// "" when nothing was recognised (an unknown vendor and no date).
std::string ContentsSummary(const TBiosContents& contents);

// The whole report as lines of text, each ending in '\n'.
std::string ContentsReport(const TBiosContents& contents);

}  // namespace aldrabm
