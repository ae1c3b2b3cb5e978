// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// FILE as the commands take it and read gives it: raw bytes, Intel HEX or
// S-record (by --format, else by the content when read, by the name's suffix
// when written), and a small image filling its 256 KB bank by --fill.
#include <cstdint>
#include <string>
#include <vector>

namespace aldrabm {

struct TCliOptions;

struct TCliImage {
  std::vector<uint8_t> bytes;    // what goes into the flash (a small image filled to its bank)
  std::vector<uint8_t> decoded;  // the image as the file holds it
  std::string fillNote;          // what the fill did; empty when nothing was filled
};

// The image of --file. A 32, 64 or 128 KB image fills a 256 KB bank when
// bank is true (a --bank write, verify or diff, and info); else it stays as
// it is, for the size checks to refuse.
TCliImage ReadCliImage(const TCliOptions& o, bool bank);

// The bytes read writes to --file for the flash read.
std::vector<uint8_t> EncodeCliImage(const TCliOptions& o, const std::vector<uint8_t>& flash);

}  // namespace aldrabm
