// SPDX-License-Identifier: GPL-3.0-or-later
// identify as a user runs it: on image files in the boards' format and
// without it, and on virtual boards read whole, in text and JSON.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_test_util.h"

using namespace clitest;

namespace {

std::string Sim(const std::string& board, const std::string& state) { return "sim:" + board + ":" + state; }

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The JSON object of bank `bank` in identify's or info's output (one a line),
// without the comma between objects.
std::string BankLine(const std::string& out, int bank) {
  const std::string key = "{\"bank\": " + std::to_string(bank) + ",";
  const size_t at = out.find(key);
  if (at == std::string::npos) return std::string();
  std::string line = out.substr(at, out.find('\n', at) - at);
  if (!line.empty() && line.back() == ',') line.pop_back();
  return line;
}

// A 256 KB SeaBIOS bank: the 128 KB bios.bin twice, as a 128 KB build fills
// a 256 KB bank (the part that is cut when the file is larger).
std::vector<uint8_t> SeaBiosBank(const std::string& path) {
  std::vector<uint8_t> bios = ReadBytes(path);
  if (bios.size() > kBank / 2) bios.erase(bios.begin(), bios.end() - static_cast<long>(kBank / 2));
  std::vector<uint8_t> bank;
  while (bank.size() < kBank) bank.insert(bank.end(), bios.begin(), bios.end());
  bank.resize(kBank);
  return bank;
}

// A SeaBIOS build written to a bank of each virtual board is named in that
// bank when identify reads the board; the blank banks around it are erased.
// The Aldra Lite's smallest bank is 512 KB: a 256 KB image goes there
// doubled, and only at an odd bank, so it takes bank 3.
TEST(CliIdentify, BoardReadNamesTheSeaBiosWrittenToABank) {
  const std::string bios = "/usr/share/seabios/bios.bin";
  if (!fs::exists(bios)) GTEST_SKIP() << bios << " is missing: install the seabios package";
  struct Case {
    std::string board;
    int bank;
    std::vector<int> seaBanks;
  } cases[] = {{"orvik-pro", 2, {2}}, {"aldra-pro", 2, {2}}, {"aldra-lite", 3, {3, 4}}};
  for (const Case& k : cases) {
    TempHome home;
    const std::string state = home.File("state.bin"), image = home.File("seabios-256k.bin");
    WriteBytes(image, SeaBiosBank(bios));
    RunResult w = RunCli({"--port-backend", Sim(k.board, state), "-q", "write", "--bank", std::to_string(k.bank), image},
                         home.path);
    ASSERT_EQ(w.code, 0) << k.board << ": " << w.err;

    RunResult text = RunCli({"--port-backend", Sim(k.board, state), "-q", "identify", "--board"}, home.path);
    ASSERT_EQ(text.code, 0) << k.board << ": " << text.err;
    const size_t at = text.out.find("Bank " + std::to_string(k.bank) + " (");
    ASSERT_NE(at, std::string::npos) << text.out;
    const size_t next = text.out.find("\nBank ", at);
    const std::string bank = text.out.substr(at, next - at);
    EXPECT_NE(bank.find("Vendor:      SeaBIOS\n"), std::string::npos) << k.board << "\n" << bank;
    EXPECT_NE(bank.find("Version:     1."), std::string::npos) << bank;
    EXPECT_EQ(Count(text.out, "Vendor:      SeaBIOS"), k.seaBanks.size()) << text.out;

    RunResult json = RunCli({"--port-backend", Sim(k.board, state), "-q", "identify", "--board", "--json"}, home.path);
    ASSERT_EQ(json.code, 0) << json.err;
    for (int b : k.seaBanks) {
      const std::string line = BankLine(json.out, b);
      EXPECT_NE(line.find("\"source\": \"slot\""), std::string::npos) << line;
      EXPECT_NE(line.find("\"vendor\": \"SeaBIOS\""), std::string::npos) << line;
    }
    const std::string first = BankLine(json.out, 1);
    EXPECT_NE(first.find("\"erased\": true"), std::string::npos) << first;
    EXPECT_NE(first.find("\"vendor\": \"unknown\""), std::string::npos) << first;
  }
}

// A bank in the boards' format is looked at itself: identify's bank object is
// info's with a contents object added, the dictionary names its digest, and
// what it holds (an AMI marker, an option ROM) is found.
TEST(CliIdentify, FileBanksShareInfosObjectsAndAddTheirContents) {
  TempHome home;
  std::vector<uint8_t> bytes = BiosImage(kMB, 2 * kBank, 5);
  const std::string marker = std::string(1, '\0') + "AMIBIOS (C)2003 American Megatrends, Inc." + '\0';
  std::memcpy(bytes.data() + 0x1000, marker.data(), marker.size());
  // An option ROM of 4 KB at 0x20000 of the second bank, summing to 0.
  const size_t rom = 2 * kBank + 0x20000;
  bytes[rom] = 0x55, bytes[rom + 1] = 0xAA, bytes[rom + 2] = 8;
  bytes[rom + 0x18] = 0x20, bytes[rom + 0x19] = 0;
  std::memcpy(bytes.data() + rom + 0x20, "PCIR\x86\x80\x0E\x10", 8);
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < 8 * 512; ++i) sum = static_cast<uint8_t>(sum + bytes[rom + i]);
  bytes[rom + 8 * 512 - 1] = static_cast<uint8_t>(0x100 - sum);
  const std::string image = home.File("image.bin"), dict = home.File("bios.ini");
  WriteBytes(image, bytes);
  std::vector<uint8_t> firstBank = Slice(bytes, 0, 2 * kBank);
  WriteBytes(home.File("first.bin"), firstBank);
  WriteText(dict, "Rom = \"Test board 1.0\",0x" + Md5Sum(home.File("first.bin")) + "\r\n");

  RunResult info = RunCli({"--board", "aldra-pro", "info", image, "--json", "--dict", dict}, home.path);
  RunResult id = RunCli({"--board", "aldra-pro", "identify", image, "--json", "--dict", dict}, home.path);
  ASSERT_EQ(info.code, 0) << info.err;
  ASSERT_EQ(id.code, 0) << id.err;
  for (int bank : {1, 3}) {
    const std::string infoLine = BankLine(info.out, bank), idLine = BankLine(id.out, bank);
    ASSERT_FALSE(infoLine.empty()) << info.out;
    // Info's object without its closing brace begins identify's.
    EXPECT_EQ(idLine.rfind(infoLine.substr(0, infoLine.size() - 1) + ", \"contents\": {\"source\": \"bank\"", 0), 0u)
        << infoLine << "\n" << idLine;
  }
  const std::string first = BankLine(id.out, 1), second = BankLine(id.out, 3);
  EXPECT_NE(first.find("\"description\": \"Test board 1.0\", \"crc32\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"vendor\": \"AMI\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"version\": \"AMIBIOS (C)2003 American Megatrends, Inc.\""), std::string::npos) << first;
  EXPECT_NE(second.find("\"vendor\": \"unknown\""), std::string::npos) << second;
  EXPECT_NE(second.find("{\"offset\": 131072, \"size\": 4096, \"checksum_valid\": true, \"vendor_id\": \"8086\", "
                        "\"device_id\": \"100E\"}"),
            std::string::npos)
      << second;

  RunResult text = RunCli({"--board", "aldra-pro", "identify", image, "--dict", dict}, home.path);
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("Bank 1,2 (512K, 524288 bytes, image.bin)\n  MD5:"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Test board 1.0"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  Vendor:      AMI\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  Option ROMs:\n    at 0x20000, 4096 bytes, checksum valid, PCI 8086:100E\n"),
            std::string::npos)
      << text.out;
}

// A file shorter than the flash: the banks past its end have no bytes, and
// say so (null contents in JSON).
TEST(CliIdentify, BanksPastTheFileHaveNoContents) {
  TempHome home;
  const std::string image = home.File("short.bin");
  WriteBytes(image, std::vector<uint8_t>(kBank, 0xFF));
  RunResult text = RunCli({"--board", "aldra-pro", "identify", image}, home.path);
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("Bank 1 (empty; its slot's 256 KB, no image in the boards' format)\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("(erased: every byte 0xFF)"), std::string::npos);
  EXPECT_NE(text.out.find("Bank 4 (empty): no bytes, " + image + " ends before it\n"), std::string::npos) << text.out;
  RunResult json = RunCli({"--board", "aldra-pro", "identify", image, "--json"}, home.path);
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_NE(BankLine(json.out, 2).find("\"contents\": null}"), std::string::npos) << json.out;
  // The warning info gives for bytes without the boards' signature stands
  // in identify's objects as in info's, and on stderr.
  RunResult info = RunCli({"--board", "aldra-pro", "info", image, "--json"}, home.path);
  ASSERT_EQ(info.code, 0) << info.err;
  EXPECT_EQ(json.err, info.err);
  EXPECT_NE(info.err.find("no image start signature"), std::string::npos) << info.err;
  for (int bank : {1, 2}) {
    const std::string infoLine = BankLine(info.out, bank);
    EXPECT_EQ(BankLine(json.out, bank).rfind(infoLine.substr(0, infoLine.size() - 1) + ", \"contents\": ", 0), 0u)
        << infoLine << "\n" << BankLine(json.out, bank);
  }
}

TEST(CliIdentify, RefusesWhatItCannotLookAt) {
  TempHome home;
  const std::string image = home.File("image.bin");
  WriteBytes(image, std::vector<uint8_t>(kBank, 0xFF));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"identify"}, "identify needs FILE, or --board to read the board"},
      {{"identify", image, "--board"}, "identify takes FILE or --board, not both"},
      {{"identify", image, "--dict", home.File("missing.ini")}, "Cannot open dictionary file"},
      {{"identify", home.File("missing.bin")}, "missing.bin"},
      {{"identify", "--board", "no-such-board"}, "no-such-board"},
  };
  for (const Case& k : cases) {
    RunResult r = RunCli(k.args, home.path);
    EXPECT_EQ(r.code, 1) << k.args.back() << ": " << r.err;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // An image of a size no flash takes is refused as info refuses it.
  WriteBytes(image, std::vector<uint8_t>(1000, 0));
  RunResult odd = RunCli({"identify", image}, home.path);
  EXPECT_EQ(odd.code, 1);
  EXPECT_NE(odd.err.find("Flash image file is an invalid size"), std::string::npos) << odd.err;
}

}  // namespace
