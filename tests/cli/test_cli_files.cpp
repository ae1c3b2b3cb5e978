// SPDX-License-Identifier: GPL-3.0-or-later
// aldrabm-cli without a board: the command line itself, info and the dictionary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "cli_test_util.h"
#include "tests/net/http_test_server.h"
#include "tests/support/text.h"

using namespace clitest;

namespace {

using aldrabm::test::Contains;

}  // namespace

// Each part is searched for as plain text, with the two spaces that separate an exit code from its
// meaning. The list is kept by hand, so a new command or option is checked only once its name is
// added here.
TEST(CliHelp, TopLevelNamesEveryCommandOptionAndExitCode) {
  TempHome home;
  RunResult r = RunCli({"--help"}, home.path);
  EXPECT_EQ(r.code, 0) << r.err;
  for (const char* part : {"--port-backend", "--port", "--board", "--trace", "--quiet", "--yes", "detect", "read",
                           "write", "verify", "erase", "blank", "info", "dict", "history", "restore", "diff", "sim:BOARD[:FILE]", "ALDRABM_HOME",
                           "XDG_DATA_HOME",
                           "3  verify mismatch", "or not blank", "5  bad cable", "4  stopped by the user"})
    EXPECT_TRUE(Contains(r.out, part)) << part << "\n" << r.out;
}

TEST(CliHelp, EachCommandDescribesItsOptions) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {{"detect", "--help"}, {"--json", "device_code"}},
      {{"read", "--help"}, {"FILE", "--json", "standard output", "terminal"}},
      {{"blank", "--help"}, {"--bank", "--json", "0xFF", "--single-read"}},
      {{"write", "--help"}, {"FILE", "--bank", "--no-verify", "only at bank 1 or 5", "doubled", "--no-backup",
                             "--backup", "Keep=", "MaxMB="}},
      {{"verify", "--help"}, {"FILE", "--bank", "address", "--diff"}},
      {{"diff", "--help"}, {"FILE", "--bank", "--json", "16 bytes"}},
      {{"history", "--help"}, {"--json", "--bank", "newest"}},
      {{"restore", "--help"}, {"ID", "--force", "--no-backup", "--no-verify"}},
      {{"erase", "--help"}, {"--bank", "whole chip", "--json"}},
      {{"info", "--help"}, {"FILE", "--json", "--dict", "slots", "md5"}},
      {{"dict", "--help"}, {"list", "set", "update"}},
      {{"dict", "list", "--help"}, {"--json", "--dict"}},
      {{"dict", "set", "--help"}, {"DIGEST", "TEXT", "--dict"}},
      {{"dict", "update", "--help"}, {"--url", "--dict", "http:// and https:// addresses"}},
  };
  TempHome home;
  for (const Case& c : cases) {
    RunResult r = RunCli(c.args, home.path);
    EXPECT_EQ(r.code, 0) << c.args[0] << r.err;
    // The message prints the missing part as well as the first word of the command, since all the
    // "dict" rows share that first word.
    for (const auto& part : c.parts) EXPECT_TRUE(Contains(r.out, part)) << c.args[0] << ": " << part << "\n" << r.out;
  }
}

// Covers unknown commands, boards and ports, missing arguments and bad bank lists. Bank 0 and bank
// 17 lie just outside the numbers a bank option can take, and the row without arguments runs with
// nothing but the back end option.
TEST(CliUsage, RefusedLinesExitWithOneAndTouchNothing) {
  TempHome home;
  WriteBytes(home.File("one.bin"), std::vector<uint8_t>(kBank, 0x11));
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"flash"},
      {"--board", "aldra-max", "detect"},
      {"--port", "xyz", "detect"},
      {"--port", "12345", "detect"},
      {"read"},
      {"write"},
      {"write", home.File("missing.bin")},
      {"write", home.File("one.bin"), "--bank", "0"},
      {"write", home.File("one.bin"), "--bank", "17"},
      {"write", home.File("one.bin"), "--bank", "1", "--bank", "3"},
      {"erase", "--bank", "x"},
      {"dict"},
      {"dict", "set", "0123"},
  };
  for (const auto& args : cases) {
    // Each line is given a working virtual board with a state file, so a refusal can come only
    // from the line itself and not from a missing port. The option stands before the command, as
    // the program's general options do throughout these tests.
    std::vector<std::string> full = {"--port-backend", "sim:aldra-pro:" + home.File("state.bin")};
    full.insert(full.end(), args.begin(), args.end());
    RunResult r = RunCli(full, home.path);
    std::string line;
    for (const auto& a : args) line += a + " ";
    EXPECT_EQ(r.code, 1) << line << "\n" << r.err;
    EXPECT_FALSE(r.err.empty()) << line;
  }
  // One check after the loop is enough: the test never removes the file, so a row that had created
  // it would still be noticed here.
  EXPECT_FALSE(fs::exists(home.File("state.bin"))) << "a refused line must not open the board";
}

// Follows one dictionary through its life in a single home folder. The steps build on each other:
// each listing shows what the calls before it left in bios.ini.
TEST(CliDict, SetListRemoveAndSaveAtomically) {
  TempHome home;
  const std::string d1 = "0123456789abcdef0123456789abcdef";
  const std::string d2 = "fedcba9876543210fedcba9876543210";
  EXPECT_EQ(RunCli({"dict", "set", d1, "Award 4.51PG"}, home.path).code, 0);
  // The digest is given with a 0x prefix and in capitals. The listings below expect it as d2,
  // without prefix and in small letters, so both spellings must lead to the same entry.
  EXPECT_EQ(RunCli({"dict", "set", "0x" + std::string("FEDCBA9876543210FEDCBA9876543210"), "AMI \"WinBIOS\" C:\\x"},
                   home.path)
                .code,
            0);
  // The file in the program folder, in the dictionary's own line format.
  EXPECT_EQ(ReadText(home.File("bios.ini")).rfind("Rom = \"Award 4.51PG\",0x" + d1 + "\r\n", 0), 0u);
  RunResult list = RunCli({"dict", "list", "--json"}, home.path);
  EXPECT_EQ(list.code, 0);
  // In JSON the quotes and the backslash of the description are escaped: C:\x is printed as C:\\x.
  // The plain listing further down prints the same text as it is, after the digest and two spaces.
  EXPECT_EQ(list.out, "[\n {\"md5\": \"" + d1 + "\", \"description\": \"Award 4.51PG\"},\n {\"md5\": \"" + d2 +
                          "\", \"description\": \"AMI \\\"WinBIOS\\\" C:\\\\x\"}\n]\n");
  RunResult text = RunCli({"dict", "list"}, home.path);
  EXPECT_EQ(text.out, d1 + "  Award 4.51PG\n" + d2 + "  AMI \"WinBIOS\" C:\\x\n");

  // Setting an entry to the text it already has is a success, not an error, so a script may repeat
  // the call.
  RunResult same = RunCli({"dict", "set", d1, "Award 4.51PG"}, home.path);
  EXPECT_EQ(same.code, 0);
  EXPECT_TRUE(Contains(same.out, "unchanged"));

  EXPECT_EQ(RunCli({"dict", "set", d1, ""}, home.path).code, 0);
  // The entry for d1 must be gone, while d2 keeps its description with quotes and backslash intact
  // after the file was written again.
  EXPECT_EQ(RunCli({"dict", "list", "--json"}, home.path).out,
            "[\n {\"md5\": \"" + d2 + "\", \"description\": \"AMI \\\"WinBIOS\\\" C:\\\\x\"}\n]\n");
  // No temporary file is left beside it.
  for (auto& e : fs::directory_iterator(home.path)) EXPECT_EQ(e.path().filename(), "bios.ini");
}

TEST(CliDict, OtherFileBadDigestsAndUpdate) {
  TempHome home;
  const std::string other = home.File("other.ini");
  EXPECT_EQ(RunCli({"dict", "set", std::string(32, 'a'), "x", "--dict", other}, home.path).code, 0);
  EXPECT_TRUE(fs::exists(other));
  // With --dict the entry goes to the named file alone. The default dictionary is not even
  // created, and listing it gives an empty array.
  EXPECT_FALSE(fs::exists(home.File("bios.ini")));
  EXPECT_EQ(RunCli({"dict", "list", "--json"}, home.path).out, "[]\n");

  // One digit too few, one too many, and the right length of 32 with a "g" that is no hexadecimal
  // digit: length and alphabet are tested apart from each other.
  for (const std::string& bad : {std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "g"}) {
    RunResult r = RunCli({"dict", "set", bad, "x", "--dict", other}, home.path);
    EXPECT_EQ(r.code, 1) << bad;
    EXPECT_TRUE(Contains(r.err, "MD5")) << r.err;
  }
  // The file holds one entry per line, so a description with a line break would tear its entry in
  // two and must be refused.
  RunResult lineBreak = RunCli({"dict", "set", std::string(32, 'b'), "two\nlines", "--dict", other}, home.path);
  EXPECT_EQ(lineBreak.code, 1);

}

// Merges a served dictionary into a local one. The server offers two entries, and just the one
// whose digest is not yet known locally may be added.
TEST(CliDict, UpdateAddsOnlyNewDigestsAndKeepsLocalDescriptions) {
  TempHome home;
  const std::string mine = std::string(32, 'a'), theirs = std::string(32, 'c');
  ASSERT_EQ(RunCli({"dict", "set", mine, "Local name"}, home.path).code, 0);
  // The first entry repeats the local digest in capitals under another name, so digests must be
  // matched without regard to case. The section line between the entries has to be skipped, and
  // the comma inside the second description must not be taken for the one before the digest.
  const std::string served = "Rom = \"Server name\",0x" + std::string(32, 'A') + "\r\n" +
                             "[BIOS]\r\n" + "Rom = \"New, with comma\",0x" + theirs + "\r\n";
  aldrabm::test::TTestHttpServer server(aldrabm::test::THttpAnswer::Complete, served);

  RunResult update = RunCli({"dict", "update", "--url", server.Url()}, home.path);
  EXPECT_EQ(update.code, 0) << update.err;
  EXPECT_TRUE(Contains(update.out, "1 entry added")) << update.out;
  // An ASSERT, because the next line reads element 0 and would run past the end of an empty list.
  ASSERT_EQ(server.Requests().size(), 1u);
  // rfind with position 0 can match only at the start of the text, so this is a "starts with"
  // check on the request line.
  EXPECT_EQ(server.Requests()[0].rfind("GET /md5/bios.ini HTTP/1.0\r\n", 0), 0u) << server.Requests()[0];
  EXPECT_EQ(RunCli({"dict", "list", "--json"}, home.path).out,
            "[\n {\"md5\": \"" + mine + "\", \"description\": \"Local name\"},\n {\"md5\": \"" + theirs +
                "\", \"description\": \"New, with comma\"}\n]\n");
}

// Four ways for a download to fail: an answer without a length, a body shorter than announced, a
// refused connection and a scheme that is not supported. In all of them the dictionary must stay
// as it was, byte for byte.
TEST(CliDict, FailedUpdateSaysSoAndLeavesTheDictionary) {
  TempHome home;
  ASSERT_EQ(RunCli({"dict", "set", std::string(32, 'a'), "Local"}, home.path).code, 0);
  const std::string before = ReadText(home.File("bios.ini"));
  // Both servers send a well-formed entry with a digest the local file does not have. If an
  // incomplete answer were merged after all, the comparison with the saved text would show it.
  aldrabm::test::TTestHttpServer noLength(aldrabm::test::THttpAnswer::NoContentLength, "Rom = \"x\",0x" + std::string(32, 'd') + "\r\n");
  aldrabm::test::TTestHttpServer shortBody(aldrabm::test::THttpAnswer::ShortBody, "Rom = \"x\",0x" + std::string(32, 'd') + "\r\n");
  for (const std::string& url : {noLength.Url(), shortBody.Url(),
                                 "http://127.0.0.1:" + std::to_string(aldrabm::test::ClosedPort()) + "/bios.ini",
                                 std::string("ftp://127.0.0.1/bios.ini")}) {
    RunResult r = RunCli({"dict", "update", "--url", url}, home.path);
    EXPECT_EQ(r.code, 1) << url;
    EXPECT_TRUE(Contains(r.err, "Could not retrieve BIOS description file from server.")) << r.err;
    EXPECT_EQ(ReadText(home.File("bios.ini")), before) << url;
  }
}

// The help says http:// and https:// addresses are taken: an https address
// is fetched (here: a closed port, so the connection fails), any other scheme
// refused without connecting.
TEST(CliDict, UpdateTakesHttpAndHttpsAddressesAsItsHelpSays) {
  TempHome home;
  const std::string closed = "127.0.0.1:" + std::to_string(aldrabm::test::ClosedPort()) + "/bios.ini";
  // The reason in brackets tells the cases apart. "Couldn't connect to server" shows that the
  // address was accepted and a connection tried, while the other text shows that the scheme was
  // refused. The row in capitals checks that the scheme is read without regard to case.
  struct Case {
    std::string url;
    const char* reason;
  } const cases[] = {
      {"https://" + closed, "(Couldn't connect to server)"},
      {"HTTPS://" + closed, "(Couldn't connect to server)"},
      {"http://" + closed, "(Couldn't connect to server)"},
      {"ftp://" + closed, "(not an http:// or https:// address: ftp://"},
      {"file:///etc/hostname", "(not an http:// or https:// address: file://"},
  };
  for (const Case& c : cases) {
    RunResult r = RunCli({"dict", "update", "--url", c.url}, home.path);
    EXPECT_EQ(r.code, 1) << c.url;
    EXPECT_TRUE(Contains(r.err, std::string("Could not retrieve BIOS description file from server. ") + c.reason))
        << c.url << "\n" << r.err;
  }
  const std::string help = RunCli({"dict", "update", "--help"}, home.path).out;
  EXPECT_FALSE(Contains(help, "Only http://")) << help;
}

TEST(CliJson, ControlCharactersAndBinaryBytesStayValidJson) {
  TempHome home;
  // A dictionary written by hand with a tab, a stray Latin-1 byte and UTF-8.
  WriteText(home.File("bios.ini"), std::string("Rom = \"a\tb \xE9 \xC3\xA9\",0x") + std::string(32, 'c') + "\r\n");
  RunResult r = RunCli({"dict", "list", "--json"}, home.path);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "[\n {\"md5\": \"" + std::string(32, 'c') + "\", \"description\": \"a\\tb \\u00e9 \xC3\xA9\"}\n]\n");
}

namespace {

// One expected row of "info --json". The field bank is the first slot an image occupies and slots
// is how many 256 KB slots it takes: a 512 KB image with bank 2 and slots 2 covers 2 and 3, so the
// next row starts at 4.
struct InfoRow {
  int bank, slots;
  std::string cls;
  size_t size;
  std::string md5, description, file;
  std::string warning = {};  // said of a file that holds no image in the boards' format
};

// Builds the exact text the program should print, so spacing and key order count. Nothing is
// escaped here: a description with quotes must be put into the row in its escaped JSON form.
std::string InfoJson(const std::vector<InfoRow>& rows) {
  std::string out = "[";
  for (size_t i = 0; i < rows.size(); ++i) {
    const InfoRow& r = rows[i];
    // The comma goes before each row but the first, so none is left before the closing bracket.
    out += i ? ",\n " : "\n ";
    out += "{\"bank\": " + std::to_string(r.bank) + ", \"slots\": " + std::to_string(r.slots) + ", \"class\": \"" +
           r.cls + "\", \"size\": " + std::to_string(r.size) + ", \"md5\": \"" + r.md5 + "\", \"description\": \"" +
           r.description + "\", \"file\": \"" + r.file + "\"" +
           (r.warning.empty() ? std::string() : ", \"warning\": \"" + r.warning + "\"") + "}";
  }
  return out + "\n]\n";
}

}  // namespace

// Checks how an image file is divided into banks, once for each board size, against rows worked
// out by hand. The size of a bank follows from where the next end signature is found, and what
// remains of the board is shown as empty banks.
TEST(CliInfo, FixtureImagesSplitAsTheDesktopOpenDoes) {
  TempHome home;
  // Fixture A: 1 MB = a 256 KB image, a 512 KB image, a 256 KB block without
  // end signature (not loaded: one empty bank, then no more).
  std::vector<uint8_t> a = BiosImage(kMB, kBank, 7);
  // 0x80000 is the end of the second 256 KB block, and flipping all bits of a byte is sure to
  // change it. The image that starts at 0x40000 therefore runs on to the end signature of the
  // third block at 0xC0000, which makes it 512 KB long.
  a[0x80000 - 32] ^= 0xFF;  // block 2 carries no end signature: bank 2 is 512 KB
  a[kMB - 32] ^= 0xFF;      // block 4 carries none either: it is not loaded
  WriteBytes(home.File("a.bin"), a);
  WriteBytes(home.File("a1.bin"), Slice(a, 0, kBank));
  // The second image by itself: 512 KB starting at 0x40000. The expected digests are taken from
  // files that hold just one bank each, so they do not depend on the way the program splits the
  // whole file.
  WriteBytes(home.File("a2.bin"), Slice(a, kBank, 2 * kBank));
  // Fixture B: one 1 MB image.
  std::vector<uint8_t> b = BiosImage(kMB, kMB, 8);
  WriteBytes(home.File("b.bin"), b);
  // Fixture C: no signature at all.
  WriteBytes(home.File("c.bin"), std::vector<uint8_t>(2 * kBank, 0x5A));

  const std::string md5a1 = Md5Sum(home.File("a1.bin"));
  const std::string md5a2 = Md5Sum(home.File("a2.bin"));
  const std::string md5b = Md5Sum(home.File("b.bin"));
  // If no digest could be computed, the test stops here and does not go on to compare the rows
  // with an unusable value.
  ASSERT_EQ(md5a1.size(), 32u);
  // Only the second image gets a description, so the other rows must show "<Unknown>". The quotes
  // in it test the escaping in the JSON output and their plain form in the table.
  EXPECT_EQ(RunCli({"dict", "set", md5a2, "Award \"Medallion\" 6.0"}, home.path).code, 0);

  struct Case {
    std::string file;
    std::vector<std::string> options;
    std::vector<InfoRow> rows;
  };
  // The row for slot 4: the first image takes slot 1 and the 512 KB image takes 2 and 3.
  const InfoRow empty3{4, 1, "empty", 0, "", "<Unknown>", "<Empty Bank>"};
  auto emptyAt = [](int bank) { return InfoRow{bank, 1, "empty", 0, "", "<Unknown>", "<Empty Bank>"}; };
  // A file without the start signature loads as empty banks, and every row
  // says why.
  const std::string foreign =
      home.File("c.bin") + " holds no image in the boards' format (no image start signature); its banks are shown empty.";
  auto foreignAt = [&](int bank) {
    InfoRow row = emptyAt(bank);
    row.warning = foreign;
    return row;
  };
  // The number of rows follows the board and not the file. Aldra Pro has 1 MB, that is four slots,
  // so the 512 KB file c.bin still gives four rows. Orvik Pro and auto go up to 2 MB, so the 1 MB
  // file b.bin fills slots 1 to 4 and empty banks follow from 5 to 8.
  const Case cases[] = {
      {"a.bin",
       {"--board", "aldra-pro"},
       {{1, 1, "256K", kBank, md5a1, "<Unknown>", "a.bin"},
        {2, 2, "512K", 2 * kBank, md5a2, "Award \\\"Medallion\\\" 6.0", "a.bin"},
        empty3}},
      {"a.bin",
       {},  // auto: filled with empty banks up to 2 MB
       {{1, 1, "256K", kBank, md5a1, "<Unknown>", "a.bin"},
        {2, 2, "512K", 2 * kBank, md5a2, "Award \\\"Medallion\\\" 6.0", "a.bin"},
        emptyAt(4), emptyAt(5), emptyAt(6), emptyAt(7), emptyAt(8)}},
      {"b.bin", {"--board", "aldra-lite"}, {{1, 4, "1M", kMB, md5b, "<Unknown>", "b.bin"}}},
      {"b.bin", {"--board", "orvik-pro"}, {{1, 4, "1M", kMB, md5b, "<Unknown>", "b.bin"}, emptyAt(5), emptyAt(6),
                                           emptyAt(7), emptyAt(8)}},
      {"c.bin", {"--board", "aldra-pro"}, {foreignAt(1), foreignAt(2), foreignAt(3), foreignAt(4)}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    // The options are already in args, so --board ends up in front of the command.
    args.insert(args.end(), {"info", home.File(c.file), "--json"});
    RunResult r = RunCli(args, home.path);
    EXPECT_EQ(r.code, 0) << c.file << r.err;
    EXPECT_EQ(r.out, InfoJson(c.rows)) << c.file;
    // Standard error says it too, and only for the file that needs it.
    EXPECT_EQ(Contains(r.err, "holds no image in the boards' format"), c.file == "c.bin") << c.file << r.err;
  }

  // The table shows the same banks, with the bank numbers of the info text.
  RunResult table = RunCli({"--board", "aldra-pro", "info", home.File("a.bin")}, home.path);
  EXPECT_EQ(table.code, 0);
  EXPECT_TRUE(Contains(table.out, "2,3")) << table.out;
  // The size is accepted with or without a separator between the thousands.
  EXPECT_TRUE(Contains(table.out, "524,288") || Contains(table.out, "524288")) << table.out;
  EXPECT_TRUE(Contains(table.out, "Award \"Medallion\" 6.0")) << table.out;
}

TEST(CliInfo, RefusesFilesTheImageModelRefuses) {
  TempHome home;
  WriteBytes(home.File("odd.bin"), std::vector<uint8_t>(300 * 1024, 0));
  // 2 MB is too much for Aldra Pro but fits Orvik Pro. The last line of the test opens the same
  // file with that board, which proves that the refusal comes from the board's size and not from
  // the content.
  WriteBytes(home.File("big.bin"), BiosImage(2 * kMB, kBank, 3));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"info", home.File("odd.bin")}, "Flash image file is an invalid size"},
      {{"--board", "aldra-pro", "info", home.File("big.bin")}, "Flash image file is an invalid size"},
      {{"info", home.File("none.bin")}, "none.bin"},
  };
  for (const Case& c : cases) {
    RunResult r = RunCli(c.args, home.path);
    EXPECT_EQ(r.code, 1) << c.message;
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
  }
  EXPECT_EQ(RunCli({"--board", "orvik-pro", "info", home.File("big.bin"), "--json"}, home.path).code, 0);
}

TEST(CliDict, UpdateRefusesAnAnswerOtherThan2xx) {
  // The body looks like a dictionary all the same: nothing of it is merged.
  TempHome home;
  ASSERT_EQ(RunCli({"dict", "set", std::string(32, 'a'), "Local"}, home.path).code, 0);
  const std::string before = ReadText(home.File("bios.ini"));
  const std::string body = "Rom = \"Error page\",0x" + std::string(32, 'e') + "\r\n";
  for (const char* status : {"404 Not Found", "500 Internal Server Error"}) {
    // The length announced matches the body, so the answer is complete and nothing but its status
    // can be the reason for refusing it.
    aldrabm::test::TTestHttpServer server(aldrabm::test::THttpAnswer::Raw,
                                          std::string("HTTP/1.0 ") + status + "\r\nContent-Length: " +
                                              std::to_string(body.size()) + "\r\n\r\n" + body);
    RunResult r = RunCli({"dict", "update", "--url", server.Url()}, home.path);
    EXPECT_EQ(r.code, 1) << status << "\n" << r.err;
    EXPECT_TRUE(Contains(r.err, "Could not retrieve BIOS description file from server.")) << r.err;
    // The first three characters of the status are its number: "404 Not Found" must be reported as
    // "HTTP status 404".
    EXPECT_TRUE(Contains(r.err, std::string("HTTP status ") + std::string(status).substr(0, 3))) << r.err;
    EXPECT_EQ(r.out, "") << status;
    EXPECT_EQ(ReadText(home.File("bios.ini")), before) << status;
  }
}

// A file named with --dict for reading has to exist, otherwise a typing error would pass for an
// empty dictionary. The commands that write may create it.
TEST(CliDict, DictionaryNamedWithDictMustExist) {
  TempHome home;
  WriteBytes(home.File("image.bin"), BiosImage(kBank, kBank, 5));
  const std::string missing = home.File("typo.ini");
  // The dictionary path must stay the last argument of each row, because the check below takes it
  // from args.back(). The last row names a folder, which exists but cannot be read as a
  // dictionary.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dict", "list", "--dict", missing},
        std::vector<std::string>{"dict", "list", "--json", "--dict", missing},
        std::vector<std::string>{"info", home.File("image.bin"), "--dict", missing},
        std::vector<std::string>{"dict", "list", "--dict", home.path}}) {
    RunResult r = RunCli(args, home.path);
    EXPECT_EQ(r.code, 1) << args[0] << " " << args[1];
    EXPECT_EQ(r.out, "") << args[0] << " " << args[1];
    EXPECT_TRUE(Contains(r.err, "Cannot open dictionary file \"" + args.back() + "\"")) << r.err;
  }
  // This has to come before the "dict set" below, which creates the very same file.
  EXPECT_FALSE(fs::exists(missing));
  // Without --dict a missing bios.ini is an empty dictionary, as in the
  // desktop program; set and update may create the file they name.
  EXPECT_EQ(RunCli({"dict", "list"}, home.path).code, 0);
  EXPECT_EQ(RunCli({"info", home.File("image.bin")}, home.path).code, 0);
  EXPECT_EQ(RunCli({"dict", "set", std::string(32, 'b'), "New", "--dict", missing}, home.path).code, 0);
  EXPECT_EQ(RunCli({"dict", "list", "--dict", missing}, home.path).out, std::string(32, 'b') + "  New\n");
  const std::string created = home.File("fresh.ini");
  aldrabm::test::TTestHttpServer server(aldrabm::test::THttpAnswer::Complete,
                                        "Rom = \"Served\",0x" + std::string(32, 'c') + "\r\n");
  RunResult update = RunCli({"dict", "update", "--url", server.Url(), "--dict", created}, home.path);
  EXPECT_EQ(update.code, 0) << update.err;
  EXPECT_TRUE(fs::exists(created));
}

TEST(CliTerminal, OutsideTextShowsControlCharactersVisibly) {
  // A downloaded dictionary and a file name that try to drive the terminal:
  // an OSC title change, a CSI in its 8-bit (C1) form, a bell, a tab.
  TempHome home;
  const std::string image = home.File("x\x1b[2J.bin");
  const std::vector<uint8_t> bytes = BiosImage(kBank, kBank, 9);
  WriteBytes(image, bytes);
  const std::string digest = Md5Sum(image);
  ASSERT_EQ(digest.size(), 32u);
  // The literal is split after \x9b because a hexadecimal escape takes in all the hex digits that
  // follow, and "31" would become part of it. C2 9B is the UTF-8 form of the control character
  // U+009B, while C3 A9 is an ordinary letter that must survive.
  const std::string evil = "Award\x1b]0;owned\x07 \xc2\x9b" "31m\tC\xc3\xa9";
  WriteText(home.File("bios.ini"), "Rom = \"" + evil + "\",0x" + digest + "\r\n");

  RunResult list = RunCli({"dict", "list"}, home.path);
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.out, digest + "  Award\\x1b]0;owned\\x07 \\xc2\\x9b31m\\x09C\xc3\xa9\n");
  RunResult json = RunCli({"dict", "list", "--json"}, home.path);
  EXPECT_EQ(json.out, "[\n {\"md5\": \"" + digest +
                          "\", \"description\": \"Award\\u001b]0;owned\\u0007 \\u009b31m\\tC\xc3\xa9\"}\n]\n");

  RunResult info = RunCli({"--board", "aldra-pro", "info", image}, home.path);
  EXPECT_EQ(info.code, 0) << info.err;
  EXPECT_TRUE(Contains(info.out, "Award\\x1b]0;owned\\x07 \\xc2\\x9b31m\\x09C\xc3\xa9")) << info.out;
  EXPECT_TRUE(Contains(info.out, "x\\x1b[2J.bin")) << info.out;
  // Searches for the raw bytes themselves, because the Contains checks on the info table would
  // still pass if an unescaped copy stood elsewhere in it.
  for (const std::string& out : {list.out, info.out}) {
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos);
  }
  RunResult infoJson = RunCli({"--board", "aldra-pro", "info", image, "--json"}, home.path);
  EXPECT_TRUE(Contains(infoJson.out, "\"file\": \"x\\u001b[2J.bin\"")) << infoJson.out;

  // Messages name files as they are, made visible too.
  RunResult missing = RunCli({"dict", "list", "--dict", home.File("a\x1b[31m.ini")}, home.path);
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(Contains(missing.err, "a\\x1b[31m.ini")) << missing.err;
  EXPECT_EQ(missing.err.find('\x1b'), std::string::npos) << missing.err;
}

TEST(CliInfo, RefusesWhatCannotBeAnImageAtOnce) {
  // Each of these was read whole before: /dev/zero until memory ran out.
  TempHome home;
  // Nothing ever writes to this FIFO. Opening it in the ordinary blocking way would wait for a
  // writer without end, so the program has to look at the file type first.
  ASSERT_EQ(mkfifo(home.File("pipe").c_str(), 0644), 0);
  {
    std::ofstream huge(home.File("huge.bin"), std::ios::binary);
    // Moving to the last byte and writing just that one gives the file a size of 700 MB without
    // writing all its content. The block around the stream closes it, so the full size is on disk
    // before the program runs.
    huge.seekp(700ll * 1024 * 1024 - 1);
    huge.put('\0');
  }
  struct Case {
    std::string file;
    std::string message;
  };
  // The device and the FIFO are refused for their type, the huge file for its size. The message
  // must name that reason, and standard output has to stay empty so that no partial listing is
  // taken for a result.
  const Case cases[] = {
      {"/dev/zero", "Cannot read file \"/dev/zero\". It is a device, not a regular file"},
      {home.File("pipe"), "It is a FIFO, not a regular file"},
      {home.File("huge.bin"), "Flash image file is an invalid size"},
  };
  for (const Case& c : cases) {
    RunResult r = RunCli({"info", c.file}, home.path);
    EXPECT_EQ(r.code, 1) << c.file;
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    EXPECT_EQ(r.out, "") << c.file;
  }
}
