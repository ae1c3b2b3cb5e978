// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/uFormat.h"
#include "bios_id/uBiosDictionary.h"
#include "bios_id/uMD5.h"
#include "image/uFlashAldra.h"

using namespace aldrabm;

namespace {

// Fills a bank with repeatable bytes that depend on seed, so two banks of equal size but different
// seeds get different digests. Since i * 31 repeats every 256 bytes in 8 bits, i >> 10 shifts the
// pattern at each KB: with seed 1, byte 0 is 1 and byte 1024 is 2.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 10));
  return bytes;
}

// Appends a bank of size bytes (an empty bank for 0) at the end of the image.
TFlashBank& AddBank(TFlashImage& image, size_t size, const std::string& fileName = "bank.bin", uint8_t seed = 1) {
  // Tests hold the returned reference while adding further banks, so they depend on InsertBank
  // leaving earlier banks where they are.
  TFlashBank& bank = image.InsertBank(image.BankCount());
  if (size > 0) {
    bank.Data = TMemoryStream(Pattern(size, seed));
    bank.FileName = fileName;
  }
  return bank;
}

// The separator outlives a single test, and one test below changes it, so SetUp puts the comma
// back before each test.
class BankIdent : public ::testing::Test {
 protected:
  void SetUp() override { SetThousandsSeparator(","); }
  TFlashImage image;
};

}  // namespace

TEST_F(BankIdent, InfoTextByClassAndSlot) {
  // Slots: empty 1, empty 2, empty 3, 512 KB 4-5, 256 KB (0 KB of data) 6,
  // 1 MB 7-10, 768 KB 11-12, 2 MB 13-20, 4 MB 21-36.
  AddBank(image, 0);
  AddBank(image, 0);
  TFlashBank& empty = AddBank(image, 0);
  TFlashBank& half = AddBank(image, 0x80000, "a.bin");
  // One byte short of a KB: 1023 / 1024 rounds down to 0 KB in the text, yet the bank still takes
  // a slot.
  TFlashBank& tiny = AddBank(image, 1023, "tiny.rom");
  TFlashBank& one = AddBank(image, 0x100000, "award.bin");
  TFlashBank& odd = AddBank(image, 0xC0000, "odd.bin");
  TFlashBank& two = AddBank(image, 0x200000, "two.bin");
  TFlashBank& four = AddBank(image, 0x400000, "four.bin");

  // Without data there is no File line, and the bank counts as one 256 KB slot.
  EXPECT_EQ(empty.GetInfoText(), "Size: 256 KB        Bank: 3");
  EXPECT_EQ(half.GetInfoText(), "File: a.bin\r\nSize: 512 KB        Banks: 4,5");
  EXPECT_EQ(tiny.GetInfoText(), "File: tiny.rom\r\nSize: 0 KB        Bank: 6");
  EXPECT_EQ(one.GetInfoText(), "File: award.bin\r\nSize: 1,024 KB        Banks: 7,8,9,10");
  // By size alone 768 KB would span three 256 KB slots; the expected text lists two, as for 512
  // KB.
  EXPECT_EQ(odd.GetInfoText(), "File: odd.bin\r\nSize: 768 KB        Banks: 11,12");
  // From 2 MB on no slots are listed, but the blanks after KB remain. The slots still count: 2,048
  // / 256 = 8 of them, 13 to 20.
  EXPECT_EQ(two.GetInfoText(), "File: two.bin\r\nSize: 2,048 KB        ");
  EXPECT_EQ(four.GetInfoText(), "File: four.bin\r\nSize: 4,096 KB        ");
}

TEST_F(BankIdent, InfoTextOfTheDescribedExamples) {
  AddBank(image, 0);
  AddBank(image, 0);
  TFlashBank& half = AddBank(image, 0x80000, "a.bin");
  EXPECT_EQ(half.GetInfoText(), "File: a.bin\r\nSize: 512 KB        Banks: 3,4");

  // Slot numbers start at 1 in each image: the first 1 MB bank here takes 1 to 4, so the second
  // begins at 5.
  TFlashImage other;
  AddBank(other, 0x100000, "first.bin");
  TFlashBank& second = AddBank(other, 0x100000, "b.bin");
  EXPECT_EQ(second.GetInfoText(), "File: b.bin\r\nSize: 1,024 KB        Banks: 5,6,7,8");
  EXPECT_EQ(other.GetBank(0).GetInfoText(), "File: first.bin\r\nSize: 1,024 KB        Banks: 1,2,3,4");
}

TEST_F(BankIdent, InfoTextUsesTheUsersThousandsSeparator) {
  TFlashBank& two = AddBank(image, 0x200000, "two.bin");
  SetThousandsSeparator(".");
  // The same bank gives new text after the change, so the text must not be cached as the digest
  // is.
  EXPECT_EQ(two.GetInfoText(), "File: two.bin\r\nSize: 2.048 KB        ");
  SetThousandsSeparator("");
  EXPECT_EQ(two.GetInfoText(), "File: two.bin\r\nSize: 2048 KB        ");
  SetThousandsSeparator("\xC2\xA0");  // a no-break space, as some locales group
  // The literal is split because a hex escape takes in every hex digit after it, and 048 would
  // become part of \xA0.
  EXPECT_EQ(two.GetInfoText(), "File: two.bin\r\nSize: 2\xC2\xA0" "048 KB        ");
}

TEST_F(BankIdent, DigestIsComputedOnceAndCached) {
  TFlashBank& bank = AddBank(image, 0x40000, "a.bin", 7);
  EXPECT_TRUE(bank.Digest.empty());
  const std::string expected = Md5Hex(bank.Data.Memory(), bank.Data.Size());
  EXPECT_EQ(bank.GetDigest(), expected);
  EXPECT_EQ(bank.Digest, expected);
  EXPECT_EQ(expected.size(), 32u);
  EXPECT_EQ(expected.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Once cached, the digest is not computed again.
  bank.Digest = "cached";
  EXPECT_EQ(bank.GetDigest(), "cached");
}

TEST_F(BankIdent, DigestOfKnownBytes) {
  // A published MD5 test string, so the expected digest does not come from Md5Hex itself.
  TFlashBank& bank = image.InsertBank(0);
  const std::string text = "message digest";
  bank.Data = TMemoryStream(std::vector<uint8_t>(text.begin(), text.end()));
  EXPECT_EQ(bank.GetDigest(), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST_F(BankIdent, EmptyBankHasNoDigestAndIsUnknown) {
  TFlashBank& bank = AddBank(image, 0);
  EXPECT_EQ(bank.GetDigest(), "");
  EXPECT_TRUE(bank.Digest.empty());
  // Whatever the dictionary holds, even an entry for the empty digest or for
  // the digest of no bytes.
  TBiosDictionary dictionary;
  TDictionaryEntries entries;
  entries.Set("", "empty digest");
  entries.Set(Md5Hex("", 0), "no bytes");
  dictionary.SetEntries(entries);
  EXPECT_EQ(bank.GetDescription(dictionary), "<Unknown>");
}

TEST_F(BankIdent, DescriptionFromTheDictionary) {
  TFlashBank& known = AddBank(image, 0x40000, "a.bin", 1);
  TFlashBank& other = AddBank(image, 0x40000, "b.bin", 2);
  TBiosDictionary dictionary;
  // The key goes in as upper case while the bank's digest is lower case, so a match needs a lookup
  // that ignores letter case.
  std::string upper = Md5Hex(known.Data.Memory(), known.Data.Size());
  for (char& c : upper)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  dictionary.SetDescription(upper, "Award BIOS 4.51PG");
  EXPECT_EQ(known.GetDescription(dictionary), "Award BIOS 4.51PG");
  EXPECT_EQ(other.GetDescription(dictionary), "<Unknown>");
  // The bank was unknown a moment ago; finding it now shows that GetDescription asks the
  // dictionary again on each call.
  dictionary.SetDescription(other.GetDigest(), "AMI");
  EXPECT_EQ(other.GetDescription(dictionary), "AMI");
}
