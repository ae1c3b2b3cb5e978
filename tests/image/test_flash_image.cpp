// SPDX-License-Identifier: GPL-3.0-or-later
// size classes, the bank list, slots, addresses, ClearBank, CollectBanks.
#include <gtest/gtest.h>

#include <type_traits>

#include "base/uAbort.h"
#include "image/uFlashAldra.h"
#include "image_test_util.h"

using namespace aldrabm;
using namespace aldrabm::test;

static_assert(sizeof(TBankSizeClass) == 1, "TBankSizeClass is byte-sized");
// Each bank points back to its image through OwnerImage, so a member-by-member copy would leave
// banks that name the wrong owner.
static_assert(!std::is_copy_constructible_v<TFlashImage> && !std::is_copy_assignable_v<TFlashImage>,
              "TFlashImage is not copyable");

// ---- class operations ----

struct SizeClassCase {
  uint32_t size;
  TBankSizeClass expected;
};

// The class is the largest nominal size that fits into the byte count: 0xC0000 (768 KB) is bs512K.
// The ends are open: a single byte already counts as bs256K, and everything from 4 MB up is bs4M.
// The rows sit on both sides of the limits.
TEST(SizeClass, OfByteCount) {
  const SizeClassCase cases[] = {
      {0, bsEmpty},          {1, bs256K},         {0x3FFFF, bs256K},   {0x40000, bs256K},
      {0x7FFFF, bs256K},     {0x80000, bs512K},   {0xC0000, bs512K},   {0xFFFFF, bs512K},
      {0x100000, bs1M},      {0x1FFFFF, bs1M},    {0x200000, bs2M},    {0x3FFFFF, bs2M},
      {0x400000, bs4M},      {0xFFFFFFFF, bs4M},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TFlashImage::SizeClassOf(c.size), c.expected) << "size 0x" << std::hex << c.size;
}

struct ClassSizeCase {
  TBankSizeClass c;
  uint32_t nominal;
  int slots;
};

// A slot is 0x40000 bytes, so the slots of a class are its nominal size divided by that: 0x400000
// gives 16. Values outside the enumeration must give 0 for both instead of failing.
TEST(SizeClass, NominalSizeAndSlots) {
  const ClassSizeCase cases[] = {
      {bsEmpty, 0x40000, 1}, {bs256K, 0x40000, 1},   {bs512K, 0x80000, 2},
      {bs1M, 0x100000, 4},   {bs2M, 0x200000, 8},    {bs4M, 0x400000, 16},
      {static_cast<TBankSizeClass>(6), 0, 0},        {static_cast<TBankSizeClass>(255), 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TFlashImage::SizeOfClass(c.c), c.nominal) << "class " << int(c.c);
    EXPECT_EQ(TFlashImage::SlotsOfClass(c.c), c.slots) << "class " << int(c.c);
  }
  // An empty bank takes as much room as a 256 KB one. Slots and addresses of the banks behind it
  // depend on this.
  EXPECT_EQ(TFlashImage::SizeOfClass(bsEmpty), TFlashImage::SizeOfClass(bs256K));
}

// ---- creation and the bank list ----

TEST(FlashImage, NewImageHasNoBanks) {
  TFlashImage image;
  EXPECT_EQ(image.BankCount(), 0);
  EXPECT_FALSE(image.Modified);
  EXPECT_EQ(image.Flasher, nullptr);
  // IsEmpty asks whether no bank holds data, which is true without banks. HasEmptyBank needs a
  // bank that exists, so the two differ here.
  EXPECT_TRUE(image.IsEmpty());
  EXPECT_FALSE(image.HasEmptyBank());
}

// Index counts list positions from 0, while BankNumber is the slot counted from 1. That is why the
// same bank answers 0 and 1.
TEST(FlashImage, InsertBankMakesAnEmptyOwnedBank) {
  TFlashImage image;
  TFlashBank& bank = image.InsertBank(0);
  EXPECT_EQ(bank.FileName, "<Empty Bank>");
  EXPECT_EQ(bank.Data.Size(), 0u);
  EXPECT_EQ(bank.Digest, "");
  EXPECT_EQ(bank.OwnerImage, &image);
  EXPECT_EQ(bank.Index(), 0);
  EXPECT_EQ(bank.SizeClass(), bsEmpty);
  EXPECT_TRUE(bank.IsEmpty());
  EXPECT_EQ(bank.BankNumber(), 1);
  EXPECT_TRUE(image.Modified);
  // Compares addresses: the reference InsertBank returned is the bank in the list, not a copy of
  // it.
  EXPECT_EQ(&image.GetBank(0), &bank);
}

TEST(FlashImage, InsertMovesLaterBanksUpAndIndexesFollow) {
  TFlashImage image;
  TFlashBank& a = image.InsertBank(0);
  TFlashBank& c = image.InsertBank(1);
  // Inserting at 1 pushes c to index 2. The references a and c are used after this insert, so
  // banks must keep their addresses while the list changes.
  TFlashBank& b = image.InsertBank(1);
  a.FileName = "a";
  b.FileName = "b";
  c.FileName = "c";
  ASSERT_EQ(image.BankCount(), 3);
  EXPECT_EQ(image.GetBank(0).FileName, "a");
  EXPECT_EQ(image.GetBank(1).FileName, "b");
  EXPECT_EQ(image.GetBank(2).FileName, "c");
  EXPECT_EQ(a.Index(), 0);
  EXPECT_EQ(b.Index(), 1);
  EXPECT_EQ(c.Index(), 2);
  // Bank a has left the list and its reference is not used from here on. The other two are the
  // same objects with indexes one lower.
  image.DeleteBank(0);
  EXPECT_EQ(b.Index(), 0);
  EXPECT_EQ(c.Index(), 1);
  EXPECT_EQ(image.GetBank(0).FileName, "b");
}

// A bank without an image reports -1 and 0, values that no bank inside an image can have.
TEST(FlashImage, BankOutsideAnyImage) {
  TFlashBank bank;
  EXPECT_EQ(bank.Index(), -1);
  EXPECT_EQ(bank.BankNumber(), 0);
  EXPECT_TRUE(bank.IsEmpty());
  EXPECT_EQ(bank.FileName, "<Empty Bank>");
}

TEST(FlashImage, DeleteBankSetsModified) {
  TFlashImage image;
  MakeBanks(image, {0x40000, 0x40000});
  // MakeBanks goes through InsertBank, which sets Modified. Without the reset the check below
  // would pass whatever DeleteBank did.
  image.Modified = false;
  image.DeleteBank(1);
  EXPECT_EQ(image.BankCount(), 1);
  EXPECT_TRUE(image.Modified);
}

TEST(FlashImage, ClearKeepsModified) {
  // Both values are tried because one alone could not tell keeping the flag from setting or
  // resetting it.
  for (bool modified : {false, true}) {
    TFlashImage image;
    MakeBanks(image, {0x40000, 0, 0x80000});
    image.Modified = modified;
    image.Clear();
    EXPECT_EQ(image.BankCount(), 0);
    EXPECT_EQ(image.Modified, modified);
  }
}

struct IndexErrorCase {
  const char* operation;
  int index;
};

// With three banks, GetBank, DeleteBank and ClearBank accept 0 to 2. InsertBank and SlotOfBank
// also accept 3, the place after the last bank, so their first failing index is 4.
TEST(FlashImage, IndexOutOfRangeNamesTheIndex) {
  const IndexErrorCase cases[] = {
      {"GetBank", -1}, {"GetBank", 3},    {"GetBank", 100}, {"DeleteBank", -1}, {"DeleteBank", 3},
      {"ClearBank", 3}, {"ClearBank", -2}, {"InsertBank", 4}, {"InsertBank", -1}, {"SlotOfBank", 4},
  };
  for (const auto& c : cases) {
    TFlashImage image;
    MakeBanks(image, {0x40000, 0x80000, 0});
    image.Modified = false;
    std::string op = c.operation;
    try {
      if (op == "GetBank") image.GetBank(c.index);
      if (op == "DeleteBank") image.DeleteBank(c.index);
      if (op == "ClearBank") image.ClearBank(c.index);
      if (op == "InsertBank") image.InsertBank(c.index);
      if (op == "SlotOfBank") image.SlotOfBank(c.index);
      // Reached only when the call did not throw.
      ADD_FAILURE() << op << "(" << c.index << ") did not fail";
    } catch (const EListIndexError& e) {
      // The message must carry the offending index in parentheses, such as (-1) or (100).
      EXPECT_NE(std::string(e.what()).find("(" + std::to_string(c.index) + ")"), std::string::npos)
          << op << ": " << e.what();
    }
    // A refused call leaves the list and the flag alone, so the index has to be checked before
    // anything is changed.
    EXPECT_EQ(image.BankCount(), 3) << op;
    EXPECT_FALSE(image.Modified) << op;
  }
  // The reference keeps the temporary image alive to the end of the test. Access through a const
  // image must check the index too.
  const TFlashImage& constImage = TFlashImage();
  EXPECT_THROW(constImage.GetBank(0), EListIndexError);
}

TEST(FlashImage, InsertAtTheEndIsAllowed) {
  TFlashImage image;
  MakeBanks(image, {0x40000, 0x40000});
  // An index equal to the bank count appends; one more would be an index error.
  EXPECT_NO_THROW(image.InsertBank(2));
  EXPECT_EQ(image.BankCount(), 3);
}

struct EmptinessCase {
  std::vector<uint32_t> sizes;
  bool isEmpty;
  bool hasEmptyBank;
};

// IsEmpty holds when no bank has data, HasEmptyBank when at least one bank has none. The row with
// 0x40000 and 0 tells them apart: false for the first, true for the second.
TEST(FlashImage, IsEmptyAndHasEmptyBank) {
  const EmptinessCase cases[] = {
      {{}, true, false},
      {{0}, true, true},
      {{0, 0, 0, 0}, true, true},
      {{0x40000}, false, false},
      {{0x40000, 0}, false, true},
      {{0x100000, 0x40000, 0x80000}, false, false},
  };
  for (const auto& c : cases) {
    TFlashImage image;
    // One call for each size, because an initializer list cannot be made from a vector. MakeBanks
    // appends, so the order stays.
    for (uint32_t s : c.sizes) MakeBanks(image, {s});
    EXPECT_EQ(image.IsEmpty(), c.isEmpty) << c.sizes.size() << " banks";
    EXPECT_EQ(image.HasEmptyBank(), c.hasEmptyBank) << c.sizes.size() << " banks";
  }
}

// ---- capacity, slots and addresses ----

TEST(FlashImage, CapacityFollowsTheDriver) {
  TFlashImage image;
  EXPECT_EQ(image.Capacity(), 0x200000u);
  TFakeFlasher aldra(0x100000), orvik(0x200000);
  image.Flasher = &aldra;
  EXPECT_EQ(image.Capacity(), 0x100000u);
  image.Flasher = &orvik;
  EXPECT_EQ(image.Capacity(), 0x200000u);
  image.Flasher = nullptr;
  EXPECT_EQ(image.Capacity(), 0x200000u);
}

struct SlotCase {
  const char* name;
  std::vector<uint32_t> sizes;
  std::vector<int> slots;
  std::vector<uint32_t> addresses;
};

// The slot of a bank is 1 plus the slots of all banks before it, and its address is (slot - 1) *
// 0x40000. For 1 MB, 512 KB, 512 KB the slots are 1, 1 + 4 = 5 and 5 + 2 = 7, and the last address
// is 6 * 0x40000 = 0x180000. Banks count by class, so 768 KB takes two slots.
TEST(FlashImage, SlotsAndAddressesOfBanks) {
  const SlotCase cases[] = {
      {"512K,256K,256K", {0x80000, 0x40000, 0x40000}, {1, 3, 4}, {0, 0x80000, 0xC0000}},
      {"1M,512K,512K in 2 MB", {0x100000, 0x80000, 0x80000}, {1, 5, 7}, {0, 0x100000, 0x180000}},
      {"empty banks count one slot", {0, 0, 0x80000, 0}, {1, 2, 3, 5}, {0, 0x40000, 0x80000, 0x100000}},
      {"768K is 512K", {0xC0000, 0x40000}, {1, 3}, {0, 0x80000}},
      {"2M then 256K", {0x200000, 0x40000}, {1, 9}, {0, 0x200000}},
  };
  for (const auto& c : cases) {
    TFlashImage image;
    for (uint32_t s : c.sizes) MakeBanks(image, {s});
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      int index = static_cast<int>(i);
      EXPECT_EQ(image.SlotOfBank(index), c.slots[i]) << c.name << " bank " << i;
      EXPECT_EQ(image.GetBank(index).BankNumber(), c.slots[i]) << c.name << " bank " << i;
      EXPECT_EQ(image.AddressOfBank(index), c.addresses[i]) << c.name << " bank " << i;
    }
  }
}

TEST(FlashImage, SlotOfBankEdges) {
  TFlashImage image;
  MakeBanks(image, {0x80000, 0x40000});
  EXPECT_EQ(image.SlotOfBank(0), 1);
  // Nothing lies before index 0, so a negative index also gives the first slot instead of an
  // error.
  EXPECT_EQ(image.SlotOfBank(-5), 1);
  EXPECT_EQ(image.SlotOfBank(2), 4);  // the slot after the last bank
  TFlashImage none;
  EXPECT_EQ(none.SlotOfBank(0), 1);
}

struct SlotAddressCase {
  int slot;
  uint32_t withAldra;
  uint32_t withNone;
};

// Slots 1 to 16 give (slot - 1) * 0x40000, even past the end of the flash: slot 5 is 0x100000 on a
// 1 MB board. A slot outside that range gives the capacity plus one, 0x100001 or 0x200001, and
// raises no error.
TEST(FlashImage, AddressOfSlot) {
  const SlotAddressCase cases[] = {
      {1, 0, 0},
      {2, 0x40000, 0x40000},
      {5, 0x100000, 0x100000},
      {8, 0x1C0000, 0x1C0000},
      {16, 0x3C0000, 0x3C0000},
      {0, 0x100001, 0x200001},
      {17, 0x100001, 0x200001},
      {-1, 0x100001, 0x200001},
      {1000, 0x100001, 0x200001},
  };
  TFakeFlasher aldra(0x100000);
  for (const auto& c : cases) {
    // A new image for each row, so that the first check runs without a driver.
    TFlashImage image;
    EXPECT_EQ(image.AddressOfSlot(c.slot), c.withNone) << "slot " << c.slot;
    image.Flasher = &aldra;
    EXPECT_EQ(image.AddressOfSlot(c.slot), c.withAldra) << "slot " << c.slot;
  }
}

// ---- ClearBank ----

TEST(FlashImage, ClearBankOfOneMegabyteKeepsLaterSlots) {
  TFlashImage image;
  MakeBanks(image, {0x100000, 0x40000, 0x40000, 0x40000, 0x40000});
  // The addresses of the four later banks are kept to show below that they are moved and not
  // rebuilt.
  std::vector<TFlashBank*> later;
  for (int i = 1; i < 5; ++i) later.push_back(&image.GetBank(i));
  image.Modified = false;
  image.ClearBank(0);
  // The 1 MB bank gives way to four empty ones: 5 - 1 + 4 = 8. The later banks had slots 5 to 8
  // and still have them.
  ASSERT_EQ(image.BankCount(), 8);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(image.GetBank(i).IsEmpty()) << i;
    EXPECT_EQ(image.GetBank(i).FileName, "<Empty Bank>") << i;
    EXPECT_EQ(image.SlotOfBank(i), i + 1);
  }
  for (int i = 4; i < 8; ++i) {
    EXPECT_EQ(&image.GetBank(i), later[static_cast<size_t>(i - 4)]) << i;
    EXPECT_EQ(image.GetBank(i).SizeClass(), bs256K);
    EXPECT_EQ(image.SlotOfBank(i), i + 1);
  }
  EXPECT_TRUE(image.Modified);
}

struct ClearBankCase {
  uint32_t size;
  int emptyBanks;
};

// The number of empty banks is the slot count of the cleared bank's class, so 768 KB leaves two.
// For 1 MB between two 256 KB banks, four empty banks follow the first, and the last bank ends up
// at index 5 in slot 6, where it was before.
TEST(FlashImage, ClearBankMakesOneEmptyBankPerSlot) {
  const ClearBankCase cases[] = {{0, 1}, {0x40000, 1}, {0x80000, 2}, {0xC0000, 2}, {0x100000, 4}, {0x200000, 8},
                                 {0x400000, 16}};
  for (const auto& c : cases) {
    TFlashImage image;
    MakeBanks(image, {0x40000, c.size, 0x40000});
    image.Modified = false;
    image.ClearBank(1);
    EXPECT_EQ(image.BankCount(), 2 + c.emptyBanks) << "size " << c.size;
    for (int i = 1; i <= c.emptyBanks; ++i) {
      EXPECT_TRUE(image.GetBank(i).IsEmpty());
      EXPECT_EQ(image.GetBank(i).FileName, "<Empty Bank>");
    }
    EXPECT_FALSE(image.GetBank(0).IsEmpty());
    // The neighbours on both sides must keep their data.
    EXPECT_FALSE(image.GetBank(1 + c.emptyBanks).IsEmpty());
    EXPECT_EQ(image.SlotOfBank(1 + c.emptyBanks), 2 + c.emptyBanks);
    EXPECT_TRUE(image.Modified);
  }
}

// ---- CollectBanks ----

struct CollectCase {
  const char* name;
  std::vector<uint32_t> sizes;
  int index;
  TBankSizeClass c;
  std::vector<int> expected;  // indexes; empty = index error
};

// Banks are taken from the index on until their slots cover the class. 1 MB needs four slots; over
// 512 KB, 256 KB, 512 KB the sum runs 2, 3, 5, so all three are taken. A bank is taken whole even
// when it is larger than needed, and running out of banks is an index error.
TEST(FlashImage, CollectBanks) {
  const CollectCase cases[] = {
      {"1M from four 256K", {0x40000, 0x40000, 0x40000, 0x40000}, 0, bs1M, {0, 1, 2, 3}},
      {"512K at 1 of 512K,256K,256K", {0x80000, 0x40000, 0x40000}, 1, bs512K, {1, 2}},
      {"256K onto 1M bank", {0x100000, 0x40000}, 0, bs256K, {0}},
      {"256K onto empty bank", {0, 0}, 1, bs256K, {1}},
      {"empty class needs one slot", {0x40000, 0x40000}, 0, bsEmpty, {0}},
      {"1M onto 512K,256K,512K", {0x80000, 0x40000, 0x80000}, 0, bs1M, {0, 1, 2}},
      {"512K over empty banks", {0, 0, 0, 0}, 2, bs512K, {2, 3}},
      {"2M over eight empty banks", {0, 0, 0, 0, 0, 0, 0, 0}, 0, bs2M, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"1M from bank 2 of four 256K", {0x40000, 0x40000, 0x40000, 0x40000}, 2, bs1M, {}},
      {"index past the end", {0x40000}, 1, bs256K, {}},
      {"no banks", {}, 0, bs256K, {}},
  };
  for (const auto& c : cases) {
    TFlashImage image;
    for (uint32_t s : c.sizes) MakeBanks(image, {s});
    image.Modified = false;
    if (c.expected.empty()) {
      EXPECT_THROW(image.CollectBanks(c.index, c.c), EListIndexError) << c.name;
    } else {
      TFlashBankArray got = image.CollectBanks(c.index, c.c);
      // A wrong count has to end the test here, because the loop indexes expected by the size of
      // the result.
      ASSERT_EQ(got.size(), c.expected.size()) << c.name;
      // The result holds pointers to the banks in the image itself, so a caller can go on to
      // delete or replace them there.
      for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], &image.GetBank(c.expected[i])) << c.name;
    }
    EXPECT_EQ(image.BankCount(), static_cast<int>(c.sizes.size())) << c.name;
    // Collecting only looks: neither the list nor the flag may change, on success or on error.
    EXPECT_FALSE(image.Modified) << c.name;
  }
}

TEST(FlashImage, CollectBanksErrorNamesTheIndexPastTheEnd) {
  TFlashImage image;
  MakeBanks(image, {0x40000, 0x40000, 0x40000, 0x40000});
  try {
    image.CollectBanks(2, bs1M);
    FAIL() << "no error";
  } catch (const EListIndexError& e) {
    // The walk takes banks 2 and 3, two of the four slots needed, and then asks for bank 4. The
    // error names that index and not the 2 that was passed in.
    EXPECT_NE(std::string(e.what()).find("(4)"), std::string::npos) << e.what();
  }
}

TEST(FlashImage, SaveToStreamWritesAllDataAtThePosition) {
  TFlashImage image;
  MakeBanks(image, {0x40000});
  TFlashBank& bank = image.GetBank(0);
  bank.Data.SetPosition(100);  // the bank's own position does not matter
  TMemoryStream target;
  const uint8_t head[3] = {1, 2, 3};
  target.Write(head, 3);
  // Writing starts where the target stands, at 3 after the header bytes, and covers the whole bank
  // although its own position is 100.
  bank.SaveToStream(target);
  ASSERT_EQ(target.Size(), 3u + 0x40000u);
  EXPECT_EQ(target.Memory()[2], 3);
  EXPECT_TRUE(std::equal(bank.Data.Bytes().begin(), bank.Data.Bytes().end(), target.Bytes().begin() + 3));
  TFlashBank empty;
  TMemoryStream none;
  empty.SaveToStream(none);
  EXPECT_EQ(none.Size(), 0u);
}

// The bytes are written out here because tests that copy the constants into their streams would
// still pass if a constant changed.
TEST(Signatures, AsDescribed) {
  const uint8_t start[16] = {0x09, 0x00, 0x00, 0xFF, 0x08, 0x00, 0x00, 0xFF,
                             0x65, 0xD0, 0x16, 0x2B, 0x2D, 0x32, 0x46, 0x33};
  const uint8_t end[16] = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x9B, 0xCF, 0x00,
                           0xFF, 0xFF, 0x00, 0x00, 0x00, 0x93, 0xCF, 0x00};
  EXPECT_TRUE(std::equal(start, start + 16, ImageStartSignature));
  EXPECT_TRUE(std::equal(end, end + 16, ImageEndSignature));
}
