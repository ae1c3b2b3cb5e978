// SPDX-License-Identifier: GPL-3.0-or-later
// The bank-placement rule both programs follow when an image is loaded into
// a bank: doubling on boards without 256 KB banks, 1 MB only at bank 1 or 5,
// 512 KB only at odd banks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/uAbort.h"
#include "image/uBankPlacement.h"

using namespace aldrabm;

namespace {

// Sizes in the table are written as multiples of 1024 bytes, in 64 bits like the size field they
// fill.
constexpr uint64_t K = 1024;

// The first four fields go into PlaceInBank and the last three are what it must return. Banks
// count from 1, and sizeClass is the class after any doubling, which is the one the bank rule is
// applied to.
struct PlacementCase {
  const char* what;
  uint64_t size;
  TBankSizeClass smallestBank;
  int bank;
  bool doubled;
  TBankSizeClass sizeClass;
  TBankRefusal refusal;
};

// Doubling happens below 512 KB when the smallest bank is 512 KB, and the refusal follows from the
// doubled size. 256 KB becomes 512 KB, so bank 2 is refused. 100 KB becomes 200 KB, still the 256
// KB class, so it is not refused. 512 KB less one byte becomes 1 MB less two, still the 512 KB
// class, so bank 4 is refused.
const PlacementCase kCases[] = {
    // 256 KB banks: an image is placed as it is.
    {"256 KB, even bank", 256 * K, bs256K, 2, false, bs256K, TBankRefusal::None},
    {"256 KB, last bank", 256 * K, bs256K, 8, false, bs256K, TBankRefusal::None},
    {"512 KB, odd bank", 512 * K, bs256K, 3, false, bs512K, TBankRefusal::None},
    {"512 KB, bank 7", 512 * K, bs256K, 7, false, bs512K, TBankRefusal::None},
    {"512 KB, even bank", 512 * K, bs256K, 2, false, bs512K, TBankRefusal::HalfMegInEvenBank},
    {"768 KB is a 512 KB class", 768 * K, bs256K, 4, false, bs512K, TBankRefusal::HalfMegInEvenBank},
    {"1 MB, bank 1", 1024 * K, bs256K, 1, false, bs1M, TBankRefusal::None},
    {"1 MB, bank 5", 1024 * K, bs256K, 5, false, bs1M, TBankRefusal::None},
    {"1 MB, bank 3", 1024 * K, bs256K, 3, false, bs1M, TBankRefusal::OneMegOutsideBankOne},
    {"1 MB, bank 2", 1024 * K, bs256K, 2, false, bs1M, TBankRefusal::OneMegOutsideBankOne},
    {"1.5 MB is a 1 MB class", 1536 * K, bs256K, 2, false, bs1M, TBankRefusal::OneMegOutsideBankOne},
    {"2 MB: left to the image model", 2048 * K, bs256K, 2, false, bs2M, TBankRefusal::None},
    {"empty: left to the image model", 0, bs512K, 2, false, bsEmpty, TBankRefusal::None},
    // 512 KB banks: a 256 KB image goes in twice, and then obeys the 512 KB rule.
    {"256 KB doubled, odd bank", 256 * K, bs512K, 1, true, bs512K, TBankRefusal::None},
    {"256 KB doubled, even bank", 256 * K, bs512K, 2, true, bs512K, TBankRefusal::HalfMegInEvenBank},
    {"a short 256 KB class is doubled too", 100 * K, bs512K, 3, true, bs256K, TBankRefusal::None},
    {"just under 512 KB stays under 1 MB doubled", 512 * K - 1, bs512K, 4, true, bs512K,
     TBankRefusal::HalfMegInEvenBank},
    {"512 KB, not doubled", 512 * K, bs512K, 3, false, bs512K, TBankRefusal::None},
    {"1 MB, not doubled", 1024 * K, bs512K, 5, false, bs1M, TBankRefusal::None},
    {"1 MB at bank 7", 1024 * K, bs512K, 7, false, bs1M, TBankRefusal::OneMegOutsideBankOne},
};

}  // namespace

TEST(BankPlacement, RuleByCase) {
  for (const PlacementCase& c : kCases) {
    // Adds the row's description to each failure inside the loop, since the three checks below do
    // not name the row.
    SCOPED_TRACE(c.what);
    const TBankPlacement p = PlaceInBank(c.size, c.smallestBank, c.bank);
    EXPECT_EQ(p.doubled, c.doubled);
    EXPECT_EQ(p.sizeClass, c.sizeClass);
    EXPECT_EQ(p.refusal, c.refusal);
  }
}

TEST(BankPlacement, RefusalsKeepTheProgramsWarnings) {
  EXPECT_STREQ(BankRefusalText(TBankRefusal::None), "");
  EXPECT_STREQ(BankRefusalText(TBankRefusal::OneMegOutsideBankOne), "You can only load a 1024KB image into Bank 1.");
  EXPECT_STREQ(BankRefusalText(TBankRefusal::HalfMegInEvenBank),
               "You can only load a 512KB image into Bank 1, 3, 5 or 7.");
}

// Where a board takes an image, for the refusal that names only its banks:
// what the rule allows, cut to what fits before the flash ends.
TEST(BankPlacement, BanksThatTakeAnImageAreTheBoardsOwnWhereItFits) {
  const struct {
    const char* what;
    uint64_t size;
    TBankSizeClass smallestBank;
    int bankCount;
    std::vector<int> banks;
    const char* text;
  } cases[] = {
      {"512 KB, four banks", 512 * K, bs256K, 4, {1, 3}, "You can only load a 512KB image into Bank 1 or 3."},
      {"512 KB, eight banks", 512 * K, bs256K, 8, {1, 3, 5, 7}, "You can only load a 512KB image into Bank 1, 3, 5 or 7."},
      {"768 KB, four banks", 768 * K, bs256K, 4, {1}, "You can only load a 768KB image into Bank 1."},
      {"768 KB, eight banks", 768 * K, bs256K, 8, {1, 3, 5}, "You can only load a 768KB image into Bank 1, 3 or 5."},
      {"1 MB, four banks", 1024 * K, bs256K, 4, {1}, "You can only load a 1024KB image into Bank 1."},
      {"1 MB, eight banks", 1024 * K, bs256K, 8, {1, 5}, "You can only load a 1024KB image into Bank 1 or 5."},
      {"256 KB doubled, four banks", 256 * K, bs512K, 4, {1, 3}, "You can only load a 512KB image into Bank 1 or 3."},
      {"256 KB, any bank", 256 * K, bs256K, 4, {1, 2, 3, 4}, "You can only load a 256KB image into Bank 1, 2, 3 or 4."},
      {"1.5 MB, four banks: nowhere", 1536 * K, bs256K, 4, {}, nullptr},
      {"1.5 MB, eight banks: not at bank 5", 1536 * K, bs256K, 8, {1}, "You can only load a 1536KB image into Bank 1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int> banks = BanksTaking(c.size, c.smallestBank, c.bankCount);
    EXPECT_EQ(banks, c.banks);
    if (!c.text) continue;
    const uint64_t placed = PlaceInBank(c.size, c.smallestBank, 1).doubled ? c.size * 2 : c.size;
    EXPECT_EQ(BoardBankRefusalText(placed, banks), c.text);
  }
}

TEST(BankPlacement, BytesAsPlacedDoubleOnlyWhenTheRuleSays) {
  std::vector<uint8_t> image(256 * K);
  // The pattern repeats after 256 bytes (3, 10, 17 and so on), so a second copy shifted by a few
  // bytes would not compare equal.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);

  const std::vector<uint8_t> twice = BytesAsPlaced(image, PlaceInBank(image.size(), bs512K, 1));
  // Must stop the test on a wrong size: the comparisons below read from twice without checking
  // where it ends.
  ASSERT_EQ(twice.size(), 2 * image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), twice.begin()));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), twice.begin() + static_cast<std::ptrdiff_t>(image.size())));

  // With 256 KB banks the same image is not doubled, so the bytes come back unchanged.
  EXPECT_EQ(BytesAsPlaced(image, PlaceInBank(image.size(), bs256K, 2)), image);
}

namespace aldrabm::test {
namespace {

TEST(BankFill, SmallImagesFillTheBankEndingWithTheImage) {
  for (size_t size : {size_t{0x8000}, size_t{0x10000}, size_t{0x20000}}) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 256);
    ASSERT_TRUE(FillsBank(size));
    const std::vector<uint8_t> repeated = FilledBank(image, TBankFill::Repeat);
    const std::vector<uint8_t> top = FilledBank(image, TBankFill::Top);
    ASSERT_EQ(repeated.size(), kSlotSize);
    ASSERT_EQ(top.size(), kSlotSize);
    // Either way the bank ends with the image: the reset vector stays at the top.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), repeated.end() - static_cast<long>(size))) << size;
    EXPECT_TRUE(std::equal(image.begin(), image.end(), top.end() - static_cast<long>(size))) << size;
    for (size_t at = 0; at < kSlotSize; at += size)
      EXPECT_TRUE(std::equal(image.begin(), image.end(), repeated.begin() + static_cast<long>(at))) << size << at;
    EXPECT_TRUE(std::all_of(top.begin(), top.end() - static_cast<long>(size), [](uint8_t b) { return b == 0xFF; }));
  }
  EXPECT_EQ(BankFillText(0x20000, TBankFill::Repeat), "128 KB image repeated 2 times to fill the 256 KB bank");
  EXPECT_EQ(BankFillText(0x8000, TBankFill::Repeat), "32 KB image repeated 8 times to fill the 256 KB bank");
  EXPECT_EQ(BankFillText(0x10000, TBankFill::Top), "64 KB image placed at the top of the 256 KB bank, 0xFF below");
}

TEST(BankFill, OnlyThreeSizesFillABank) {
  for (uint64_t size : {uint64_t{0}, uint64_t{0x4000}, uint64_t{0x18000}, uint64_t{0x20001}, uint64_t{0x40000},
                        uint64_t{0x80000}})
    EXPECT_FALSE(FillsBank(size)) << size;
  EXPECT_EQ(BankFillByName("top"), TBankFill::Top);
  EXPECT_EQ(BankFillByName("repeat"), TBankFill::Repeat);
  EXPECT_THROW(BankFillByName("zero"), EAldraError);
}

}  // namespace
}  // namespace aldrabm::test
