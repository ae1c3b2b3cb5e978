// SPDX-License-Identifier: GPL-3.0-or-later
// The contents recogniser on banks built here byte by byte, on random banks
// (no vendor, no valid ROM may be claimed), and on the firmware files of the
// Debian packages seabios, ovmf and ipxe-qemu where they are installed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bios_id/uBiosContents.h"
#include "bios_id/uBiosDictionary.h"
#include "bios_id/uMD5.h"
#include "tests/support/temp_dir.h"

using namespace aldrabm;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Random(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(gen());
  return bytes;
}

void Put(Bytes& bytes, size_t at, const std::string& text) { std::memcpy(bytes.data() + at, text.data(), text.size()); }
// A string and its terminating NUL; one with a NUL before it too. Written
// byte by byte: a string made by adding a NUL to a temporary draws a false
// out-of-bounds warning from the compiler.
void PutZ(Bytes& bytes, size_t at, const char* text) {
  const size_t n = std::strlen(text);
  std::memcpy(bytes.data() + at, text, n);
  bytes[at + n] = 0;
}
void PutBetweenNuls(Bytes& bytes, size_t at, const char* text) {
  bytes[at] = 0;
  PutZ(bytes, at + 1, text);
}
void Put16(Bytes& bytes, size_t at, uint16_t v) {
  bytes[at] = static_cast<uint8_t>(v);
  bytes[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TBiosContents Recognise(const Bytes& bytes) {
  TBiosDictionary dictionary;
  return RecogniseContents(bytes.data(), bytes.size(), dictionary);
}

// An option ROM of blocks * 512 bytes at `at`, with a PCI structure naming
// vendor:device, its last byte making the 8-bit sum zero.
void PutOptionRom(Bytes& bytes, size_t at, uint8_t blocks, uint16_t vendor, uint16_t device) {
  const size_t size = blocks * 512u;
  bytes[at] = 0x55, bytes[at + 1] = 0xAA, bytes[at + 2] = blocks;
  Put16(bytes, at + 0x18, 0x40);
  Put(bytes, at + 0x40, "PCIR");
  Put16(bytes, at + 0x44, vendor);
  Put16(bytes, at + 0x46, device);
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < size; ++i) sum = static_cast<uint8_t>(sum + bytes[at + i]);
  bytes[at + size - 1] = static_cast<uint8_t>(0x100 - sum);
}

// A level-1 LZH header for `name` with `packed` compressed bytes following
// it (left as they are); returns the offset of the next header.
size_t PutLzh(Bytes& bytes, size_t at, const std::string& name, uint32_t packed, uint32_t original,
              bool goodChecksum = true) {
  const size_t headerSize = 25 + name.size();
  bytes[at] = static_cast<uint8_t>(headerSize);
  Put(bytes, at + 2, "-lh5-");
  Put32(bytes, at + 7, packed);
  Put32(bytes, at + 11, original);
  Put32(bytes, at + 15, 0x2A5B1234);
  bytes[at + 19] = 0x20;
  bytes[at + 20] = 1;
  bytes[at + 21] = static_cast<uint8_t>(name.size());
  Put(bytes, at + 22, name);
  uint8_t sum = 0;
  for (size_t i = 0; i < headerSize; ++i) sum = static_cast<uint8_t>(sum + bytes[at + 2 + i]);
  bytes[at + 1] = static_cast<uint8_t>(goodChecksum ? sum : sum + 1);
  return at + 2 + headerSize + packed;
}

void PutDate(Bytes& bytes, const std::string& date) { Put(bytes, bytes.size() - 0x10000 + 0xFFF5, date); }

// A 128 KB Award-like bank: the copyright and ID strings, two modules back
// to back, an option ROM, the date in the last 64 KB.
Bytes AwardBank() {
  Bytes bytes = Random(0x20000, 7);
  size_t next = PutLzh(bytes, 0x100, "original.tmp", 0x3000, 0x8000);
  next = PutLzh(bytes, next, "awardext.rom", 0x1200, 0x2400);
  PutLzh(bytes, 0xA000, "bad.rom", 0x100, 0x200, false);
  PutZ(bytes, 0x10010, "Award Modular BIOS v6.00PG, An Energy Star Ally");
  PutZ(bytes, 0x10100, "Award Software International, Inc.");
  PutBetweenNuls(bytes, 0x10200, "10/25/2000-i440BX-W977-2A69KA1DC-00");
  PutOptionRom(bytes, 0x18000, 16, 0x10EC, 0x8139);
  PutDate(bytes, "10/25/00");
  return bytes;
}

// A UEFI firmware volume header at `at`: length, "_FVH", header length,
// the checksum that makes its 16-bit words sum to 0, revision 2.
void PutVolume(Bytes& bytes, size_t at, uint32_t length) {
  std::memset(bytes.data() + at, 0, 72);
  Put32(bytes, at + 32, length);
  Put(bytes, at + 40, "_FVH");
  Put32(bytes, at + 44, 0x0004FEFF);
  Put16(bytes, at + 48, 72);
  bytes[at + 55] = 2;
  Put32(bytes, at + 56, 32), Put32(bytes, at + 60, 0x10000);  // one block map entry, then the 0 terminator
  uint16_t sum = 0;
  for (size_t i = 0; i < 72; i += 2) sum = static_cast<uint16_t>(sum + (bytes[at + i] | (bytes[at + i + 1] << 8)));
  Put16(bytes, at + 50, static_cast<uint16_t>(0x10000 - sum));
}

TEST(BiosContents, DigestsAndSums) {
  Bytes check(std::begin("123456789"), std::end("123456789") - 1);
  TBiosDictionary dictionary;
  dictionary.SetDescription(Md5Hex(check.data(), check.size()), "Check bank");
  TBiosContents c = RecogniseContents(check.data(), check.size(), dictionary);
  EXPECT_EQ(c.md5, "25f9e794323b453885f5181f1b624d0b");
  EXPECT_EQ(c.description, "Check bank");
  EXPECT_EQ(c.crc32, 0xCBF43926u) << "the CRC-32 every zip tool gives for 123456789";
  EXPECT_EQ(c.sum16, 0x1DD);  // '1' + ... + '9' = 49 * 9 + 36
  EXPECT_FALSE(c.sum8Zero);

  // A sum past 16 bits wraps; one that is 0 in 8 bits says so.
  Bytes big(0x400, 0xFF);
  big[0] = 0x00;  // 0x3FF * 0xFF = 0x3FB01 -> 0xFB01
  c = Recognise(big);
  EXPECT_EQ(c.sum16, 0xFB01);
  EXPECT_FALSE(c.erased);
  Bytes zero{0x80, 0x80};
  EXPECT_TRUE(Recognise(zero).sum8Zero);
  EXPECT_EQ(Recognise(zero).description, kUnknownDescription);
}

TEST(BiosContents, AwardImage) {
  TBiosContents c = Recognise(AwardBank());
  EXPECT_EQ(c.vendor, "Award");
  EXPECT_EQ(c.version, "10/25/2000-i440BX-W977-2A69KA1DC-00") << "the BIOS ID string, not the copyright";
  EXPECT_EQ(c.date, "10/25/2000");
  ASSERT_EQ(c.modules.size(), 2u) << "the module with a wrong header checksum is no module";
  EXPECT_EQ(c.modules[0].offset, 0x100u);
  EXPECT_EQ(c.modules[0].method, "-lh5-");
  EXPECT_EQ(c.modules[0].name, "original.tmp");
  EXPECT_EQ(c.modules[0].compressedSize, 0x3000u);
  EXPECT_EQ(c.modules[0].originalSize, 0x8000u);
  EXPECT_EQ(c.modules[1].offset, 0x100u + 2 + 37 + 0x3000);
  EXPECT_EQ(c.modules[1].name, "awardext.rom");
  ASSERT_EQ(c.optionRoms.size(), 1u);
  EXPECT_EQ(c.optionRoms[0].offset, 0x18000u);
  EXPECT_EQ(c.optionRoms[0].size, 16u * 512);
  EXPECT_TRUE(c.optionRoms[0].checksumValid);
  EXPECT_TRUE(c.optionRoms[0].hasPci);
  EXPECT_EQ(c.optionRoms[0].vendorId, 0x10EC);
  EXPECT_EQ(c.optionRoms[0].deviceId, 0x8139);
  EXPECT_EQ(ContentsSummary(c), "Award 10/25/2000-i440BX-W977-2A69KA1DC-00, 10/25/2000");
  const std::string report = ContentsReport(c);
  EXPECT_NE(report.find("Vendor:      Award\n"), std::string::npos) << report;
  EXPECT_NE(report.find("at 0x18000, 8192 bytes, checksum valid, PCI 10EC:8139"), std::string::npos) << report;
  EXPECT_NE(report.find("-lh5- awardext.rom, 4608 bytes packed, 9216 unpacked"), std::string::npos) << report;
}

TEST(BiosContents, ModuleThatRunsPastTheBankIsNoModule) {
  Bytes bytes = Random(0x10000, 3);
  PutZ(bytes, 0x20, "Award Software");
  PutLzh(bytes, 0x8000, "long.rom", 0x9000, 0x10000);
  EXPECT_TRUE(Recognise(bytes).modules.empty());
}

// One marker per family, in random surroundings: the family and the
// version string the marker stands in.
TEST(BiosContents, VendorMarkers) {
  struct Case {
    std::string text, vendor, version;
  } cases[] = {
      {"AMIBIOS (C)2001 American Megatrends Inc.,", "AMI", "AMIBIOS (C)2001 American Megatrends Inc.,"},
      {"American Megatrends", "AMI", "American Megatrends"},
      {"PhoenixBIOS 4.0 Release 6.0     ", "Phoenix", "PhoenixBIOS 4.0 Release 6.0"},
      {"Phoenix Technologies LTD", "Phoenix", "Phoenix Technologies LTD"},
      {"AWARD SW", "Award", "AWARD SW"},
      {"SeaBIOS (version 1.16.2-1)", "SeaBIOS", "1.16.2-1"},
      {"coreboot-4.19 Fri Jan 1", "coreboot", "coreboot-4.19 Fri Jan 1"},
  };
  for (const Case& k : cases) {
    Bytes bytes = Random(0x40000, 11);
    PutBetweenNuls(bytes, 0x2000, k.text.c_str());
    TBiosContents c = Recognise(bytes);
    EXPECT_EQ(c.vendor, k.vendor) << k.text;
    EXPECT_EQ(c.version, k.version) << k.text;
  }
}

TEST(BiosContents, SeaBiosVersionKeptApartFromItsFormat) {
  Bytes bytes = Random(0x20000, 5);
  PutBetweenNuls(bytes, 0x1000, "0.1         ");
  PutBetweenNuls(bytes, 0x1100, "SeaBIOS (version %s)");
  PutBetweenNuls(bytes, 0x1200, "1.16.2-debian-1.16.2-1");
  PutDate(bytes, "04/01/14");
  TBiosContents c = Recognise(bytes);
  EXPECT_EQ(c.vendor, "SeaBIOS");
  EXPECT_EQ(c.version, "1.16.2-debian-1.16.2-1");
  EXPECT_EQ(ContentsSummary(c), "SeaBIOS 1.16.2-debian-1.16.2-1, 04/01/2014");
}

TEST(BiosContents, UefiVolumeAndCorebootStructures) {
  Bytes uefi = Random(0x40000, 21);
  PutVolume(uefi, 0x10000, 0x30000);
  Put(uefi, 0x30000, std::string("SeaBIOS (version 1.0.0)"));  // a payload's name does not win
  EXPECT_EQ(Recognise(uefi).vendor, "UEFI");

  // "_FVH" in its place but a header that does not sum to 0 is no volume.
  Bytes broken = uefi;
  broken[0x10000 + 60] ^= 1;
  EXPECT_EQ(Recognise(broken).vendor, "SeaBIOS");

  Bytes cbfs = Random(0x40000, 22);
  Put(cbfs, 0x1000, "LARCHIVE");
  cbfs[0x1008] = 0, cbfs[0x1009] = 0, cbfs[0x100A] = 0x10, cbfs[0x100B] = 0;  // length 0x1000, big-endian
  cbfs[0x1014] = 0, cbfs[0x1015] = 0, cbfs[0x1016] = 0, cbfs[0x1017] = 0x38;  // data offset 0x38
  Put(cbfs, 0x3000, std::string("SeaBIOS (version 1.0.0)"));
  EXPECT_EQ(Recognise(cbfs).vendor, "coreboot");

  Bytes master = Random(0x40000, 23);
  Put(master, 0x800, "ORBC");
  Put(master, 0x804, "1112");
  master[0x810] = 0, master[0x811] = 0, master[0x812] = 0, master[0x813] = 0x40;  // alignment 64
  EXPECT_EQ(Recognise(master).vendor, "coreboot");
  Bytes badMaster = master;
  badMaster[0x813] = 0x41;  // no power of two
  EXPECT_EQ(Recognise(badMaster).vendor, kUnknownVendor);
}

TEST(BiosContents, DatePlausibility) {
  struct Case {
    std::string text, date;
  } cases[] = {{"04/01/14", "04/01/2014"}, {"12/31/99", "12/31/1999"}, {"01/01/80", "01/01/1980"},
               {"06/23/79", "06/23/2079"}, {"13/01/99", ""},           {"00/10/10", ""},
               {"10/32/10", ""},           {"10/00/10", ""},           {"1O/10/10", ""},
               {"10-10-10", ""}};
  for (const Case& k : cases) {
    Bytes bytes(0x20000, 0);
    PutDate(bytes, k.text);
    EXPECT_EQ(Recognise(bytes).date, k.date) << k.text;
  }
  // The date belongs to the last 64 KB: bytes shorter than that have none.
  Bytes small(0x8000, 0);
  Put(small, small.size() - 11, "04/01/14");
  EXPECT_EQ(Recognise(small).date, "");
}

TEST(BiosContents, OptionRomChecks) {
  Bytes bytes = Random(0x40000, 31);
  // Clear the random 0x55AA boundaries the seed may hold.
  for (size_t at = 0; at < bytes.size(); at += 0x800) bytes[at] = 0;
  PutOptionRom(bytes, 0x0, 32, 0x8086, 0x100E);
  PutOptionRom(bytes, 0x4000, 4, 0x1AF4, 0x1000);  // chained right after the first
  // A signature whose bytes do not sum to 0, one with no size, one whose
  // size runs past the end, and one off a 2 KB boundary.
  bytes[0x10000] = 0x55, bytes[0x10001] = 0xAA, bytes[0x10002] = 8;
  bytes[0x10000 + 8 * 512 - 1] ^= 0xFF;
  bytes[0x20000] = 0x55, bytes[0x20001] = 0xAA, bytes[0x20002] = 0;
  bytes[0x3F800] = 0x55, bytes[0x3F801] = 0xAA, bytes[0x3F802] = 8;
  bytes[0x30400] = 0x55, bytes[0x30401] = 0xAA, bytes[0x30402] = 1;
  TBiosContents c = Recognise(bytes);
  ASSERT_EQ(c.optionRoms.size(), 5u);
  EXPECT_EQ(c.optionRoms[0].offset, 0u);
  EXPECT_TRUE(c.optionRoms[0].checksumValid);
  EXPECT_EQ(c.optionRoms[0].vendorId, 0x8086);
  EXPECT_EQ(c.optionRoms[1].offset, 0x4000u);
  EXPECT_TRUE(c.optionRoms[1].checksumValid);
  EXPECT_EQ(c.optionRoms[1].deviceId, 0x1000);
  for (size_t i = 2; i < 5; ++i) {
    EXPECT_FALSE(c.optionRoms[i].checksumValid) << c.optionRoms[i].offset;
    EXPECT_FALSE(c.optionRoms[i].hasPci) << c.optionRoms[i].offset;
  }
  EXPECT_EQ(c.optionRoms[2].offset, 0x10000u);
  EXPECT_EQ(c.optionRoms[3].offset, 0x20000u);
  EXPECT_EQ(c.optionRoms[4].offset, 0x3F800u);
  EXPECT_NE(ContentsReport(c).find("at 0x10000, 4096 bytes, checksum invalid\n"), std::string::npos);
}

// Random banks name no vendor, no module, no version, and every option ROM
// they seem to hold is reported invalid unless its sum does come out 0.
TEST(BiosContents, RandomBanksClaimNothing) {
  for (uint32_t seed : {1u, 2u, 3u, 42u, 1234u, 99991u}) {
    Bytes bytes = Random(0x40000, seed);
    // A stray signature in random bytes, as real random data can hold.
    bytes[0x8000] = 0x55, bytes[0x8001] = 0xAA;
    TBiosContents c = Recognise(bytes);
    EXPECT_EQ(c.vendor, kUnknownVendor) << seed;
    EXPECT_EQ(c.version, "") << seed;
    EXPECT_TRUE(c.modules.empty()) << seed;
    EXPECT_FALSE(c.erased);
    ASSERT_FALSE(c.optionRoms.empty());
    for (const TOptionRom& r : c.optionRoms) {
      uint8_t sum = 0;
      for (size_t i = 0; i < r.size && r.offset + i < bytes.size(); ++i) sum = static_cast<uint8_t>(sum + bytes[r.offset + i]);
      EXPECT_EQ(r.checksumValid, r.size > 0 && r.offset + r.size <= bytes.size() && sum == 0) << seed;
    }
    EXPECT_EQ(ContentsSummary(c).find_first_not_of("0123456789/"), std::string::npos)
        << "at most a date: " << ContentsSummary(c);
  }
}

TEST(BiosContents, ErasedAndEmpty) {
  TBiosContents c = Recognise(Bytes(0x40000, 0xFF));
  EXPECT_TRUE(c.erased);
  EXPECT_EQ(c.vendor, kUnknownVendor);
  EXPECT_TRUE(c.optionRoms.empty());
  EXPECT_EQ(ContentsSummary(c), "");
  EXPECT_NE(ContentsReport(c).find("erased"), std::string::npos);
  TBiosContents none = Recognise(Bytes());
  EXPECT_EQ(none.size, 0u);
  EXPECT_FALSE(none.erased);
  EXPECT_EQ(none.md5, "d41d8cd98f00b204e9800998ecf8427e");
}

// The firmware of Debian's packages, where they are installed.
Bytes FileBytes(const std::string& path) { return aldrabm::test::ReadBytes(path); }

TEST(BiosContentsInstalled, SeaBios) {
  const std::string files[] = {"/usr/share/seabios/bios.bin", "/usr/share/seabios/bios-256k.bin"};
  for (const std::string& path : files) {
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is missing: install the seabios package";
    TBiosContents c = Recognise(FileBytes(path));
    EXPECT_EQ(c.vendor, "SeaBIOS") << path;
    EXPECT_FALSE(c.version.empty()) << path;
    EXPECT_EQ(c.version.find('%'), std::string::npos) << c.version;
    EXPECT_EQ(c.date.size(), 10u) << path;
  }
}

TEST(BiosContentsInstalled, OvmfVolumes) {
  const std::string folder = "/usr/share/OVMF";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << folder << " is missing: install the ovmf package";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("OVMF_CODE", 0) != 0 || entry.path().extension() != ".fd") continue;
    ++seen;
    EXPECT_EQ(Recognise(FileBytes(entry.path().string())).vendor, "UEFI") << name;
  }
  if (seen == 0) GTEST_SKIP() << "no OVMF_CODE*.fd in " << folder;
}

TEST(BiosContentsInstalled, IpxeOptionRoms) {
  const std::string folder = "/usr/lib/ipxe/qemu";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << folder << " is missing: install the ipxe-qemu package";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".rom") continue;
    ++seen;
    const std::string name = entry.path().filename().string();
    TBiosContents c = Recognise(FileBytes(entry.path().string()));
    ASSERT_FALSE(c.optionRoms.empty()) << name;
    const TOptionRom& first = c.optionRoms[0];
    EXPECT_EQ(first.offset, 0u) << name;
    EXPECT_TRUE(first.checksumValid) << name;
    EXPECT_TRUE(first.hasPci) << name;
    // The e1000 ROMs name the card QEMU emulates; others (ne2k_pci) leave
    // their PCI ids 0 and serve any card of the driver.
    if (name.find("-e1000.rom") != std::string::npos) {
      EXPECT_EQ(first.vendorId, 0x8086) << name;
      EXPECT_EQ(first.deviceId, 0x100E) << name;
    }
  }
  if (seen == 0) GTEST_SKIP() << "no .rom file in " << folder;
}

}  // namespace
