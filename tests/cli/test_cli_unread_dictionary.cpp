// SPDX-License-Identifier: GPL-3.0-or-later
// aldrabm-cli with a bios.ini of which one line is no text (a name typed in
// another encoding): the line is left out with a warning that names it, and
// the names on the other lines serve as ever, in the listing, in info and in
// the backups that writes keep.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_test_util.h"
#include "tests/support/text.h"

using namespace clitest;

namespace {

using aldrabm::test::Contains;
namespace fs = std::filesystem;

// A dictionary naming `first` and `third`, with a line holding a NUL between them.
std::string DictionaryWithANulLine(const std::string& first, const std::string& third) {
  return "Rom = \"Bank one\",0x" + first + "\r\n" + std::string("Rom = \"Caf\0 BIOS\",0x", 20) +
         "fedcba9876543210fedcba9876543210\r\n" + "Rom = \"Bank three\",0x" + third + "\r\n";
}

std::string Warning(const std::string& file) {
  return "Warning: The dictionary \"" + file + "\" cannot be read whole: line 2 holding a NUL";
}

}  // namespace

TEST(CliDict, LineThatIsNoTextIsLeftOutWithAWarningAndTheOtherNamesServe) {
  TempHome home;
  const std::string d1 = "0123456789abcdef0123456789abcdef", d3 = "00112233445566778899aabbccddeeff";
  const std::string dictionary = DictionaryWithANulLine(d1, d3);
  WriteText(home.File("bios.ini"), dictionary);

  RunResult list = RunCli({"dict", "list"}, home.path);
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, d1 + "  Bank one\n" + d3 + "  Bank three\n");
  EXPECT_TRUE(Contains(list.err, Warning(home.File("bios.ini")))) << list.err;
  EXPECT_TRUE(Contains(list.err, "Line 2: Rom = \"Caf\\x00 BIOS\",0xfedcba9876543210fedcba9876543210")) << list.err;
  EXPECT_TRUE(Contains(list.err, "The names on its other lines are used.")) << list.err;
  // JSON on stdout stays JSON; the warning goes to stderr only.
  RunResult json = RunCli({"dict", "list", "--json"}, home.path);
  EXPECT_EQ(json.code, 0);
  EXPECT_EQ(json.out.rfind("[\n {\"md5\": \"" + d1 + "\"", 0), 0u) << json.out;
  EXPECT_FALSE(Contains(json.out, "Warning")) << json.out;

  // An edit would lose the line: refused, as before, and the file kept.
  RunResult set = RunCli({"dict", "set", d1, "Other"}, home.path);
  EXPECT_NE(set.code, 0);
  EXPECT_TRUE(Contains(set.err, "line 2")) << set.err;
  EXPECT_EQ(ReadText(home.File("bios.ini")), dictionary);

  // info names the banks from the lines that were read.
  const std::vector<uint8_t> image = BiosImage(kMB, kBank, 3);
  WriteBytes(home.File("b1.bin"), Slice(image, 0, kBank));
  WriteBytes(home.File("b3.bin"), Slice(image, 2 * kBank, kBank));
  WriteText(home.File("bios.ini"), DictionaryWithANulLine(Md5Sum(home.File("b1.bin")), Md5Sum(home.File("b3.bin"))));
  WriteBytes(home.File("image.bin"), image);
  RunResult info = RunCli({"info", home.File("image.bin")}, home.path);
  EXPECT_EQ(info.code, 0) << info.err;
  EXPECT_TRUE(Contains(info.out, "Bank one")) << info.out;
  EXPECT_TRUE(Contains(info.out, "Bank three")) << info.out;
  EXPECT_TRUE(Contains(info.err, Warning(home.File("bios.ini")))) << info.err;
}

// The fault as it was met: one stray byte in bios.ini, and the backups of
// every later write went without any bank's name.
TEST(CliWrite, BackupNamesTheBanksWhoseLinesTheDictionaryCouldRead) {
  TempHome home;
  const std::vector<uint8_t> before = BiosImage(kMB, kBank, 21);
  WriteBytes(home.File("state.bin"), before);
  WriteBytes(home.File("b1.bin"), Slice(before, 0, kBank));
  WriteBytes(home.File("b3.bin"), Slice(before, 2 * kBank, kBank));
  WriteText(home.File("bios.ini"), DictionaryWithANulLine(Md5Sum(home.File("b1.bin")), Md5Sum(home.File("b3.bin"))));
  WriteBytes(home.File("new.bin"), BiosImage(kMB, kBank, 22));
  // Erases of 2 ms: the backup is under test, not the chip's times.
  RunResult w = RunCli({"--port-backend", "sim:aldra-pro,sector-erase=2000:" + home.File("state.bin"), "-q", "write",
                        home.File("new.bin")},
                       home.path);
  ASSERT_EQ(w.code, 0) << w.err;
  std::string index;
  for (const auto& e : fs::recursive_directory_iterator(home.path))
    if (e.path().filename() == "index.txt") index += ReadText(e.path().string());
  EXPECT_TRUE(Contains(index, "Bank one")) << index;
  EXPECT_TRUE(Contains(index, "Bank three")) << index;
  EXPECT_FALSE(Contains(index, "Caf")) << index;
}
