// SPDX-License-Identifier: GPL-3.0-or-later
// Image files as users bring them to aldrabm-cli: small images that fill a
// bank, Intel HEX and S-record in (write, verify, diff, info) and out (read).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bios_id/uMD5.h"
#include "image/uImageFormats.h"
#include "tests/cli/cli_test_util.h"
#include "tests/support/board_file.h"

using namespace clitest;
using aldrabm::test::BoardFlash;

namespace {

// The state path is part of the backend argument, so commands run with the same board and path
// work on the same virtual board: what one run writes, the next can verify.
std::string Sim(const std::string& board, const std::string& state) { return "sim:" + board + ":" + state; }

// Deterministic bytes, so a failing run can be repeated. The term i * 13 alone would recur every
// 256 bytes; i / 251 shifts it, so the halves of a 128 KB image differ too: byte 0 is seed, byte
// 0x10000 is seed + 5. A fill that repeated only half the image would therefore show.
std::vector<uint8_t> Small(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed + i / 251);
  return bytes;
}

// Appends whole copies and never cuts one, so size has to be a multiple of the image's size or the
// result comes out longer. The image must not be empty, or the loop would not end. 128 KB to 256
// KB takes two rounds.
std::vector<uint8_t> Repeated(const std::vector<uint8_t>& image, size_t size) {
  std::vector<uint8_t> out;
  while (out.size() < size) out.insert(out.end(), image.begin(), image.end());
  return out;
}

// The image may be at most kBank bytes, since the unsigned subtraction would wrap for a larger
// one. A 64 KB image gets 192 KB of 0xFF below it and starts at 0x30000.
std::vector<uint8_t> AtTop(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> out(kBank - image.size(), 0xFF);
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

// The path alone decides the encoding, so a case picks its input format by the name it gives the
// file.
void WriteAs(const std::string& path, const std::vector<uint8_t>& image) {
  WriteBytes(path, aldrabm::EncodeImage(image, aldrabm::ImageFormatForName(path)));
}

// Each case writes a small image, compares the flash with a bank built here by Repeated or AtTop,
// then lets verify and diff judge the same board with the right fill and with the wrong one.
TEST(CliImageFiles, SmallImagesFillTheBankTheyAreWrittenTo) {
  TempHome home;
  struct Case {
    const char* name;
    const char* board;
    size_t size;
    const char* file;
    // Passed on to the command as it stands, and also read below to choose the expected layout;
    // empty means the default, which is to repeat.
    std::vector<std::string> fill;
    // Counted from 1 in units of kBank, on the Lite as well.
    int bank;
    const char* note;
  };
  const Case cases[] = {
      {"128 KB repeated", "aldra-pro", 0x20000, "a.hex", {}, 2, "128 KB image repeated 2 times to fill the 256 KB bank"},
      {"64 KB at the top", "aldra-pro", 0x10000, "b.s19", {"--fill", "top"}, 3,
       "64 KB image placed at the top of the 256 KB bank, 0xFF below"},
      {"32 KB raw", "orvik-pro", 0x8000, "c.bin", {"--fill", "repeat"}, 8,
       "32 KB image repeated 8 times to fill the 256 KB bank"},
      // The filled bank is a 256 KB image: doubled on a board of 512 KB banks.
      {"128 KB on the Lite", "aldra-lite", 0x20000, "d.srec", {}, 3, "doubled for the board's 512 KB banks"},
  };
  for (const Case& c : cases) {
    // A state file for each case, so no case sees the flash another one wrote.
    const std::string state = home.File(std::string(c.name) + ".state");
    const std::vector<uint8_t> image = Small(c.size, static_cast<uint32_t>(c.size / 1024));
    WriteAs(home.File(c.file), image);
    // The order matters further down: args[2] is the command, and the first six entries end with
    // the bank number, before --no-backup and the fill options.
    std::vector<std::string> args = {"--port-backend", Sim(c.board, state), "write", home.File(c.file),
                                     "--bank", std::to_string(c.bank), "--no-backup"};
    args.insert(args.end(), c.fill.begin(), c.fill.end());
    const RunResult w = RunCli(args, home.path);
    ASSERT_EQ(w.code, 0) << c.name << w.err;
    EXPECT_NE(w.err.find(c.note), std::string::npos) << c.name << w.err;

    const std::vector<uint8_t> bank =
        c.fill.size() == 2 && c.fill[1] == "top" ? AtTop(image) : Repeated(image, kBank);
    // On the Lite the filled 256 KB bank is written twice, so bank 3 covers 512 KB from 0x80000,
    // which is four copies of the 128 KB image.
    const size_t span = std::string(c.board) == "aldra-lite" ? 2 * kBank : kBank;
    const std::vector<uint8_t> flash = BoardFlash(state);
    const std::vector<uint8_t> held = Slice(flash, (c.bank - 1) * kBank, span);
    EXPECT_TRUE(held == Repeated(bank, span)) << c.name;

    // verify and diff fill the same way and find the board holding it; the
    // other fill is another image.
    for (const char* command : {"verify", "diff"}) {
      args[2] = command;
      // The erase needs the option to be present, as erasing end() is undefined; the push_back at
      // the end of the loop puts it back for the next command.
      args.erase(std::find(args.begin(), args.end(), "--no-backup"));
      EXPECT_EQ(RunCli(args, home.path).code, 0) << c.name << command;
      // Keeps the backend, command, file and bank but drops the case's own fill, so that the
      // opposite one can be given instead.
      std::vector<std::string> other(args.begin(), args.begin() + 6);
      other.insert(other.end(), {"--fill", c.fill.size() == 2 && c.fill[1] == "top" ? "repeat" : "top"});
      // Exit code 3 is a comparison that ran and found differences, as opposed to the 1 that
      // refused input gives in the tests below.
      EXPECT_EQ(RunCli(other, home.path).code, 3) << c.name << command;
      args.push_back("--no-backup");
    }
  }
}

TEST(CliImageFiles, SizesThatFillNoBankAreRefusedNamingThoseThatDo) {
  TempHome home;
  WriteBytes(home.File("odd.bin"), std::vector<uint8_t>(100000, 0x11));
  WriteBytes(home.File("small.bin"), Small(0x20000, 1));
  // Only named here, not created. A run that reached the virtual board's flash would leave this
  // file behind, so its absence at the end shows that both refusals came first.
  const std::string state = home.File("board.state");
  const RunResult odd = RunCli({"--port-backend", Sim("aldra-pro", state), "write", home.File("odd.bin"), "--bank", "1"},
                               home.path);
  EXPECT_EQ(odd.code, 1);
  EXPECT_NE(odd.err.find("32, 64 or 128 KB (filled to a 256 KB bank) or a multiple of 256 KB"), std::string::npos)
      << odd.err;
  // Without --bank a file is the whole flash: a small one is no such file.
  const RunResult whole = RunCli({"--port-backend", Sim("aldra-pro", state), "write", home.File("small.bin")}, home.path);
  // 128 KB is a size that fills a bank, so it is the missing --bank that gets this file refused,
  // not its size as such.
  EXPECT_EQ(whole.code, 1);
  EXPECT_NE(whole.err.find("a whole flash image is exactly as large as the flash"), std::string::npos) << whole.err;
  // Neither touched the board.
  EXPECT_FALSE(fs::exists(state));
}

TEST(CliImageFiles, BadRecordsAreRefusedBeforeTheBoardIsTouched) {
  TempHome home;
  const std::string state = home.File("board.state");
  struct Case {
    const char* file;
    std::string text;
    std::vector<std::string> format;
    const char* message;
  };
  // In t.hex the second record's bytes sum to 0x12, whose two's complement is 0xEE, while it
  // carries 0xF3; the first record is valid, so the message must count lines. In t.s19 the S4
  // record's checksum is right (0x03 inverted is 0xFC), which leaves its type as the only reason
  // to refuse it.
  const Case cases[] = {
      {"t.hex", ":0400000001020304F2\n:0400040001020304F3\n:00000001FF\n", {}, "t.hex line 2: checksum 0xF3, expected 0xEE"},
      {"t.s19", "S107000001020304EE\nS4030000FC\n", {}, "t.s19 line 2: record type S4 is not supported"},
      // Forced: the S-record text is no Intel HEX.
      {"u.s19", "S107000001020304EE\n", {"--format", "ihex"}, "u.s19 line 1: not an Intel HEX record"},
  };
  for (const Case& c : cases) {
    WriteText(home.File(c.file), c.text);
    for (const char* command : {"write", "verify", "diff", "info"}) {
      std::vector<std::string> args = {"--port-backend", Sim("aldra-pro", state), command, home.File(c.file)};
      // info looks at the file as a whole and is run without a bank; the other three get one, so
      // that a small image would be allowed and only the records can be at fault.
      if (std::string(command) != "info") args.insert(args.end(), {"--bank", "1"});
      args.insert(args.end(), c.format.begin(), c.format.end());
      const RunResult r = RunCli(args, home.path);
      EXPECT_EQ(r.code, 1) << c.file << command;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.file << command << r.err;
    }
  }
  EXPECT_FALSE(fs::exists(state));
  const RunResult unknown = RunCli({"info", home.File("t.hex"), "--format", "elf"}, home.path);
  EXPECT_NE(unknown.code, 0);
}

TEST(CliImageFiles, ReadWritesTheFormatItsNameOrFormatSays) {
  TempHome home;
  const std::string state = home.File("board.state");
  WriteBytes(home.File("img.bin"), BiosImage(kMB, kBank, 5));
  // Written without --bank, which needs an image exactly as large as the flash: 1 MB on this
  // board.
  ASSERT_EQ(RunCli({"--port-backend", Sim("aldra-pro", state), "-q", "write", home.File("img.bin"), "--no-backup"},
                   home.path)
                .code,
            0);
  // The flash as the state file holds it is the reference for every format, independent of what
  // read reports.
  const std::vector<uint8_t> flash = BoardFlash(state);
  struct Case {
    const char* file;
    std::vector<std::string> format;
    const char* srecCat;  // the input format srec_cat reads it as
    // Null for raw binary, which has no records to look for.
    const char* firstData;  // the start of its first data record
  };
  // Only the last extension counts, so r.hex.bin is raw, and --format wins over the name, as
  // r2.hex shows. In S214000000 the count 0x14 is 20 bytes: 3 of address, 16 of data and 1
  // checksum. A 1 MB image ends at 0xFFFFF, beyond 16-bit addresses.
  const Case cases[] = {
      {"r.hex", {}, "-intel", ":10000000"},
      {"r.IHX", {}, "-intel", ":10000000"},
      {"r.s28", {}, "-motorola", "S214000000"},  // 1 MB: 24-bit addresses
      {"r.mot", {}, "-motorola", "S214000000"},
      {"r.txt", {"--format", "srec"}, "-motorola", "S214000000"},
      {"r.hex.bin", {}, "-binary", nullptr},
      {"r.dat", {}, "-binary", nullptr},
      {"r2.hex", {"--format", "bin"}, "-binary", nullptr},
  };
  ASSERT_EQ(std::system("command -v srec_cat >/dev/null 2>&1"), 0) << "srec_cat (package srecord) is the oracle";
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--port-backend", Sim("aldra-pro", state), "-q", "read", home.File(c.file)};
    args.insert(args.end(), c.format.begin(), c.format.end());
    const RunResult r = RunCli(args, home.path);
    ASSERT_EQ(r.code, 0) << c.file << r.err;
    const std::string text = ReadText(home.File(c.file));
    if (c.firstData) {
      EXPECT_NE(text.find(c.firstData), std::string::npos) << c.file << text.substr(0, 80);
    }
    // Decoding with srec_cat rather than the program's own reader keeps an error shared by encoder
    // and decoder from cancelling out. The quotes keep the shell from splitting the paths.
    const std::string command = "srec_cat '" + home.File(c.file) + "' " + c.srecCat + " -o '" + home.File("out.bin") +
                                "' -binary";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(ReadBytes(home.File("out.bin")) == flash) << c.file;
  }
  // What read wrote, write and verify take back whole.
  EXPECT_EQ(RunCli({"--port-backend", Sim("aldra-pro", state), "verify", home.File("r.s28")}, home.path).code, 0);
}

TEST(CliImageFiles, InfoShowsTheDigestsOfTheFileAndOfTheFilledBank) {
  TempHome home;
  // An image in the boards' format, so that the filled bank is one the
  // image model loads: the start signature first, the end signature where
  // the bank's last block carries it once the image is repeated.
  std::vector<uint8_t> image = Small(0x20000, 9);
  std::copy(std::begin(kStartSignature), std::end(kStartSignature), image.begin());
  // 32 bytes before the end of the 128 KB image is 0x1FFE0; in the repeated bank the second copy
  // puts it at 0x3FFE0. Both signatures have to be in place before the digests below are taken.
  std::copy(std::begin(kEndSignature), std::end(kEndSignature), image.end() - 32);
  WriteAs(home.File("old.hex"), image);
  // Taken over the image bytes, not over the text of old.hex, so the digest does not depend on the
  // format the image is stored in.
  const std::string fileMd5 = aldrabm::Md5Hex(image.data(), image.size());
  const std::vector<uint8_t> top = AtTop(image);
  const std::string topMd5 = aldrabm::Md5Hex(top.data(), top.size());
  const std::vector<uint8_t> rep = Repeated(image, kBank);
  const std::string repMd5 = aldrabm::Md5Hex(rep.data(), rep.size());

  const RunResult text = RunCli({"--board", "aldra-pro", "info", home.File("old.hex")}, home.path);
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("128 KB image repeated 2 times to fill the 256 KB bank; MD5 of the file " + fileMd5 +
                          ", of the filled bank " + repMd5),
            std::string::npos)
      << text.out;
  // The dictionary knows the small image by its own digest: that names it.
  ASSERT_EQ(RunCli({"dict", "set", fileMd5, "Old board BIOS 1.2"}, home.path).code, 0);
  // With the other fill only the filled digest changes; the file's stays the same. The dict entry
  // set above is found by later runs because they share home.path.
  const RunResult json = RunCli({"--board", "aldra-pro", "info", home.File("old.hex"), "--json", "--fill", "top"},
                                home.path);
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_NE(json.out.find("\"file_md5\": \"" + fileMd5 + "\", \"filled_md5\": \"" + topMd5 + "\""), std::string::npos)
      << json.out;
  const RunResult named = RunCli({"--board", "aldra-pro", "info", home.File("old.hex")}, home.path);
  EXPECT_NE(named.out.find("MD5 of the file " + fileMd5 + " (Old board BIOS 1.2)"), std::string::npos) << named.out;
  // The bank itself, loaded from the repeated image, is named by it too.
  const RunResult rows = RunCli({"--board", "aldra-pro", "info", home.File("old.hex"), "--json"}, home.path);
  // repMd5 was never entered in the dictionary, so the description on this row can only come from
  // the small image's digest.
  EXPECT_NE(rows.out.find("\"md5\": \"" + repMd5 + "\", \"description\": \"Old board BIOS 1.2\""),
            std::string::npos)
      << rows.out;
  // A 100 KB file fills nothing and is refused with the sizes that do.
  WriteBytes(home.File("odd.bin"), std::vector<uint8_t>(100 * 1024, 0));
  const RunResult odd = RunCli({"info", home.File("odd.bin")}, home.path);
  EXPECT_EQ(odd.code, 1);
  EXPECT_NE(odd.err.find("Flash image file is an invalid size (it takes 32, 64 or 128 KB"), std::string::npos)
      << odd.err;
}

}  // namespace
