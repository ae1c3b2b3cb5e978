// SPDX-License-Identifier: GPL-3.0-or-later
// Which images each board may be written with.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chip/uAldraLite.h"
#include "chip/uAldraPro.h"
#include "chip/uOrvikPro.h"
#include "flasher_test_util.h"
#include "image/uFlashAldra.h"

using namespace aldrabm;
using namespace aldrabm::test;

namespace {

// An image from a list of banks, each a size letter (e empty, s 256 KB,
// m 512 KB, l 1 MB) and a fill byte.
struct TBankSpec {
  char size;
  uint8_t fill;
};

void Build(TFlashImage& image, const std::vector<TBankSpec>& banks) {
  for (const TBankSpec& spec : banks) {
    TFlashBank& bank = image.InsertBank(image.BankCount());
    const size_t size = spec.size == 's' ? 0x40000 : spec.size == 'm' ? 0x80000 : spec.size == 'l' ? 0x100000 : 0;
    std::vector<uint8_t> bytes(size, spec.fill);
    bank.Data.Write(bytes.data(), bytes.size());
  }
}

struct TImageCase {
  const char* name;
  std::vector<TBankSpec> banks;
  bool lite;  // may be flashed to an Aldra Lite
  bool pro;   // may be flashed to the Pro boards
};

const std::vector<TImageCase> kCases = {
    {"NoBanks", {}, true, true},
    {"OneMegabyte", {{'l', 1}}, true, true},
    {"EmptyBank", {{'m', 1}, {'e', 0}, {'s', 2}}, false, false},
    {"TwinQuartersThenHalf", {{'s', 1}, {'s', 1}, {'m', 2}}, true, true},
    {"DifferentQuartersThenHalf", {{'s', 1}, {'s', 3}, {'m', 2}}, false, true},
    {"HalfThenTwinQuarters", {{'m', 2}, {'s', 4}, {'s', 4}}, true, true},
    {"HalfThenDifferentQuarters", {{'m', 2}, {'s', 4}, {'s', 5}}, false, true},
    {"FourQuartersPairedBySlot", {{'s', 1}, {'s', 1}, {'s', 3}, {'s', 3}}, true, true},
    {"SlotTwoIsNotCompared", {{'s', 1}, {'s', 1}, {'s', 1}, {'s', 1}}, true, true},
    {"SlotThreePairDiffers", {{'s', 1}, {'s', 1}, {'s', 3}, {'s', 4}}, false, true},
    {"QuarterAtSlotOneAlone", {{'s', 1}}, true, true},
    {"QuarterFollowedByHalf", {{'s', 1}, {'m', 1}}, false, true},
};

}  // namespace

TEST(CanFlashImage, ByBoard) {
  TRecordingPort port;  // nothing may reach the port
  TPortScope scope(&port);
  TOrvikProFlasher orvik;
  TAldraProFlasher aldraPro;
  TAldraLiteFlasher lite;
  for (const TImageCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TFlashImage image;
    Build(image, c.banks);
    EXPECT_EQ(lite.CanFlashImage(image), c.lite);
    EXPECT_EQ(orvik.CanFlashImage(image), c.pro);
    EXPECT_EQ(aldraPro.CanFlashImage(image), c.pro);
  }
  EXPECT_TRUE(port.accesses.empty());
}
