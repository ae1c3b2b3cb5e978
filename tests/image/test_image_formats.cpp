// SPDX-License-Identifier: GPL-3.0-or-later
// Intel HEX and S-record images: our decoder and encoder against srec_cat,
// which both directions are compared with, and the files that must be refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/uAbort.h"
#include "image/uImageFormats.h"
#include "tests/support/temp_dir.h"

namespace aldrabm::test {
namespace {

// Flash size in bytes given to the decoder. 0x1FFFFF is the last address an image may use and
// 0x200000 the first one refused.
constexpr uint64_t kFlash = 0x200000;

// Bytes that show a shifted or dropped record: no two 16-byte rows alike.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed = 1) {
  std::vector<uint8_t> bytes(size);
  // The same seed gives the same bytes on each run, so a failure can be repeated. The unsigned
  // arithmetic wraps at 32 bits by definition.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    // The byte comes from bits 16 to 23, because the low bits of such a generator repeat after
    // very few steps.
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// Runs srec_cat with args; fails the test when it is missing or fails.
void SrecCat(const std::string& args) {
  // The tool is looked up first so that a missing package gets its own message. Both assertions
  // leave only this helper; the caller goes on and fails at its own comparison.
  ASSERT_EQ(std::system("command -v srec_cat >/dev/null 2>&1"), 0)
      << "srec_cat (package srecord, see scripts/deps.sh) is the oracle of these tests";
  const std::string command = "srec_cat " + args + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string ErrorOf(const std::string& text, TImageFormat format = TImageFormat::Auto) {
  try {
    DecodeImage(Text(text), "t.hex", format, kFlash);
  } catch (const EAldraError& e) {
    return e.what();
  }
  // Returned when decoding raises nothing, so a file wrongly accepted shows up as a readable
  // mismatch.
  return "(accepted)";
}

TEST(ImageFormats, OurFilesReadBackThroughSrecCat) {
  TempDir dir;
  struct Case {
    size_t size;
    TImageFormat format;
    const char* file;
    const char* srecCatFormat;
  };
  // 64 KB is the largest S1 image, 2 MB needs 04 records and S2 addresses;
  // the trailing 0xFF of the 256 KB image must survive the trip.
  const Case cases[] = {
      {0x8000, TImageFormat::IntelHex, "a.hex", "-intel"},     {0x40000, TImageFormat::IntelHex, "b.ihx", "-intel"},
      {0x200000, TImageFormat::IntelHex, "c.hex", "-intel"},   {0x10000, TImageFormat::SRecord, "d.s19", "-motorola"},
      {0x40000, TImageFormat::SRecord, "e.s28", "-motorola"}, {0x200000, TImageFormat::SRecord, "f.srec", "-motorola"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = Pattern(c.size, static_cast<uint32_t>(c.size));
    // Erased flash reads as 0xFF, the value that also fills gaps. An encoder or decoder that drops
    // such bytes at the end would give a shorter image.
    if (c.size == 0x40000) std::fill(image.end() - 100, image.end(), 0xFF);
    EXPECT_EQ(ImageFormatForName(c.file), c.format) << c.file;
    WriteAll(dir.File(c.file), EncodeImage(image, ImageFormatForName(c.file)));
    SrecCat(dir.File(c.file) + " " + c.srecCatFormat + " -o " + dir.File("out.bin") + " -binary");
    EXPECT_EQ(ReadBytes(dir.File("out.bin")), image) << c.file;
    // Our own decoder, by content alone.
    EXPECT_EQ(ReadImageFile(dir.File(c.file)), image) << c.file;
  }
}

TEST(ImageFormats, SRecordsUseTheShortestAddressThatCoversTheImage) {
  struct Case {
    size_t size;
    char data, end;
  };
  // S1 records have 16-bit addresses, enough for 0x10000 bytes, whose last one is at 0xFFFF.
  // Sixteen bytes more need the 24-bit addresses of S2, which still cover 2 MB. The end record
  // must match: S9 goes with S1, S8 with S2.
  for (const Case& c : {Case{0x10000, '1', '9'}, Case{0x10010, '2', '8'}, Case{0x200000, '2', '8'}}) {
    const std::vector<uint8_t> file = EncodeImage(Pattern(c.size), TImageFormat::SRecord);
    const std::string text(file.begin(), file.end());
    // The newline ties the match to the start of a record. It also means that the very first line
    // of the file is not looked at.
    EXPECT_NE(text.find(std::string("\nS") + c.data), std::string::npos) << c.size;
    EXPECT_NE(text.find(std::string("\nS") + c.end), std::string::npos) << c.size;
    for (char other : {'1', '2', '3'})
      if (other != c.data) {
        EXPECT_EQ(text.find(std::string("\nS") + other), std::string::npos) << c.size << other;
      }
  }
}

TEST(ImageFormats, SrecCatFilesDecodeToItsBinary) {
  TempDir dir;
  const std::vector<uint8_t> image = Pattern(0x40000, 7);
  WriteAll(dir.File("in.bin"), image);
  struct Case {
    const char* file;
    const char* output;  // srec_cat's output options
  };
  const Case cases[] = {
      {"i.hex", "-intel"},
      {"i32.hex", "-intel -address-length=4"},
      {"m.s19", "-motorola -address-length=2"},
      {"m.s28", "-motorola -address-length=3"},
      {"m.s37", "-motorola -address-length=4"},
      {"m.mot", "-motorola -line-length=80"},
  };
  for (const Case& c : cases) {
    SrecCat(dir.File("in.bin") + " -binary -o " + dir.File(c.file) + " " + c.output);
    EXPECT_EQ(ReadImageFile(dir.File(c.file)), image) << c.file;
  }
  // Two pieces with a gap between them and nothing up to the first: 0xFF.
  SrecCat(dir.File("in.bin") + " -binary -crop 0x100 0x200 " + dir.File("in.bin") +
          " -binary -crop 0x1000 0x1010 -o " + dir.File("gap.hex") + " -intel");
  // Cropping leaves out the upper address, so the pieces cover 0x100 to 0x1FF and 0x1000 to
  // 0x100F. The image still starts at address 0 and ends with the last piece, 0x1010 bytes in all.
  std::vector<uint8_t> expected(0x1010, 0xFF);
  std::copy(image.begin() + 0x100, image.begin() + 0x200, expected.begin() + 0x100);
  std::copy(image.begin() + 0x1000, image.begin() + 0x1010, expected.begin() + 0x1000);
  EXPECT_EQ(ReadImageFile(dir.File("gap.hex")), expected);
}

TEST(ImageFormats, ContentDecidesUnlessTheFormatIsForced) {
  // Both texts carry the bytes 1 to 4 at address 0. The HEX checksum makes the sum of the record 0
  // modulo 256: the bytes add up to 0x0E, giving 0xF2. The S-record checksum is the inverted sum:
  // 0x11 gives 0xEE.
  const std::string hex = ":0400000001020304F2\n:00000001FF\n";
  const std::string srec = "S107000001020304EE\nS9030000FC\n";
  const std::vector<uint8_t> bytes = {1, 2, 3, 4};
  EXPECT_EQ(DecodeImage(Text(hex), "t", TImageFormat::Auto, kFlash), bytes);
  // The blank line in front, with its CR, must not hide the format.
  EXPECT_EQ(DecodeImage(Text("\r\n" + srec), "t", TImageFormat::Auto, kFlash), bytes);
  // Forced raw: the text itself is the image.
  EXPECT_EQ(DecodeImage(Text(hex), "t", TImageFormat::Binary, kFlash), Text(hex));
  // A raw image that merely starts with ':' stays raw.
  std::vector<uint8_t> raw = Text(hex);
  // A single zero byte is enough to make the content binary, although each line before it is a
  // valid record.
  raw.push_back(0);
  EXPECT_EQ(ImageFormatOfContent(raw), TImageFormat::Binary);
  // Records further down do not count when the first line is something else. An S without a digit
  // after it, as in the next check, is not a record either.
  EXPECT_EQ(ImageFormatOfContent(Text("Some notes\n" + hex)), TImageFormat::Binary);
  EXPECT_EQ(ImageFormatOfContent(Text("Sx\n" + hex)), TImageFormat::Binary);
  EXPECT_EQ(ImageFormatOfContent({}), TImageFormat::Binary);
  // Forced the other way, the file is refused naming its first line.
  EXPECT_EQ(ErrorOf(hex, TImageFormat::SRecord), "t.hex line 1: not an S-record (it does not start with S and a digit)");

  EXPECT_EQ(ImageFormatForName("X.HEX"), TImageFormat::IntelHex);
  EXPECT_EQ(ImageFormatForName("x.s37"), TImageFormat::SRecord);
  EXPECT_EQ(ImageFormatForName("x.mot"), TImageFormat::SRecord);
  EXPECT_EQ(ImageFormatForName("x.bin"), TImageFormat::Binary);
  // Only the last extension counts, and upper or lower case makes no difference. A format that is
  // passed in wins over the name, as the next check shows.
  EXPECT_EQ(ImageFormatForName("x.hex.bak"), TImageFormat::Binary);
  EXPECT_EQ(ImageFormatForName("x.bin", TImageFormat::IntelHex), TImageFormat::IntelHex);
  EXPECT_EQ(ImageFormatByName("srec"), TImageFormat::SRecord);
  EXPECT_THROW(ImageFormatByName("elf"), EAldraError);
}

TEST(ImageFormats, StartAddressesAndSegmentsAreRead) {
  // 02 moves by segments of 16 bytes, 04 by 64 KB; 03 and 05 are no data.
  const std::string hex =
      ":0400000300001000E9\n"
      ":020000020001FB\n"
      ":0100000011EE\n"
      ":020000040001F9\n"
      ":0100020022DB\n"
      ":0400000500001000E7\n"
      ":00000001FF\n";
  // The 02 record sets the base to 1 * 16, putting 0x11 at 0x10. The 04 record then sets it to
  // 0x10000 and replaces the segment instead of adding to it, so offset 2 lands at 0x10002 and the
  // image has 0x10003 bytes.
  const std::vector<uint8_t> image = DecodeImage(Text(hex), "t", TImageFormat::Auto, kFlash);
  ASSERT_EQ(image.size(), 0x10003u);
  EXPECT_EQ(image[0x10], 0x11);
  EXPECT_EQ(image[0x10002], 0x22);
  EXPECT_EQ(image[0], 0xFF);
  EXPECT_EQ(image[0x10001], 0xFF);
  // S0 header, S5 count, S7 end with a 32-bit start address.
  const std::string srec = "S00600004844521B\nS30900000010AABBCCDDD8\nS5030001FB\nS70500000000FA\n";
  const std::vector<uint8_t> s = DecodeImage(Text(srec), "t", TImageFormat::Auto, kFlash);
  // The S3 count of 9 covers four address bytes, four data bytes and the checksum. The data
  // therefore fills 0x10 to 0x13, and the image ends there.
  ASSERT_EQ(s.size(), 0x14u);
  EXPECT_EQ(s[0x10], 0xAA);
  EXPECT_EQ(s[0x13], 0xDD);
}

TEST(ImageFormats, CorruptFilesAreRefusedNamingTheLine) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  // The first line in most cases, so the fault lies further down and the line number in the
  // message is really tested.
  const std::string ok = ":0400000001020304F2\n";
  const Case cases[] = {
      {"checksum", ok + ok + ":0400040001020304F3\n:00000001FF\n", "t.hex line 3: checksum 0xF3, expected 0xEE"},
      {"type", ok + ":00000006FA\n:00000001FF\n", "t.hex line 2: record type 06 is not supported"},
      {"short", ok + ":0400000001020304\n:00000001FF\n", "t.hex line 2: malformed record: its length byte says 4"},
      {"digit", ":04000000010G0304F2\n:00000001FF\n", "t.hex line 1: malformed record: 'G' is not a hexadecimal digit"},
      {"odd", ":04000000010203040F2\n:00000001FF\n", "t.hex line 1: malformed record: an odd number"},
      {"not a record", ok + "\n\n0400000001020304F2\n:00000001FF\n", "t.hex line 4: not an Intel HEX record"},
      {"srec in hex", ok + "S9030000FC\n", "t.hex line 2: not an Intel HEX record"},
      {"beyond", ":020000040020DA\n:0100000011EE\n:00000001FF\n", "t.hex line 2: address 0x200000 is beyond the flash"},
      {"twice", ok + ":0100000055AA\n:00000001FF\n", "t.hex line 2: the byte at 0x000000 is given twice"},
      {"no end", ok + ok, "t.hex line 3: the file ends without an end-of-file record"},
      {"after end", ok + ":00000001FF\n" + ok, "t.hex line 3: a record after the end-of-file record"},
      {"segment", ":0100000200FD\n:00000001FF\n", "t.hex line 1: malformed record: a type 02 record holds 2"},
      {"srec checksum", "S107000001020304EF\nS9030000FC\n", "t.hex line 1: checksum 0xEF, expected 0xEE"},
      {"srec type", "S107000001020304EE\nS4030000FC\n", "t.hex line 2: record type S4 is not supported"},
      {"srec count", "S107000001020304EE\nS5030002FA\n", "t.hex line 2: record count 2, but 1 data records"},
      {"srec short", "S10700000102EE\n", "t.hex line 1: malformed record: its count byte says 7 bytes, the line holds 5"},
      {"srec beyond", "S2061FFFFF1122A9\n", "t.hex line 1: address 0x200000 is beyond the flash"},
      {"srec tiny", "S10200FD\n", "t.hex line 1: malformed record: an S1 record holds at least 3 bytes"},
  };
  for (const Case& c : cases) {
    const std::string error = ErrorOf(c.text);
    // rfind with position 0 can match only at the very start, so the table needs just the
    // beginning of each message.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.name << ": " << error;
  }
}

TEST(ImageFormats, ATextFileTooLargeForAnyImageIsRefusedUnread) {
  TempDir dir;
  const std::string big = dir.File("big.hex");
  WriteAll(big, std::string(4 * kFlash + 1, ':'));
  try {
    ReadImageFile(big);
    FAIL() << "accepted";
  } catch (const EAldraError& e) {
    EXPECT_STREQ(e.what(), "Flash image file is an invalid size");
  }
}

}  // namespace
}  // namespace aldrabm::test
