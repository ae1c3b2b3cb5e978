// SPDX-License-Identifier: GPL-3.0-or-later
// aldrabm-cli against the virtual boards: detection, round trips, verify,
// bank placement, erase, and every exit code reached by its cause.
#include <gtest/gtest.h>
#include <pty.h>

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "cli_test_util.h"
#include "tests/support/text.h"

using namespace clitest;

namespace {

using aldrabm::test::Contains;

// Pads to at least the given number of digits and uses capitals, as the program's messages do:
// Hex(0x0ABCDE, 6) gives "0ABCDE" and Hex(0x3C, 2) gives "3C". A lower-case or unpadded result
// would make the searches in stderr fail.
std::string Hex(unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, value);
  return buf;
}

struct Board {
  const char* name;  // as in sim:NAME and --board NAME
  const char* chip;  // as the program names it
  // The round trip writes an image of just this size, since a write without --bank takes only a
  // file that fills the whole flash.
  size_t flashSize;
};

// Parameters of the CliRoundTrip suite. A new entry needs a name of at least seven characters,
// because the round trip reads name[6], and a name that stays unique once its hyphens are removed,
// because the test names are built that way.
const Board kBoards[] = {
    {"aldra-pro", "Aldra Pro", kMB},
    {"orvik-pro", "Orvik Pro", 2 * kMB},
    {"aldra-lite", "Aldra Lite", kMB},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Board.
// Without it a failing parameter would be printed as raw bytes, mostly pointer values.
void PrintTo(const Board& b, std::ostream* os) { *os << b.name; }

// Options and faults belong in spec, before the second colon, and the path of the state file comes
// last: Sim("aldra-pro,sector-erase=2000", "/t/state.bin") gives
// "sim:aldra-pro,sector-erase=2000:/t/state.bin". The state file holds the flash contents, so
// tests prepare the board by writing it and inspect the board by reading it after the run.
std::string Sim(const std::string& spec, const std::string& state) { return "sim:" + spec + ":" + state; }

}  // namespace

// Compares the whole of stdout, line break included, so a change of wording in either the plain or
// the JSON form shows here. The last rows move the board or the program to another port address:
// the board is found only when both agree.
TEST(CliDetect, EachBoardAndNone) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int code;
  };
  TempHome home;
  const Case cases[] = {
      {{"--port-backend", "sim:aldra-pro", "detect"}, "Aldra Pro detected, device code 0x01D5\n", 0},
      {{"--port-backend", "sim:orvik-pro", "detect"}, "Orvik Pro detected, device code 0x01AD\n", 0},
      {{"--port-backend", "sim:aldra-lite", "detect"}, "Aldra Lite detected, device code 0x01D5\n", 0},
      {{"--port-backend", "sim:none", "detect"}, "no board detected, last device code 0x0000\n", 2},
      {{"--port-backend", "sim:aldra-pro", "detect", "--json"},
       "{\"detected\": true, \"board\": \"Aldra Pro\", \"device_code\": \"0x01D5\", \"unfinished\": []}\n", 0},
      {{"--port-backend", "sim:orvik-pro", "detect", "--json"},
       "{\"detected\": true, \"board\": \"Orvik Pro\", \"device_code\": \"0x01AD\", \"unfinished\": []}\n", 0},
      {{"--port-backend", "sim:aldra-lite", "detect", "--json"},
       "{\"detected\": true, \"board\": \"Aldra Lite\", \"device_code\": \"0x01D5\", \"unfinished\": []}\n", 0},
      {{"--port-backend", "sim:none", "detect", "--json"},
       "{\"detected\": false, \"board\": \"\", \"device_code\": null, \"unfinished\": []}\n", 2},
      // A fixed model asks only its own driver and records what it read.
      {{"--board", "aldra-lite", "--port-backend", "sim:aldra-lite", "detect"},
       "Aldra Lite detected, device code 0x01D5\n", 0},
      {{"--board", "aldra-pro", "--port-backend", "sim:orvik-pro", "detect"},
       "no board detected, last device code 0x01AD\n", 2},
      // The board answers at its own base address only.
      {{"--port", "278", "--port-backend", "sim:aldra-pro,base=278", "detect"},
       "Aldra Pro detected, device code 0x01D5\n", 0},
      {{"--port-backend", "sim:aldra-pro,base=278", "detect"}, "no board detected, last device code 0x0000\n", 2},
  };
  for (const Case& c : cases) {
    RunResult r = RunCli(c.args, home.path);
    // args[1] labels a failure, so every row needs at least two arguments; in rows that start with
    // --board or --port it is that option's value.
    EXPECT_EQ(r.code, c.code) << c.args[1] << " " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
  }
}

// The rows hold only the global options; "detect" and "--json" are appended in the loop. A device
// code can be reported although "detected" is false: an Orvik Pro asked through the Aldra Pro
// driver gives 0x01AD with exit code 2, and a bad cable on an Aldra Lite gives 0x01D5 with exit
// code 5.
TEST(CliDetect, JsonIsOneObjectWhateverHappens) {
  // "detected" only for a board that may be used; no device code unless some
  // probe got an answer; the documented exit codes.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;
    int code;
  };
  // The answer when no probe got a reply. It is also what a port that cannot be opened must print,
  // which the check after the loop relies on.
  const std::string none = "{\"detected\": false, \"board\": \"\", \"device_code\": null, \"unfinished\": []}\n";
  const Case cases[] = {
      {"nothing attached, fixed model", {"--board", "aldra-pro", "--port-backend", "sim:none"}, none, 2},
      {"board at another address", {"--port-backend", "sim:orvik-pro,base=278"}, none, 2},
      {"wrong board", {"--board", "aldra-pro", "--port-backend", "sim:orvik-pro"},
       "{\"detected\": false, \"board\": \"\", \"device_code\": \"0x01AD\", \"unfinished\": []}\n", 2},
      {"bad cable", {"--port-backend", "sim:aldra-lite,fault=bad-sync"},
       "{\"detected\": false, \"board\": \"\", \"device_code\": \"0x01D5\", \"unfinished\": []}\n", 5},
      {"bad cable, fixed model", {"--board", "aldra-lite", "--port-backend", "sim:aldra-lite,fault=bad-sync/3"},
       "{\"detected\": false, \"board\": \"\", \"device_code\": \"0x01D5\", \"unfinished\": []}\n", 5},
      {"success", {"--port-backend", "sim:aldra-lite"},
       "{\"detected\": true, \"board\": \"Aldra Lite\", \"device_code\": \"0x01D5\", \"unfinished\": []}\n", 0},
  };
  TempHome home;
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"detect", "--json"});
    RunResult r = RunCli(args, home.path);
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.what << "\n" << r.err;
  }
  // This entry exists when the kernel's parallel port driver is loaded. The result would then
  // depend on the machine's hardware, so the real back end is tried only where the entry is
  // absent.
  if (!fs::exists("/proc/sys/dev/parport")) {
    RunResult r = RunCli({"--port-backend", "ppdev", "detect", "--json"}, home.path);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, none) << "port unavailable";
    EXPECT_TRUE(Contains(r.err, "Port driver not available.")) << r.err;
  }
}

// Port=278 is read as hexadecimal, like the base=278 of the virtual board. The first run finds the
// board there, the second looks at 278 while the board sits at its default address, and the third
// shows that --port on the command line wins over the file.
TEST(CliDetect, PortComesFromTheSettingsFile) {
  TempHome home;
  WriteText(home.File("aldrabm.ini"), "[System]\nPort=278\n");
  EXPECT_EQ(RunCli({"--port-backend", "sim:aldra-pro,base=278", "detect"}, home.path).code, 0);
  EXPECT_EQ(RunCli({"--port-backend", "sim:aldra-pro", "detect"}, home.path).code, 2);
  EXPECT_EQ(RunCli({"--port", "0x378", "--port-backend", "sim:aldra-pro", "detect"}, home.path).code, 0);
}

class CliRoundTrip : public ::testing::TestWithParam<Board> {};

// Writes with the board detected automatically, reads with it named by --board, then verifies the
// file just read, so both ways of choosing a driver see the same flash. The write and the read use
// ASSERT because the later steps need their results.
TEST_P(CliRoundTrip, WriteReadBack) {
  const Board& b = GetParam();
  TempHome home;
  const std::string state = home.File("state.bin"), image = home.File("image.bin"), back = home.File("back.bin");
  // The last argument differs from board to board, so each gets its own image: 1048576 + 'p' =
  // 1048688 for aldra-pro, 2097152 + 'p' = 2097264 for orvik-pro and 1048576 + 'l' = 1048684 for
  // aldra-lite.
  WriteBytes(image, BiosImage(b.flashSize, kBank, static_cast<uint32_t>(b.flashSize) + b.name[6]));
  RunResult w = RunCli({"--port-backend", Sim(b.name, state), "write", image}, home.path);
  ASSERT_EQ(w.code, 0) << b.name << "\n" << w.err;
  EXPECT_TRUE(Contains(w.out, "Successfully verified")) << w.out;
  EXPECT_TRUE(Contains(w.err, "100%")) << w.err;
  // Compares the board's own state with the image, so a write that goes wrong is caught even if
  // the program's verify pass were to miss it.
  EXPECT_TRUE(SameFiles(image, state)) << b.name << ": the board does not hold the image";

  RunResult r = RunCli({"--board", b.name, "--port-backend", Sim(b.name, state), "read", back}, home.path);
  ASSERT_EQ(r.code, 0) << b.name << "\n" << r.err;
  EXPECT_TRUE(Contains(r.err, "Reading flash memory...")) << r.err;
  EXPECT_TRUE(SameFiles(image, back)) << b.name << ": read back differs";
  RunResult v = RunCli({"--port-backend", Sim(b.name, state), "verify", back}, home.path);
  EXPECT_EQ(v.code, 0) << v.err;
  // Nothing but the files of the test and the backup of what the write
  // replaced is left in the folder.
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(home.path)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared with
  // a sorted list.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"back.bin", "backups", "image.bin", "state.bin"}));
  names.clear();
  // Only the extensions are compared, so the test does not depend on how a backup is named. The
  // write makes a backup even though state.bin did not exist before it and the board was blank.
  for (auto& e : fs::directory_iterator(home.File("backups"))) names.push_back(e.path().extension().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".bin", ".txt"})) << "one backup and its index, no temporary file";
}

INSTANTIATE_TEST_SUITE_P(Boards, CliRoundTrip, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<Board>& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so "aldra-pro" becomes "aldrapro".
                           std::string name = info.param.name;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

TEST(CliRead, QuietPrintsNoProgress) {
  TempHome home;
  const std::string state = home.File("state.bin");
  RunResult r = RunCli({"--quiet", "--port-backend", Sim("aldra-pro", state), "read", home.File("o.bin")}, home.path);
  EXPECT_EQ(r.code, 0);
  // A blank board proves no framing, and says so only without --quiet: the
  // described framing it reads with instead is right, only slower.
  EXPECT_EQ(r.err, "");
  // No state file was prepared, so the virtual board starts blank and the read has to yield 1 MB
  // of 0xFF.
  EXPECT_EQ(ReadBytes(home.File("o.bin")), std::vector<uint8_t>(kMB, 0xFF));
}

// The file holds the original bytes and the board holds them with one byte changed, so verify must
// fail at exactly that byte. The first three rows put it in the middle, at the very end and at the
// very start of a flash.
TEST(CliVerify, ChangedByteOfTheBoardExitsThreeNamingIt) {
  struct Case {
    const char* board;
    size_t flashSize;
    uint32_t address;
    std::vector<std::string> bankArgs;  // verify a bank instead of the whole flash
    // The address must lie within from to from + count, or verify would find nothing wrong. In the
    // bank 4 row 0x0C0123 is only 0x123 bytes into the file, yet the message has to name the flash
    // address.
    size_t from, count;                 // the part of the image the file holds
  };
  const Case cases[] = {
      {"aldra-pro", kMB, 0x0ABCDE, {}, 0, kMB},
      {"orvik-pro", 2 * kMB, 0x1FFFFF, {}, 0, 2 * kMB},
      {"aldra-lite", kMB, 0x000000, {}, 0, kMB},
      {"aldra-pro", kMB, 0x0C0123, {"--bank", "4"}, 0xC0000, kBank},
      {"aldra-lite", kMB, 0x090000, {"--bank", "3"}, 0x80000, 2 * kBank},
  };
  for (const Case& c : cases) {
    TempHome home;
    std::vector<uint8_t> flash = BiosImage(c.flashSize, kBank, c.address);
    WriteBytes(home.File("image.bin"), Slice(flash, c.from, c.count));
    // The image is already written and the right value is taken here, before the byte is changed
    // on the board. XOR with a nonzero value always yields a different byte, for example 0x3C
    // becomes 0x66.
    uint8_t expected = flash[c.address];
    flash[c.address] = static_cast<uint8_t>(expected ^ 0x5A);
    WriteBytes(home.File("state.bin"), flash);
    std::vector<std::string> args = {"--port-backend", Sim(c.board, home.File("state.bin")), "verify",
                                     home.File("image.bin")};
    args.insert(args.end(), c.bankArgs.begin(), c.bankArgs.end());
    RunResult r = RunCli(args, home.path);
    EXPECT_EQ(r.code, 3) << c.board << r.err;
    EXPECT_TRUE(Contains(r.err, "Error at flash address 0x" + Hex(c.address, 6))) << r.err;
    EXPECT_TRUE(Contains(r.err, "Read [" + Hex(flash[c.address], 2) + "], Expecting [" + Hex(expected, 2) + "]"))
        << r.err;
    EXPECT_FALSE(Contains(r.out, "Successfully")) << r.out;
  }
}

TEST(CliWrite, ABoardThatProgramsWrongIsCaughtByTheVerify) {
  TempHome home;
  const std::string state = home.File("state.bin"), image = home.File("image.bin");
  // Blank but for the first 8 KB of every 64 KB sector and the weak byte, so
  // that the board programs little; erases of 2 ms.
  std::vector<uint8_t> bytes = BiosImage(kMB, kBank, 11);
  // In each sector the fill runs from offset 0x2000 up to 0xFFE0, so the last 32 bytes keep the
  // image's contents as well. In the sector at 0x10000 that is 0x12000 to 0x1FFDF.
  for (size_t s = 0; s < kMB; s += 0x10000)
    std::fill(bytes.begin() + static_cast<long>(s + 0x2000), bytes.begin() + static_cast<long>(s + 0x10000 - 32), 0xFF);
  // Set after the fill, which would otherwise turn it into 0xFF, as 0x12345 lies at offset 0x2345
  // of its sector. The value must also differ from the 0x00 that the weak byte reads, or there
  // would be no mismatch to report.
  bytes[0x12345] = 0x3C;
  WriteBytes(image, bytes);
  const std::string weak = Sim("aldra-pro,sector-erase=2000,fault=weak-byte/0x12345/0x00", state);
  RunResult r = RunCli({"--port-backend", weak, "write", image}, home.path);
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_TRUE(Contains(r.err, "Error at flash address 0x012345")) << r.err;
  EXPECT_TRUE(Contains(r.err, "Read [00], Expecting [3C]")) << r.err;
  EXPECT_FALSE(Contains(r.out, "verified")) << r.out;

  // Without the verify pass, programming still reads each byte back: the
  // write stops at the weak byte and never says it flashed; a verify agrees.
  RunResult unchecked = RunCli({"--port-backend", weak, "write", image, "--no-verify"}, home.path);
  EXPECT_EQ(unchecked.code, 3) << unchecked.err;
  EXPECT_TRUE(Contains(unchecked.err, "Error at flash address 0x012345")) << unchecked.err;
  EXPECT_FALSE(Contains(unchecked.out, "Successfully flashed")) << unchecked.out;
  EXPECT_FALSE(Contains(unchecked.out, "verified"));
  // This run names the same state file without the fault, so the mismatch it finds is in the
  // stored contents and is not produced by the faulty board while reading.
  EXPECT_EQ(RunCli({"--port-backend", Sim("aldra-pro", state), "verify", image}, home.path).code, 3);
}

// One placement on a board that erases only the whole chip, where writing a bank means erasing and
// restoring the others too. Banks count from 1, so from is (bank - 1) * kBank, and from + covered
// may not pass kMB: bank 3 with 512 KB ends at 0x80000 + 0x80000 = 0x100000, exactly the end.
struct LiteBankCase {
  size_t fileSize;
  int bank;
  size_t from;     // where the file lands
  size_t covered;  // bytes the file covers on the board (a 256 KB file twice)
};

void PrintTo(const LiteBankCase& c, std::ostream* os) { *os << c.fileSize / 1024 << " KB at bank " << c.bank; }

class CliLiteBank : public ::testing::TestWithParam<LiteBankCase> {};

// Builds the flash that should result from the old image and the file, then compares it with the
// state file. Banks outside the written range must come back unchanged although the chip was
// erased as a whole.
TEST_P(CliLiteBank, WriteKeepsEveryOtherBank) {
  const LiteBankCase& c = GetParam();
  TempHome home;
  std::vector<uint8_t> old = BiosImage(kMB, kBank, 21);
  WriteBytes(home.File("state.bin"), old);
  std::vector<uint8_t> file = BiosImage(c.fileSize, kBank, 22);
  WriteBytes(home.File("bank.bin"), file);
  RunResult r = RunCli({"--port-backend", Sim("aldra-lite", home.File("state.bin")), "write", home.File("bank.bin"),
                        "--bank", std::to_string(c.bank)},
                       home.path);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Successfully verified")) << r.out;
  std::vector<uint8_t> now = ReadBytes(home.File("state.bin"));
  // The loops below index up to kMB, so a state file of another size has to end the test here.
  ASSERT_EQ(now.size(), kMB);
  std::vector<uint8_t> expected = old;
  // The modulo repeats a 256 KB file: at i = 262144 it starts again with file[0], which lands at
  // 0x40000, the start of bank 2. For a 512 KB file it changes nothing.
  for (size_t i = 0; i < c.covered; ++i) expected[c.from + i] = file[i % file.size()];
  // Compares bank by bank so that a failure says which bank was damaged.
  for (size_t bank = 0; bank < 4; ++bank)
    EXPECT_TRUE(Slice(now, bank * kBank, kBank) == Slice(expected, bank * kBank, kBank))
        << "bank " << bank + 1 << " after writing bank " << c.bank;
}

INSTANTIATE_TEST_SUITE_P(Placements, CliLiteBank,
                         ::testing::Values(LiteBankCase{2 * kBank, 3, 0x80000, 2 * kBank},
                                           LiteBankCase{kBank, 1, 0x00000, 2 * kBank}),
                         [](const ::testing::TestParamInfo<LiteBankCase>& info) {
                           // Gives names such as 512KBatBank3 and 256KBatBank1, which have to stay
                           // unique within the suite.
                           return std::to_string(info.param.fileSize / 1024) + "KBatBank" +
                                  std::to_string(info.param.bank);
                         });

// Fills the board with one image, writes another at a bank and compares the whole flash, so damage
// outside the range shows as well as a wrong placement inside it.
TEST(CliWrite, BankOnBoardsWithSectorEraseTouchesOnlyItsRange) {
  struct Case {
    const char* board;
    size_t flashSize, fileSize;
    int bank;
  };
  // The ranges are 0x040000 to 0x07FFFF for the first row, 0x100000 to 0x1FFFFF for bank 5 and
  // 0x180000 to 0x1FFFFF for bank 7. The last two reach the end of the flash exactly.
  const Case cases[] = {
      {"aldra-pro", kMB, kBank, 2},
      {"orvik-pro", 2 * kMB, kMB, 5},
      {"orvik-pro", 2 * kMB, 2 * kBank, 7},
  };
  for (const Case& c : cases) {
    TempHome home;
    std::vector<uint8_t> old = BiosImage(c.flashSize, kBank, 31);
    WriteBytes(home.File("state.bin"), old);
    // Each 64 KB sector of the file starts with its own bytes and is blank
    // after them: a sector placed or erased wrongly still shows, and the
    // board programs an eighth of it. Sector erases of 2 ms: the range, not
    // the chip's times, is under test.
    std::vector<uint8_t> file = BiosImage(c.fileSize, c.fileSize, 32);
    for (size_t s = 0; s < c.fileSize; s += 0x10000)
      std::fill(file.begin() + static_cast<long>(s + 0x2000), file.begin() + static_cast<long>(s + 0x10000 - 32), 0xFF);
    WriteBytes(home.File("bank.bin"), file);
    RunResult r = RunCli({"--port-backend", Sim(std::string(c.board) + ",sector-erase=2000", home.File("state.bin")),
                          "write", home.File("bank.bin"), "--bank", std::to_string(c.bank)},
                         home.path);
    ASSERT_EQ(r.code, 0) << c.board << r.err;
    std::vector<uint8_t> expected = old;
    // Banks count from 1, hence bank - 1: bank 7 starts at 6 * 0x40000 = 0x180000.
    std::copy(file.begin(), file.end(), expected.begin() + static_cast<long>((c.bank - 1) * kBank));
    EXPECT_TRUE(ReadBytes(home.File("state.bin")) == expected) << c.board << " bank " << c.bank;
  }
}

TEST(CliWrite, PlacementRulesOfTheBankOpen) {
  struct Case {
    const char* board;
    size_t fileSize;
    int bank;
    const char* message;
  };
  // Two refusals are told apart. A bank where no file of this size may start gets the list of
  // allowed banks; an allowed start that runs past the end gets "does not fit". On the Orvik Pro
  // 768 KB may start at 1, 3 or 5 but not at 7, as it would need bank 9. On the Aldra Pro 768 KB
  // at bank 3 would need bank 5. A 256 KB file on the Aldra Lite follows the 512 KB rule because
  // it covers two banks there.
  const Case cases[] = {
      // The desktop program's rule, naming only banks of this board where the file fits.
      {"aldra-pro", kMB, 2, "Error: You can only load a 1024KB image into Bank 1."},
      {"orvik-pro", kMB, 3, "Error: You can only load a 1024KB image into Bank 1 or 5."},
      {"aldra-pro", 2 * kBank, 2, "Error: You can only load a 512KB image into Bank 1 or 3."},
      {"orvik-pro", 2 * kBank, 4, "Error: You can only load a 512KB image into Bank 1, 3, 5 or 7."},
      {"aldra-lite", kBank, 2, "Error: You can only load a 512KB image into Bank 1 or 3."},
      {"aldra-pro", 3 * kBank, 2, "Error: You can only load a 768KB image into Bank 1."},
      {"aldra-lite", 3 * kBank, 4, "Error: You can only load a 768KB image into Bank 1."},
      {"orvik-pro", 3 * kBank, 2, "Error: You can only load a 768KB image into Bank 1, 3 or 5."},
      {"aldra-pro", 5 * kBank, 2, "KB) does not fit into the Aldra Pro at any bank (banks 1 to 4)"},
      {"aldra-pro", kMB, 5, "does not fit"},
      {"aldra-pro", 2 * kBank, 5, "does not fit"},
      {"aldra-pro", 3 * kBank, 3, "does not fit"},
      {"aldra-lite", kBank, 5, "does not fit"},
  };
  for (const Case& c : cases) {
    // A new folder for each row, so that a trace or state file found below can only come from that
    // row's own run.
    TempHome home;
    WriteBytes(home.File("bank.bin"), BiosImage(c.fileSize, kBank, 41));
    const std::string trace = home.File("trace.txt");
    // With the board fixed, the rules are checked before the port is touched.
    RunResult r = RunCli({"--board", c.board, "--trace", trace, "--port-backend",
                          Sim(c.board, home.File("state.bin")), "write", home.File("bank.bin"), "--bank",
                          std::to_string(c.bank)},
                         home.path);
    EXPECT_EQ(r.code, 1) << c.board << " " << c.bank << r.err;
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    // A refusal that ends the run is an error, not a warning.
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    EXPECT_FALSE(Contains(r.err, "Warning")) << r.err;
    EXPECT_FALSE(fs::exists(trace)) << c.board << " " << c.bank;
    // Has to be checked before the second run, which opens the virtual board and so creates this
    // file.
    EXPECT_FALSE(fs::exists(home.File("state.bin")));
    // Detected automatically, the board is only asked for its device code.
    RunResult autoBoard = RunCli({"--port-backend", Sim(c.board, home.File("state.bin")), "write",
                                  home.File("bank.bin"), "--bank", std::to_string(c.bank)},
                                 home.path);
    EXPECT_EQ(autoBoard.code, 1);
    EXPECT_TRUE(Contains(autoBoard.err, c.message)) << autoBoard.err;
    // The probing must leave the flash untouched, so the state is still all 0xFF. The first letter
    // picks the size: 'o' is the Orvik Pro with 2 MB, the others have 1 MB.
    EXPECT_EQ(ReadBytes(home.File("state.bin")), std::vector<uint8_t>(c.board[0] == 'o' ? 2 * kMB : kMB, 0xFF));
  }
}

TEST(CliWrite, WrongSizeFilesAreRefusedBeforeAnyPortAccess) {
  struct Case {
    std::vector<std::string> options;
    const char* command;
    size_t size;
    std::vector<std::string> extra;
  };
  // Without --bank the size must be that of a whole flash: of some board when none is named, of
  // the named one otherwise. With --bank it must be a nonzero multiple of 256 KB that can fit: 300
  // KB is one bank and 45056 bytes over, and 4 MB exceeds the largest flash here.
  const Case cases[] = {
      {{}, "write", 2 * kBank, {}},
      {{}, "write", kMB + 1, {}},
      {{}, "verify", 3 * kBank, {}},
      {{"--board", "aldra-pro"}, "write", 2 * kMB, {}},
      {{"--board", "orvik-pro"}, "write", kMB, {}},
      {{"--board", "aldra-lite"}, "verify", 2 * kMB, {}},
      {{}, "write", 0, {"--bank", "1"}},
      {{}, "write", 300 * 1024, {"--bank", "1"}},
      {{}, "write", 4 * kMB, {"--bank", "1"}},
      {{"--board", "aldra-pro"}, "write", 2 * kMB, {"--bank", "1"}},
  };
  for (const Case& c : cases) {
    TempHome home;
    WriteBytes(home.File("file.bin"), BiosImage(c.size, kBank, 51));
    std::vector<uint8_t> old = BiosImage(kMB, kBank, 52);
    WriteBytes(home.File("state.bin"), old);
    // Global options come before the command and --bank after it, so the list is put together in
    // that order. The virtual board is an Aldra Pro even in rows that name another model, which
    // does not matter as the port must not be opened.
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--trace", home.File("trace.txt"), "--port-backend",
                             Sim("aldra-pro", home.File("state.bin")), c.command, home.File("file.bin")});
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = RunCli(args, home.path);
    EXPECT_EQ(r.code, 1) << c.command << " " << c.size << r.err;
    EXPECT_TRUE(Contains(r.err, "file.bin")) << r.err;
    // The missing trace file is the evidence that the port was left alone; the run after the loop
    // shows that the same options do create one.
    EXPECT_FALSE(fs::exists(home.File("trace.txt"))) << c.command << " " << c.size << ": the port was opened";
    EXPECT_EQ(ReadBytes(home.File("state.bin")), old);
  }
  // The same command with a file of the right size does go through the
  // trace; one bank of it, as every access of a whole-chip verify would make
  // the trace millions of lines long.
  TempHome home;
  WriteBytes(home.File("file.bin"), BiosImage(kBank, kBank, 53));
  RunResult ok = RunCli({"--trace", home.File("trace.txt"), "--port-backend", Sim("aldra-pro", home.File("s.bin")),
                         "--quiet", "verify", home.File("file.bin"), "--bank", "4"},
                        home.path);
  // s.bin does not exist yet, so the board is blank and differs from the file. A mismatch, code 3,
  // is therefore the expected outcome and still proves that the port was used.
  EXPECT_EQ(ok.code, 3);
  // 0x37a is the default base address 0x378 plus 2, the control register of a standard PC parallel
  // port.
  EXPECT_TRUE(Contains(ReadText(home.File("trace.txt")), "out 0x37a ")) << "the trace records port accesses";
}

// Erases banks 4 and 2, given out of order and not adjacent, so that treating them as one range
// from 2 to 4 would wipe bank 3 and fail.
TEST(CliErase, BanksOrTheWholeChip) {
  TempHome home;
  const std::string state = home.File("state.bin");
  std::vector<uint8_t> old = BiosImage(kMB, kBank, 61);
  WriteBytes(state, old);
  // Erases of a few milliseconds: what is erased is under test, not how long it takes.
  RunResult r = RunCli(
      {"--port-backend", Sim("aldra-pro,sector-erase=2000", state), "erase", "--bank", "4", "--bank", "2"}, home.path);
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<uint8_t> now = ReadBytes(state);
  EXPECT_TRUE(Slice(now, 0, kBank) == Slice(old, 0, kBank));
  EXPECT_TRUE(Slice(now, kBank, kBank) == std::vector<uint8_t>(kBank, 0xFF));
  EXPECT_TRUE(Slice(now, 2 * kBank, kBank) == Slice(old, 2 * kBank, kBank));
  EXPECT_TRUE(Slice(now, 3 * kBank, kBank) == std::vector<uint8_t>(kBank, 0xFF));

  // Banks beyond the flash, and banks on a board that erases only the whole chip.
  RunResult beyond = RunCli({"--port-backend", Sim("aldra-pro", state), "erase", "--bank", "5"}, home.path);
  EXPECT_EQ(beyond.code, 1);
  EXPECT_TRUE(Contains(beyond.err, "banks 1 to 4")) << beyond.err;
  // Puts the full image back, as two banks were just erased. The Aldra Lite has the same 1 MB
  // flash and can use the same state file, and each refused erase must then leave it unchanged.
  WriteBytes(state, old);
  for (const char* board : {"--board=aldra-lite", "--board=auto"}) {
    RunResult lite = RunCli({board, "--port-backend", Sim("aldra-lite", state), "erase", "--bank", "1"}, home.path);
    EXPECT_EQ(lite.code, 1) << board;
    EXPECT_TRUE(Contains(lite.err, "erases only the whole chip")) << lite.err;
    EXPECT_EQ(ReadBytes(state), old);
  }
  // Each board gets a folder and a full image of its own size, since the Orvik Pro's flash is
  // twice as large.
  for (const char* board : {"aldra-lite", "orvik-pro"}) {
    TempHome h;
    WriteBytes(h.File("s.bin"), BiosImage(board[0] == 'o' ? 2 * kMB : kMB, kBank, 62));
    RunResult whole =
        RunCli({"--port-backend", Sim(std::string(board) + ",chip-erase=20000", h.File("s.bin")), "erase"}, h.path);
    EXPECT_EQ(whole.code, 0) << board << whole.err;
    EXPECT_EQ(ReadBytes(h.File("s.bin")), std::vector<uint8_t>(board[0] == 'o' ? 2 * kMB : kMB, 0xFF)) << board;
  }
}

// Every exit code through its cause.
TEST(CliExitCodes, EachCodeByItsCause) {
  struct Case {
    const char* cause;
    std::vector<std::string> args;  // FILE, STATE, IMAGE stand for files of the case
    int code;
    const char* message;            // expected on stderr
  };
  // No row prepares the state file, so the boards start blank. That is what makes the "verify
  // mismatch" row fail: its image is not blank.
  const Case cases[] = {
      {"success", {"--port-backend", "sim:aldra-pro:STATE", "read", "FILE"}, 0, ""},
      {"usage", {"--port-backend", "sim:aldra-pro:STATE", "read", "FILE", "extra"}, 1, "extra"},
      {"unknown back end", {"--port-backend", "sim:aldra-max", "detect"}, 1, "aldra-max"},
      {"file", {"--port-backend", "sim:aldra-pro:STATE", "read", "/nonexistent-folder/x.bin"}, 1, "x.bin"},
      {"no board", {"--port-backend", "sim:none", "read", "FILE"}, 2, "no board detected"},
      {"wrong board", {"--board", "orvik-pro", "--port-backend", "sim:aldra-pro:STATE", "read", "FILE"}, 2,
       "Orvik not detected."},
      {"board unplugged", {"--board", "aldra-pro", "--port-backend", "sim:aldra-pro,fault=no-board", "verify", "IMAGE"},
       2, "Aldra Pro not detected."},
      {"verify mismatch", {"--port-backend", "sim:aldra-pro:STATE", "verify", "IMAGE"}, 3, "Error at flash address"},
      {"bad cable", {"--board", "aldra-lite", "--port-backend", "sim:aldra-lite,fault=bad-sync/5", "read", "FILE"}, 5,
       "This is usually caused by a bad parallel cable."},
      {"bad cable found by detect", {"--port-backend", "sim:aldra-lite,fault=bad-sync", "detect"}, 5,
       "Error: SYNC=0x0F"},
  };
  for (const Case& c : cases) {
    TempHome home;
    WriteBytes(home.File("image.bin"), BiosImage(kMB, kBank, 71));
    const std::vector<std::string> args = RowArgs(c.args, home);
    RunResult r = RunCli(args, home.path);
    EXPECT_EQ(r.code, c.code) << c.cause << "\n" << r.err;
    EXPECT_TRUE(Contains(r.err, c.message)) << c.cause << "\n" << r.err;
    // A read that fails must not leave an output file behind, not even a partial one. Rows that
    // never read pass this check trivially.
    if (c.code != 0) {
      EXPECT_FALSE(fs::exists(home.File("out.bin"))) << c.cause << ": a failed read wrote its file";
    }
  }
}

// Exit code 2 covers a port that cannot be opened as well as a board that is not found; the
// message on stderr tells them apart. Skipped where the kernel has a parallel port, because the
// back end might then open.
TEST(CliExitCodes, PortUnavailableIsTwo) {
  if (fs::exists("/proc/sys/dev/parport")) GTEST_SKIP() << "this machine has a parallel port";
  TempHome home;
  RunResult r = RunCli({"--port-backend", "ppdev", "detect"}, home.path);
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(Contains(r.err, "Port driver not available.")) << r.err;
}

TEST(CliInterrupt, CtrlCStopsTheOperationAndExitsFour) {
  // A chip that never finishes erasing: only the user's Ctrl+C ends the write.
  // The board starts blank, so only the plain sequence erases it.
  TempHome home;
  WriteBytes(home.File("image.bin"), BiosImage(kMB, kBank, 81));
  RunResult r = RunCli({"--port-backend", Sim("aldra-pro,fault=stuck-busy", home.File("state.bin")), "write",
                        home.File("image.bin"), "--plain"},
                       home.path, "Erasing...");
  EXPECT_EQ(r.code, 4) << r.err;
  EXPECT_TRUE(Contains(r.err, "the board may be left partly erased or programmed")) << r.err;
  EXPECT_FALSE(Contains(r.out, "Successfully")) << r.out;
  EXPECT_TRUE(fs::exists(home.File("state.bin"))) << "the virtual board closes normally after a stop";

  // A stopped read leaves its file as it was.
  WriteText(home.File("old.bin"), "old");
  // Uses the same state file without the fault, so the read makes progress and is stopped at 10%.
  // The old contents must survive, which means the output may be replaced only once the read is
  // complete.
  RunResult read = RunCli({"--port-backend", Sim("aldra-pro", home.File("state.bin")), "read", home.File("old.bin")},
                          home.path, "10%");
  EXPECT_EQ(read.code, 4) << read.err;
  EXPECT_EQ(ReadText(home.File("old.bin")), "old");
}

// The Aldra Lite erases its whole chip even for a bank write, so a stop after that would lose the
// banks that were to be kept. The program must leave a full image next to the input file and name
// its path on stderr.
TEST(CliInterrupt, StoppedBankWriteOnTheAldraLiteKeepsTheOtherBanksInAFile) {
  TempHome home;
  std::vector<uint8_t> old = BiosImage(kMB, kBank, 91);
  WriteBytes(home.File("state.bin"), old);
  std::vector<uint8_t> file = BiosImage(2 * kBank, 2 * kBank, 92);
  WriteBytes(home.File("bank.bin"), file);
  RunResult r = RunCli({"--port-backend", Sim("aldra-lite,fault=stuck-busy", home.File("state.bin")), "write",
                        home.File("bank.bin"), "--bank", "1"},
                       home.path, "Erasing...");
  EXPECT_EQ(r.code, 4) << r.err;
  const std::string rescue = home.File("bank.bin.whole-flash.bin");
  EXPECT_TRUE(Contains(r.err, rescue)) << r.err;
  // The rescue file holds the flash as it should have become, not as it was: the 512 KB file over
  // 0x00000 to 0x7FFFF and the old contents from 0x80000 on.
  std::vector<uint8_t> expected = old;
  std::copy(file.begin(), file.end(), expected.begin());
  EXPECT_TRUE(ReadBytes(rescue) == expected);
}


// On a terminal the progress is one bar redrawn in place, ended by a line
// break before the result; off a terminal it is one line per 10 %.
TEST(CliProgress, BarOnATerminal) {
  TempHome home;
  int master = -1;
  // The child gets a pseudo-terminal as stdin, stdout and stderr, which is what makes the program
  // draw its bar. Everything it prints arrives at master as one mixed stream.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("ALDRABM_HOME", home.path.c_str(), 1);
    setenv("LC_ALL", "C", 1);
    // execv takes an array of non-const char pointers ended by a null pointer, so the arguments
    // live in strings that own writable copies.
    std::string program = ALDRABM_CLI_PATH, backend = "--port-backend", sim = "sim:orvik-pro",
                command = "read", file = home.File("o.bin");
    char* argv[] = {program.data(), backend.data(), sim.data(), command.data(), file.data(), nullptr};
    execv(program.c_str(), argv);
    // Reached only if execv fails. _exit ends the child at once; returning would let a second copy
    // of the test program run on. The parent then sees 127 instead of 0.
    _exit(127);
  }
  std::string screen;
  char buf[4096];
  // Reads to the end before waiting for the child: a program whose output nobody takes would block
  // once the terminal's buffer is full, and waitpid would never return.
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has ended
    screen.append(buf, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  // The exit status is meaningful only if the program ended by itself and not through a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << screen;
  // Carriage return, then the terminal sequence that clears to the end of the line, then the bar's
  // opening bracket. The terminal also turns each line break into "\r\n", which is why the last
  // check looks for that pair.
  EXPECT_TRUE(Contains(screen, "\r\033[K[")) << "the bar is redrawn in place";
  EXPECT_TRUE(Contains(screen, "] 100%  2097152/2097152 bytes")) << screen;
  // The bar itself may be drawn at exactly 10 %; a progress line is told
  // apart by its "N of M bytes".
  EXPECT_FALSE(Contains(screen, " of 2097152 bytes")) << "no progress lines on a terminal";
  // The result starts on a line of its own after the bar.
  EXPECT_TRUE(Contains(screen, "\r\nFinished reading flash memory in ")) << screen;
}

TEST(CliRead, OutputThroughASymbolicLinkKeepsTheLink) {
  // The link stays; the file it points to, in another folder, takes the read.
  TempHome home, elsewhere;
  // The target lies in a second folder, so the last check can count its entries: the flash file
  // alone may remain.
  const std::string real = elsewhere.File("flash.bin");
  WriteText(real, "older contents");
  ASSERT_EQ(symlink(real.c_str(), home.File("out.bin").c_str()), 0);
  RunResult r = RunCli({"--port-backend", Sim("aldra-pro", home.File("state.bin")), "read", home.File("out.bin")},
                       home.path);
  EXPECT_EQ(r.code, 0) << r.err;
  // Renaming a finished temporary file onto the link's own path would replace the link by a
  // regular file, and this check would then fail.
  EXPECT_TRUE(fs::is_symlink(home.File("out.bin")));
  EXPECT_EQ(fs::read_symlink(home.File("out.bin")).string(), real);
  // The board is blank, so the 14 bytes of old text must have given way to a full 1 MB of 0xFF.
  EXPECT_EQ(ReadBytes(real), std::vector<uint8_t>(kMB, 0xFF));
  // No temporary file is left in either folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path), fs::directory_iterator()), 1);
}
