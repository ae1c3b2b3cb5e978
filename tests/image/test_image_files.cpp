// SPDX-License-Identifier: GPL-3.0-or-later
// finding images in a stream, loading streams and files, saving.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/uAbort.h"
#include "image/uFlashAldra.h"
#include "image_test_util.h"
#include "tests/base/file_size_test_util.h"

using namespace aldrabm;
using namespace aldrabm::test;

namespace {

// What a bank should look like after a load: its byte size (0 = empty) and name.
struct BankSpec {
  uint32_t size;
  std::string name;
};

// A wrong bank count ends only this helper, because ASSERT_EQ returns from the function it stands
// in. The caller goes on with its own checks. The loop needs that early return, since it asks the
// image for as many banks as expected has entries.
void ExpectBanks(const TFlashImage& image, const std::vector<BankSpec>& expected, const std::string& label) {
  ASSERT_EQ(image.BankCount(), static_cast<int>(expected.size())) << label;
  for (size_t i = 0; i < expected.size(); ++i) {
    const TFlashBank& bank = image.GetBank(static_cast<int>(i));
    EXPECT_EQ(bank.Data.Size(), expected[i].size) << label << ", bank " << i;
    EXPECT_EQ(bank.FileName, expected[i].name) << label << ", bank " << i;
    // A loaded bank must point back to the image that holds it, and its digest must still be blank
    // after the load.
    EXPECT_EQ(bank.OwnerImage, &image) << label << ", bank " << i;
    EXPECT_EQ(bank.Digest, "") << label << ", bank " << i;
  }
}

const std::string E = "<Empty Bank>";

}  // namespace

// ---- FindImageLength ----

struct FindCase {
  const char* name;
  std::vector<uint8_t> bytes;
  // Byte offset at which the search begins.
  uint32_t start;
  // Length in bytes of the image found at start. It is -1 when start is at or past the end of the
  // stream, and 0 when there are bytes left but no image can be made out.
  int64_t expected;
};

TEST(FindImageLength, Cases) {
  std::vector<uint8_t> laterStartOnly = BiosBytes(2, {1}, false);
  // Block 1 now has both a start and an end signature while offset 0 has no start signature. The
  // search from kBlock must still give 0, which shows that the start signature is looked for at
  // the head of the stream and not at start.
  std::copy(ImageStartSignature, ImageStartSignature + 16, laterStartOnly.begin() + kBlock);
  std::vector<uint8_t> endCutOff = BiosBytes(1, {0});
  endCutOff.resize(kBlock - 20);  // the end signature would run past the end
  // The length runs from start to the end of the first block that carries an end signature. With
  // end signatures in blocks 0 and 2, a search from block 1 passes block 1, stops after block 2
  // and gives 2 * kBlock; from block 3 nothing is left to find, so it gives 0.
  const FindCase cases[] = {
      {"empty stream", {}, 0, -1},
      {"start at the end", BiosBytes(4, {3}), 4 * kBlock, -1},
      {"start beyond the end", BiosBytes(1, {0}), 5 * kBlock, -1},
      {"no start signature", BiosBytes(4, {0, 1, 2, 3}, false), 0, 0},
      {"no end signature", BiosBytes(4, {}), 0, 0},
      {"one block", BiosBytes(4, {0, 1, 2, 3}), 0, kBlock},
      {"whole 1 MB", BiosBytes(4, {3}), 0, 4 * kBlock},
      {"two blocks from block 1", BiosBytes(4, {0, 2}), kBlock, 2 * kBlock},
      {"none after the last end", BiosBytes(4, {0, 2}), 3 * kBlock, 0},
      {"three blocks", BiosBytes(4, {2, 3}), 0, 3 * kBlock},
      {"later image needs no start signature", BiosBytes(2, {0, 1}), kBlock, kBlock},
      {"start signature only at offset 0 counts", laterStartOnly, kBlock, 0},
      {"start not on a block boundary", BiosBytes(2, {0, 1}), 1, 0},
      {"shorter than a signature", std::vector<uint8_t>(ImageStartSignature, ImageStartSignature + 10), 0, 0},
      {"end signature past the end", endCutOff, 0, 0},
      {"2 MB, last block", BiosBytes(8, {7}), 7 * kBlock, kBlock},
  };
  TFlashImage image;
  for (const auto& c : cases) {
    TMemoryStream stream(c.bytes);
    EXPECT_EQ(image.FindImageLength(stream, c.start), c.expected) << c.name;
  }
}

// ---- LoadFromStream ----

struct LoadCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint32_t capacity;  // 0: no driver (2 MB)
  // Number of bytes the loaded banks should at least take up. Empty banks of one 256 KB slot each
  // are added until it is reached; zero, a negative value or a value below the data adds none.
  int64_t fillSize;
  std::vector<BankSpec> expected;
};

TEST(LoadFromStream, Cases) {
  const std::string F = "p5a.bin";
  // Filling counts a bank by its size class, not by its bytes. In the 768 KB case the first bank
  // counts 512 KB and the second 256 KB, so one empty bank completes 1 MB. A fill of 0x40001 is
  // one byte more than the single 256 KB bank covers, and that byte costs a whole extra slot. A
  // rest of the stream without an end signature becomes an empty bank even when the fill is 0.
  const LoadCase cases[] = {
      {"New with an Aldra board", {}, kAldraFlash, 0x100000, {{0, E}, {0, E}, {0, E}, {0, E}}},
      {"New without a board", {}, 0, 0x200000, std::vector<BankSpec>(8, {0, E})},
      {"empty stream, no fill", {}, 0, 0, {}},
      {"four 256 KB images", BiosBytes(4, {0, 1, 2, 3}), kAldraFlash, 0x100000,
       {{kBlock, F}, {kBlock, F}, {kBlock, F}, {kBlock, F}}},
      {"one 1 MB image", BiosBytes(4, {3}), kAldraFlash, 0x100000, {{4 * kBlock, F}}},
      {"ends at blocks 1 and 3 only", BiosBytes(4, {0, 2}), kAldraFlash, 0x100000,
       {{kBlock, F}, {2 * kBlock, F}, {0, E}}},
      {"ends at blocks 1 and 3 only, no fill", BiosBytes(4, {0, 2}), kAldraFlash, 0,
       {{kBlock, F}, {2 * kBlock, F}, {0, E}}},
      {"no start signature", BiosBytes(4, {0, 1, 2, 3}, false), kAldraFlash, 0x100000,
       {{0, E}, {0, E}, {0, E}, {0, E}}},
      {"first 256 KB erased", BiosBytes(4, {1, 2, 3}, false, 0xFF), kAldraFlash, 0x100000,
       {{0, E}, {0, E}, {0, E}, {0, E}}},
      {"768 KB bank counts 512 KB", BiosBytes(4, {2, 3}), kAldraFlash, 0x100000,
       {{3 * kBlock, F}, {kBlock, F}, {0, E}}},
      {"256 KB image filled to 1 MB", BiosBytes(1, {0}), kAldraFlash, 0x100000,
       {{kBlock, F}, {0, E}, {0, E}, {0, E}}},
      {"fill 0 adds nothing", BiosBytes(1, {0}), kAldraFlash, 0, {{kBlock, F}}},
      {"negative fill adds nothing", BiosBytes(1, {0}), kAldraFlash, -0x100000, {{kBlock, F}}},
      {"fill smaller than the data", BiosBytes(4, {3}), kAldraFlash, 0x40000, {{4 * kBlock, F}}},
      {"fill not a multiple of a slot", BiosBytes(1, {0}), kAldraFlash, 0x40001, {{kBlock, F}, {0, E}}},
      {"2 MB image without a board", BiosBytes(8, {7}), 0, 0x200000, {{8 * kBlock, F}}},
      {"1 MB and 2x512 KB in 2 MB", BiosBytes(8, {3, 5, 7}), 0, 0x200000,
       {{4 * kBlock, F}, {2 * kBlock, F}, {2 * kBlock, F}}},
  };
  for (const auto& c : cases) {
    TFlashImage image;
    TFakeFlasher flasher(static_cast<int32_t>(c.capacity));
    // The fake driver is built on each pass but attached only for a capacity other than 0, so
    // Flasher stays null in the cases that test an image without a board.
    if (c.capacity) image.Flasher = &flasher;
    // Set beforehand so that the check after the load proves that loading clears the flag, and not
    // merely that it started out false.
    image.Modified = true;
    TMemoryStream stream(c.bytes);
    image.LoadFromStream(stream, 0, c.fillSize, F);
    ExpectBanks(image, c.expected, c.name);
    EXPECT_FALSE(image.Modified) << c.name;
  }
}

TEST(LoadFromStream, BanksHoldTheirSliceOfTheStream) {
  // End signatures in blocks 0, 2 and 3 split the 1 MB into banks of 256 KB, 512 KB and 256 KB.
  std::vector<uint8_t> bytes = BiosBytes(4, {0, 2, 3});
  TFlashImage image;
  image.LoadFromStream(TMemoryStream(bytes), 0, 0, "x.bin");
  ASSERT_EQ(image.BankCount(), 3);
  // Bank i covers the bytes from starts[i] up to, but not including, starts[i + 1]. The fourth
  // entry is the end of the stream, so the last bank needs no special case.
  const size_t starts[] = {0, kBlock, 3 * kBlock, 4 * kBlock};
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> slice(bytes.begin() + static_cast<long>(starts[i]),
                               bytes.begin() + static_cast<long>(starts[i + 1]));
    EXPECT_EQ(BytesOf(image.GetBank(i)), slice) << i;
    EXPECT_EQ(image.GetBank(i).Data.Position(), 0u) << i;  // ready to be read from its first byte
  }
  EXPECT_EQ(image.GetBank(1).SizeClass(), bs512K);
  EXPECT_EQ(image.GetBank(2).SizeClass(), bs256K);
}

TEST(LoadFromStream, RestOfTheStreamIsNotLoaded) {
  // Block 3 has no end signature, so its 256 KB belong to no image. They must show up as an empty
  // bank with no data, not as a bank holding leftover bytes.
  std::vector<uint8_t> bytes = BiosBytes(4, {0, 2});
  TFlashImage image;
  TFakeFlasher aldra(kAldraFlash);
  image.Flasher = &aldra;
  image.LoadFromStream(TMemoryStream(bytes), 0, 0x100000, "x.bin");
  ASSERT_EQ(image.BankCount(), 3);
  EXPECT_TRUE(image.GetBank(2).IsEmpty());
  EXPECT_EQ(image.GetBank(2).Data.Size(), 0u);
}

struct InvalidSizeCase {
  const char* name;
  size_t size;
  uint32_t capacity;  // 0: no driver
};

TEST(LoadFromStream, InvalidSizeChangesNothing) {
  // The sizes fail for two different reasons. 300 KB, one byte and 256 KB + 1 are not whole 256 KB
  // blocks; the others are whole blocks but exceed the flash. 0x240000, for example, is nine
  // blocks, one more than the 2 MB allowed without a driver.
  const InvalidSizeCase cases[] = {
      {"300 KB", 0x4B000, 0},
      {"one byte", 1, 0},
      {"256 KB + 1", kBlock + 1, kAldraFlash},
      {"2 MB on a 1 MB flash", 0x200000, kAldraFlash},
      {"2.25 MB without a board", 0x240000, 0},
      {"larger than a small flash", 2 * kBlock, kBlock},
  };
  for (const auto& c : cases) {
    TFlashImage image;
    TFakeFlasher flasher(static_cast<int32_t>(c.capacity));
    if (c.capacity) image.Flasher = &flasher;
    // Two banks make index 1 a valid place to insert, so the size is the only thing left to object
    // to.
    MakeBanks(image, {0x40000, 0});
    TFlashBank* first = &image.GetBank(0);
    image.Modified = true;
    std::vector<uint8_t> bytes(c.size, 0);
    // The one byte case has no room for the 16 signature bytes, and copying them would write past
    // the end of the vector.
    if (c.size >= 16) std::copy(ImageStartSignature, ImageStartSignature + 16, bytes.begin());
    try {
      image.LoadFromStream(TMemoryStream(bytes), 1, 0x100000, "big.bin");
      // ADD_FAILURE records the failure without leaving the test, so the state checks below still
      // run for this case and the loop goes on to the next.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EAldraError& e) {
      EXPECT_STREQ(e.what(), "Flash image file is an invalid size") << c.name;
    }
    EXPECT_EQ(image.BankCount(), 2) << c.name;
    // Comparing addresses shows that the old bank object itself is still there; an equal bank
    // rebuilt after the error would not pass.
    EXPECT_EQ(&image.GetBank(0), first) << c.name;
    EXPECT_TRUE(image.Modified) << c.name;
  }
}

TEST(LoadFromStream, ExactlyTheCapacityPasses) {
  TFlashImage image;
  TFakeFlasher aldra(kAldraFlash);
  image.Flasher = &aldra;
  // The limit includes the capacity itself: 1 MB on a 1 MB flash is accepted, and so is 2 MB
  // without a driver below.
  EXPECT_NO_THROW(image.LoadFromStream(BiosStream(4, {3}), 0, 0, "a.bin"));
  EXPECT_EQ(image.BankCount(), 1);
  TFlashImage none;
  EXPECT_NO_THROW(none.LoadFromStream(BiosStream(8, {7}), 0, 0, "a.bin"));
  EXPECT_EQ(none.BankCount(), 1);
}

struct NameCase {
  std::string given;
  std::string bank;
};

TEST(LoadFromStream, BankNames) {
  // A name is cut after its last backslash, slash or drive colon, whatever system the test runs
  // on. The names in angle brackets contain none of these and come through whole.
  const NameCase cases[] = {
      {"C:\\BIOS\\Old\\p5a.bin", "p5a.bin"},
      {"D:p5a.bin", "p5a.bin"},
      {"/home/user/bios/p5a.bin", "p5a.bin"},
      {"p5a.bin", "p5a.bin"},
      {"<Direct from Orvik Pro>", "<Direct from Orvik Pro>"},
      {"<Direct from Aldra Lite>", "<Direct from Aldra Lite>"},
  };
  for (const auto& c : cases) {
    TFlashImage image;
    image.LoadFromStream(BiosStream(2, {0, 1}), 0, 0x100000, c.given);
    // Two 256 KB images plus two empty banks make up the 1 MB fill. Only the loaded banks take the
    // file's name.
    ASSERT_EQ(image.BankCount(), 4) << c.given;
    EXPECT_EQ(image.GetBank(0).FileName, c.bank) << c.given;
    EXPECT_EQ(image.GetBank(1).FileName, c.bank) << c.given;
    EXPECT_EQ(image.GetBank(2).FileName, E) << c.given;
    EXPECT_EQ(image.GetBank(3).FileName, E) << c.given;
  }
}

TEST(LoadFromStream, InsertsAtTheIndexInFrontOfLaterBanks) {
  // What bank open does: collect, insert in front, delete the collected banks.
  TFlashImage image;
  MakeBanks(image, {0x40000, 0x100000, 0x40000});
  TFlashBank* first = &image.GetBank(0);
  TFlashBank* last = &image.GetBank(2);
  // The 1 MB bank at index 1 is larger than the 512 KB asked for, so it is collected alone.
  TFlashBankArray collected = image.CollectBanks(1, bs512K);
  ASSERT_EQ(collected.size(), 1u);
  // The 512 KB image and two empty banks together take the same four slots as the collected 1 MB
  // bank. That is why the banks behind it can end up where they were.
  image.LoadFromStream(BiosStream(2, {1}), 1, 0x100000, "new.bin");
  EXPECT_FALSE(image.Modified);
  ExpectBanks(image, {{kBlock, "bank1.bin"}, {2 * kBlock, "new.bin"}, {0, E}, {0, E}, {4 * kBlock, "bank2.bin"},
                      {kBlock, "bank3.bin"}},
              "inserted");
  // The index has to be asked for now: three banks were inserted in front of the collected one,
  // which moved it from 1 to 4. Using the old index would delete the new bank.
  image.DeleteBank(collected[0]->Index());
  EXPECT_TRUE(image.Modified);
  EXPECT_EQ(image.BankCount(), 5);
  EXPECT_EQ(&image.GetBank(0), first);
  EXPECT_EQ(&image.GetBank(4), last);
  // Slots count from 1. The banks in front take 1 + 2 + 1 + 1 slots, so the last one begins at
  // slot 6, just as it did behind the 256 KB and 1 MB banks.
  EXPECT_EQ(image.SlotOfBank(4), 6);  // the last bank keeps its slot
}

TEST(LoadFromStream, FromABankOfTheSameImage) {
  // Paste of a copied bank: the source stream may be another bank's data.
  TFlashImage image;
  image.LoadFromStream(BiosStream(2, {0, 1}), 0, 0, "a.bin");
  // Inserting at index 0 moves the source bank to index 1 while its data is the stream being
  // loaded. The comparison below fails if either the copy or the source is damaged on the way.
  image.LoadFromStream(image.GetBank(0).Data, 0, 0, "copy.bin");
  ExpectBanks(image, {{kBlock, "copy.bin"}, {kBlock, "a.bin"}, {kBlock, "a.bin"}}, "pasted");
  EXPECT_EQ(BytesOf(image.GetBank(0)), BytesOf(image.GetBank(1)));
}

TEST(LoadFromStream, BadIndexRaisesIndexError) {
  TFlashImage image;
  // An empty image accepts index 0 alone. The data is a valid image, so the index is the only
  // cause of the error, and the image must still have no banks afterwards.
  EXPECT_THROW(image.LoadFromStream(BiosStream(1, {0}), 1, 0, "a.bin"), EListIndexError);
  EXPECT_EQ(image.BankCount(), 0);
}

// ---- files ----

TEST(ImageFiles, LoadFromFileReadsTheWholeFile) {
  TempDir dir;
  std::vector<uint8_t> bytes = BiosBytes(4, {0, 1, 3});
  WriteAll(dir.File("four.bin"), bytes);
  TFlashImage image;
  image.LoadFromFile(dir.File("four.bin"), 0, 0x100000);
  ExpectBanks(image, {{kBlock, "four.bin"}, {kBlock, "four.bin"}, {2 * kBlock, "four.bin"}}, "file");
  // The last bank spans blocks 2 and 3, because block 2 has no end signature of its own.
  EXPECT_EQ(BytesOf(image.GetBank(2)), std::vector<uint8_t>(bytes.begin() + 2 * kBlock, bytes.end()));
  EXPECT_FALSE(image.Modified);
}

TEST(ImageFiles, MissingFileLoadsAsEmptyStream) {
  TempDir dir;
  // A missing file, an empty name and a path through missing folders are all treated alike: no
  // error, just four empty banks from the 1 MB fill.
  for (const std::string& name : {dir.File("missing.bin"), std::string(), dir.File("no/such/dir/x.bin")}) {
    TFlashImage image;
    image.LoadFromFile(name, 0, 0x100000);
    ExpectBanks(image, {{0, E}, {0, E}, {0, E}, {0, E}}, "missing '" + name + "'");
  }
}

TEST(ImageFiles, UnreadableFileRaisesFileErrorNamingIt) {
  // /proc/self/mem exists and opens, but reading at offset 0 fails, for root too.
  const std::string name = "/proc/self/mem";
  // Without /proc the path would count as a missing file, which loads as an empty stream and
  // raises nothing, so the test could not show a read error.
  if (!FileExists(name)) GTEST_SKIP() << "no /proc";
  TFlashImage image;
  MakeBanks(image, {0x40000});
  image.Modified = true;
  try {
    image.LoadFromFile(name, 0, 0x100000);
    FAIL() << "no error";
  } catch (const EFileError& e) {
    EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
  }
  EXPECT_EQ(image.BankCount(), 1);
  EXPECT_TRUE(image.Modified);
}

TEST(ImageFiles, FileWithoutReadPermission) {
  TempDir dir;
  std::string name = dir.File("locked.bin");
  WriteAll(name, BiosBytes(1, {0}));
  chmod(name.c_str(), 0);
  // Root may read a file whatever its mode bits say, so the check is only meaningful in a process
  // without those rights.
  EXPECT_TRUE(RunUnprivileged(
      [&] {
        TFlashImage image;
        try {
          image.OpenImage(name);
          // FAIL returns from the function it stands in, which here is the lambda, and needs that
          // function to return void.
          FAIL() << "no error";
        } catch (const EFileError& e) {
          EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
        EXPECT_EQ(image.BankCount(), 0);
      },
      {dir.path}));
}

namespace {

using testutil::BytesReadSoFar;
using testutil::MakeSparseFile;

}  // namespace

TEST(ImageFiles, OnlyRegularFilesOfAPossibleSizeAreRead) {
  // Each is refused at once, before a byte is read: Open leaves the image
  // cleared, a load into a bank inserts nothing.
  TempDir dir;
  // The FIFO, the folder and the device show that the kind of file is checked, while the two
  // sparse files are regular and can only be refused for their size. A sparse file has the full
  // length without its data being written to disk.
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0644), 0);  // no writer: reading would wait for ever
  ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0755), 0);
  MakeSparseFile(dir.File("huge.bin"), 700ll * 1024 * 1024);
  MakeSparseFile(dir.File("orvik.bin"), kOrvikFlash);
  struct TCase {
    std::string path;
    std::string message;
  };
  const TCase cases[] = {
      {"/dev/zero", "Cannot read file \"/dev/zero\". It is a device, not a regular file"},
      {dir.File("pipe"), "Cannot read file \"" + dir.File("pipe") + "\". It is a FIFO, not a regular file"},
      {dir.File("folder"), "Cannot read file \"" + dir.File("folder") + "\". Is a directory"},
      {dir.File("huge.bin"), "Flash image file is an invalid size"},
      {dir.File("orvik.bin"), "Flash image file is an invalid size"},  // 2 MB, the flash holds 1 MB
  };
  TFakeFlasher aldra(kAldraFlash);
  for (const TCase& c : cases) {
    // The counter is read before both attempts, so opening and loading together must stay below
    // 4096 bytes. Reading even one 256 KB block would show.
    const uint64_t before = BytesReadSoFar();
    TFlashImage image;
    image.Flasher = &aldra;
    MakeBanks(image, {0x40000});
    try {
      image.OpenImage(c.path);
      ADD_FAILURE() << c.path << ": no error";
    } catch (const EAldraError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // OpenImage has already dropped the old bank by the time the file is refused.
    EXPECT_EQ(image.BankCount(), 0) << c.path;

    // The image is empty after the failed open, so it gets two new banks. This makes index 1 valid
    // and lets the checks below show that LoadFromFile, unlike OpenImage, keeps what was there.
    MakeBanks(image, {0x40000, 0x40000});
    image.Modified = true;
    EXPECT_THROW(image.LoadFromFile(c.path, 1, 0x40000), EAldraError) << c.path;
    EXPECT_EQ(image.BankCount(), 2) << c.path;
    EXPECT_TRUE(image.Modified) << c.path;
    EXPECT_LT(BytesReadSoFar() - before, 4096u) << c.path << ": refused only after reading it";
  }
  // The whole flash still opens.
  TFakeFlasher orvik(kOrvikFlash);
  TFlashImage image;
  image.Flasher = &orvik;
  image.OpenImage(dir.File("orvik.bin"));
  // The sparse file has no signatures, so the 2 MB come out as eight empty banks of 256 KB.
  EXPECT_EQ(image.BankCount(), 8);
}

TEST(ImageFiles, OpenImage) {
  TempDir dir;
  WriteAll(dir.File("plain.bin"), BiosBytes(4, {0, 1, 2, 3}, false));
  WriteAll(dir.File("two.bin"), BiosBytes(2, {0, 1}));
  TFakeFlasher aldra(kAldraFlash);

  TFlashImage image;
  image.Flasher = &aldra;
  // This bank must be gone after the open, which replaces the contents instead of adding to them.
  MakeBanks(image, {0x100000});
  image.OpenImage(dir.File("plain.bin"));
  ExpectBanks(image, {{0, E}, {0, E}, {0, E}, {0, E}}, "no start signature, 1 MB flash");
  EXPECT_FALSE(image.Modified);

  image.OpenImage(dir.File("two.bin"));
  ExpectBanks(image, {{kBlock, "two.bin"}, {kBlock, "two.bin"}, {0, E}, {0, E}}, "two images");

  // An empty name starts a new image of empty banks covering the flash: four slots with the 1 MB
  // driver, eight once Flasher is null.
  image.OpenImage("");
  ExpectBanks(image, {{0, E}, {0, E}, {0, E}, {0, E}}, "New, Aldra");
  image.Flasher = nullptr;
  image.OpenImage("");
  ExpectBanks(image, std::vector<BankSpec>(8, {0, E}), "New, no board");
}

TEST(ImageFiles, OpenImageOfInvalidSizeLeavesNoBanks) {
  TempDir dir;
  WriteAll(dir.File("odd.bin"), std::vector<uint8_t>(0x4B000, 0));
  // A well-formed 2 MB image, refused only because the attached flash holds 1 MB. odd.bin fails
  // for its 300 KB on any flash.
  WriteAll(dir.File("big.bin"), BiosBytes(8, {7}));
  TFakeFlasher aldra(kAldraFlash);
  for (const char* file : {"odd.bin", "big.bin"}) {
    TFlashImage image;
    image.Flasher = &aldra;
    MakeBanks(image, {0x40000, 0x40000});
    image.Modified = true;
    try {
      image.OpenImage(dir.File(file));
      ADD_FAILURE() << file << ": no error";
    } catch (const EAldraError& e) {
      EXPECT_STREQ(e.what(), "Flash image file is an invalid size") << file;
    }
    EXPECT_EQ(image.BankCount(), 0) << file;
    // The failed open removes the banks but does not clear the flag, as only a load that succeeds
    // does that.
    EXPECT_TRUE(image.Modified) << file;
  }
}

TEST(ImageFiles, SaveWritesBanksInOrderAndReopens) {
  TempDir dir;
  std::vector<uint8_t> bytes = BiosBytes(4, {0, 2, 3});  // 256 KB, 512 KB, 256 KB
  TFlashImage image;
  TFakeFlasher aldra(kAldraFlash);
  image.Flasher = &aldra;
  image.LoadFromStream(TMemoryStream(bytes), 0, 0, "src.bin");
  ASSERT_EQ(image.BankCount(), 3);
  image.Modified = true;
  std::string name = dir.File("out.bin");
  image.SaveToFile(name);
  EXPECT_FALSE(image.Modified);
  std::string saved = ReadAll(name);
  // This has to stop the test when it fails, because the comparison below reads 1 MB from saved
  // without checking its length.
  ASSERT_EQ(saved.size(), 0x100000u);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), reinterpret_cast<const uint8_t*>(saved.data())));
  // The folder may hold nothing but the target, so a temporary file left by the save would fail
  // here.
  EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"out.bin"});

  TFlashImage again;
  again.Flasher = &aldra;
  again.OpenImage(name);
  // The file stores no bank table. The 256, 512 and 256 KB layout is found again from the
  // signatures, and the names now come from the new file.
  ExpectBanks(again, {{kBlock, "out.bin"}, {2 * kBlock, "out.bin"}, {kBlock, "out.bin"}}, "reopened");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(BytesOf(again.GetBank(i)), BytesOf(image.GetBank(i))) << i;
}

TEST(ImageFiles, EmptyBanksSaveNoBytes) {
  TempDir dir;
  TFlashImage image;
  // The fill bytes 0x20 and 0x30 tell the two images apart. The inserts build the order empty,
  // a.bin, b.bin, empty, so there is a gap before and after the data.
  image.LoadFromStream(BiosStream(1, {0}, true, 0x20), 0, 0, "a.bin");
  image.InsertBank(0);
  image.LoadFromStream(BiosStream(1, {0}, true, 0x30), 2, 0, "b.bin");
  image.InsertBank(3);
  ASSERT_EQ(image.BankCount(), 4);
  image.SaveToFile(dir.File("gaps.bin"));
  std::string saved = ReadAll(dir.File("gaps.bin"));
  ASSERT_EQ(saved.size(), 2u * kBlock);
  EXPECT_EQ(static_cast<uint8_t>(saved[100]), 0x20);
  // b.bin follows a.bin directly at kBlock; the empty banks leave no padding, so their slots are
  // not kept in the file.
  EXPECT_EQ(static_cast<uint8_t>(saved[kBlock + 100]), 0x30);

  TFlashImage none;
  // An image without banks still creates its file, with a length of 0.
  none.SaveToFile(dir.File("none.bin"));
  EXPECT_TRUE(FileExists(dir.File("none.bin")));
  EXPECT_EQ(ReadAll(dir.File("none.bin")).size(), 0u);
}

TEST(ImageFiles, SaveReplacesALongerFile) {
  TempDir dir;
  std::string name = dir.File("img.bin");
  // The old file has 2 MB and the new image 256 KB, so anything left of the old contents would
  // show in the size.
  WriteAll(name, BiosBytes(8, {7}));
  TFlashImage image;
  image.LoadFromStream(BiosStream(1, {0}), 0, 0, "a.bin");
  image.SaveToFile(name);
  EXPECT_EQ(ReadAll(name).size(), size_t{kBlock});
}

namespace {

// A failed save: error naming the file, image and Modified unchanged.
void ExpectFailedSave(TFlashImage& image, const std::string& name) {
  image.Modified = true;
  int count = image.BankCount();
  // An image without banks has no bank 0 to ask for, hence the null pointer and the second test of
  // count below.
  TFlashBank* first = count ? &image.GetBank(0) : nullptr;
  try {
    image.SaveToFile(name);
    ADD_FAILURE() << "no error saving " << name;
  } catch (const EFileError& e) {
    EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
  }
  EXPECT_TRUE(image.Modified);
  EXPECT_EQ(image.BankCount(), count);
  if (count) {
    EXPECT_EQ(&image.GetBank(0), first);
  }
}

}  // namespace

TEST(ImageFiles, SaveIntoMissingFolderFails) {
  TempDir dir;
  TFlashImage image;
  image.LoadFromStream(BiosStream(1, {0}), 0, 0, "a.bin");
  ExpectFailedSave(image, dir.File("no-such-folder/out.bin"));
  // The save must not create the missing folder to make room for the file.
  EXPECT_TRUE(Listing(dir.path).empty());
}

TEST(ImageFiles, SaveOverAFolderFailsAndKeepsIt) {
  TempDir dir;
  fs::create_directory(dir.File("out.bin"));
  TFlashImage image;
  image.LoadFromStream(BiosStream(1, {0}), 0, 0, "a.bin");
  ExpectFailedSave(image, dir.File("out.bin"));
  // A folder in the target's place must neither be removed nor replaced, and the listing below
  // shows that nothing was left beside it.
  EXPECT_TRUE(fs::is_directory(dir.File("out.bin")));
  EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"out.bin"});
}

TEST(ImageFiles, SaveFailingMidWayKeepsTheOldFile) {
  TempDir dir;
  std::string name = dir.File("old.bin");
  const std::string old = "the old contents";
  WriteAll(name, old);
  TFlashImage image;
  image.LoadFromStream(BiosStream(4, {0, 1, 2, 3}), 0, 0, "a.bin");
  {
    // The first bank has 0x40000 bytes, four times the limit, so writing breaks off after the save
    // has begun. The block keeps the limit object to this one save.
    TFileSizeLimit limit(0x10000);  // the first bank already does not fit
    ASSERT_TRUE(limit.ok);
    ExpectFailedSave(image, name);
  }
  EXPECT_EQ(ReadAll(name), old);
  EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"old.bin"});  // no half file left behind
}

TEST(ImageFiles, SaveIntoReadOnlyFolderKeepsTheOldFile) {
  TempDir dir;
  std::string name = dir.File("old.bin");
  WriteAll(name, std::string("old"));
  // Mode 0555 forbids creating, renaming or deleting entries in the folder, while old.bin itself
  // keeps its mode.
  chmod(dir.path.c_str(), 0555);
  EXPECT_TRUE(RunUnprivileged(
      [&] {
        TFlashImage image;
        image.LoadFromStream(BiosStream(1, {0}), 0, 0, "a.bin");
        ExpectFailedSave(image, name);
      },
      {dir.path}));
  // Entries of a folder can only be removed while it is writable, so the mode is restored before
  // the test ends.
  chmod(dir.path.c_str(), 0755);
  EXPECT_EQ(ReadAll(name), "old");
}

TEST(ImageFiles, SaveOverAReadOnlyFileKeepsIt) {
  // The folder is writable: only the file's own permission protects it.
  TempDir dir;
  std::string name = dir.File("kept.bin");
  WriteAll(name, std::string("old"));
  // Renaming a new file over this one needs write permission on the folder only, so a save that
  // works that way would succeed unless it also looks at the mode of the file.
  chmod(name.c_str(), 0444);
  EXPECT_TRUE(RunUnprivileged(
      [&] {
        TFlashImage image;
        image.LoadFromStream(BiosStream(1, {0}), 0, 0, "a.bin");
        ExpectFailedSave(image, name);
      },
      {dir.path}));
  EXPECT_EQ(ReadAll(name), "old");
  EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"kept.bin"});
}

TEST(ImageFiles, SavedBanksThroughSaveToStreamOnOneFile) {
  // "Save" of selected banks: SaveToStream of each selected bank on one stream.
  TFlashImage image;
  image.LoadFromStream(BiosStream(4, {0, 2, 3}), 0, 0, "a.bin");
  TMemoryStream out;
  image.GetBank(0).SaveToStream(out);
  image.GetBank(2).SaveToStream(out);
  // Each call appends at the stream's position. Banks 0 and 2 have 256 KB each, and the 512 KB
  // bank between them is left out without a gap.
  ASSERT_EQ(out.Size(), 2u * kBlock);
  std::vector<uint8_t> expected = BytesOf(image.GetBank(0));
  std::vector<uint8_t> b2 = BytesOf(image.GetBank(2));
  expected.insert(expected.end(), b2.begin(), b2.end());
  EXPECT_EQ(out.Bytes(), expected);
}
