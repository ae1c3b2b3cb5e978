// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Fixtures of the image tests: a fake driver that reports a flash size, BIOS
// byte streams, banks filled in code, a limit on file sizes.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/uAtomicFile.h"
#include "base/uStreams.h"
#include "image/uFlashAldra.h"
#include "tests/base/unprivileged_test_util.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/image_builders.h"
#include "tests/support/temp_dir.h"

namespace aldrabm::test {

namespace fs = std::filesystem;

// A driver as far as the image cares: it knows the size of its flash.
class TFakeFlasher : public IFlashCapacity {
 public:
  explicit TFakeFlasher(int32_t size) : size_(size) {}
  int32_t FlashSize() override { return size_; }

 private:
  int32_t size_;
};

inline TMemoryStream BiosStream(int blocks, const std::set<int>& endsAt, bool withStart = true,
                                uint8_t seed = 0x10) {
  return TMemoryStream(BiosBytes(blocks, endsAt, withStart, seed));
}

// A bank's bytes as a vector, for comparisons.
inline std::vector<uint8_t> BytesOf(const TFlashBank& bank) { return bank.Data.Bytes(); }

// Gives the image banks of the listed byte sizes (0 = empty) with plain filler bytes.
inline void MakeBanks(TFlashImage& image, std::initializer_list<uint32_t> sizes) {
  for (uint32_t size : sizes) {
    TFlashBank& bank = image.InsertBank(image.BankCount());
    if (size) {
      std::vector<uint8_t> bytes(size, static_cast<uint8_t>(image.BankCount()));
      bank.Data.Write(bytes.data(), bytes.size());
      bank.FileName = "bank" + std::to_string(image.BankCount()) + ".bin";
    }
  }
}

}  // namespace aldrabm::test
