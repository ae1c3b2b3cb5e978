// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The flash part of a virtual board's file. A board file is the flash's
// bytes, followed by a record of the chip's state while the chip is not at
// rest (a run killed mid-command, a chip left busy or failed); a test that
// looks at what the board holds looks at the flash part only.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/uVirtualBoard.h"
#include "tests/support/temp_dir.h"

namespace aldrabm::test {

inline std::vector<uint8_t> BoardFlash(const std::string& path) {
  std::vector<uint8_t> bytes = ReadBytes(path);
  // Every flash is a whole number of 64 KB sectors; only a record leaves a rest.
  if (bytes.size() % 0x10000 == kBoardRecordBytes) bytes.resize(bytes.size() - kBoardRecordBytes);
  return bytes;
}

}  // namespace aldrabm::test
