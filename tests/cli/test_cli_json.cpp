// SPDX-License-Identifier: GPL-3.0-or-later
// aldrabm-cli --json: every command's output is one value valid against the
// schema in the repository (checked by python3-jsonschema), stdout carries
// nothing else, and a failed run still prints its object with the exit code
// it exits with.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli_test_util.h"
#include "tests/support/text.h"

using namespace clitest;

namespace {

using aldrabm::test::Contains;

const std::string kSchema = std::string(ALDRABM_TEST_DATA_DIR) + "/../../cli/aldrabm-cli.schema.json";
const std::string kValidator = std::string(ALDRABM_TEST_DATA_DIR) + "/validate_json.py";

std::string Sim(const std::string& spec, const std::string& state) { return "sim:" + spec + ":" + state; }

// Validates text against the schema's definition; the validator's errors, or
// "" when it is valid.
std::string SchemaErrors(const TempHome& home, const std::string& definition, const std::string& text) {
  const std::string value = home.File("value.json"), errors = home.File("errors.txt");
  WriteText(value, text);
  const std::string command =
      "'" + kValidator + "' '" + kSchema + "' '" + definition + "' '" + value + "' 2>'" + errors + "'";
  const int status = std::system(command.c_str());
  if (status == 0) return "";
  const std::string why = ReadText(errors);
  return why.empty() ? "the validator failed without a word (status " + std::to_string(status) + ")" : why;
}

// An image of 0xFF but for three bytes: a board written with it is not blank
// at 0x040010 first, in three bytes.
std::vector<uint8_t> AlmostBlank() {
  std::vector<uint8_t> image(kMB, 0xFF);
  image[0x040010] = 0x00;
  image[0x040011] = 0x7F;
  image[0x0F0000] = 0x12;
  return image;
}

}  // namespace

// The schema is a draft 2020-12 schema, and it refuses what it must: a check
// that passes everything would make every test below pass.
TEST(CliJsonSchema, IsValidAndRefusesWrongObjects) {
  TempHome home;
#define BANK                                                                                                      \
  "\"bank\": 1, \"slots\": 1, \"class\": \"empty\", \"size\": 0, \"md5\": \"\", \"description\": \"\", " \
  "\"file\": \"\""
  EXPECT_EQ(SchemaErrors(home, "dict_list", "[]"), "");
  // The objects the refusals below differ from are valid.
  EXPECT_EQ(SchemaErrors(home, "info", "[{" BANK "}]"), "");
  EXPECT_EQ(SchemaErrors(home, "identify", "[{" BANK ", \"contents\": null}]"), "");
  struct Case {
    const char* definition;
    const char* text;
  };
  const Case refused[] = {
      {"dict_list", "[{\"md5\": \"xyz\", \"description\": \"a\"}]"},
      {"detect", "{\"detected\": true, \"board\": \"Aldra Pro\", \"device_code\": \"0x01D5\"}"},
      {"report", "{\"command\": \"read\"}"},
      {"dict_list", "[] []"},
      // A bank of info's carries no contents, one of identify's must; a
      // small image's digests come together.
      {"info", "[{" BANK ", \"contents\": null}]"},
      {"identify", "[{" BANK "}]"},
      {"info", "[{" BANK ", \"fill\": \"repeated\"}]"},
  };
  for (const Case& c : refused) EXPECT_NE(SchemaErrors(home, c.definition, c.text), "") << c.text;
#undef BANK
}

// Every command with --json, on a virtual board where it needs one: the output
// is its definition's, and the exit code the one the object states.
TEST(CliJson, EveryCommandsOutputFollowsTheSchema) {
  TempHome home;
  const std::string state = home.File("state.bin");
  const std::vector<uint8_t> image = BiosImage(kMB, kBank, 71);
  WriteBytes(state, std::vector<uint8_t>(kMB, 0xFF));
  WriteBytes(home.File("image.bin"), image);
  std::vector<uint8_t> changed = image;
  changed[0x050000] ^= 0xFF;
  WriteBytes(home.File("changed.bin"), changed);
  // A 64 KB image, which info and identify fill to its bank.
  WriteBytes(home.File("small.bin"), std::vector<uint8_t>(image.begin(), image.begin() + 0x10000));
  const std::string board = Sim("aldra-pro,sector-erase=2000", state);
  struct Case {
    std::vector<std::string> args;
    const char* definition;
    int code;
    std::vector<std::string> parts;  // in stdout
  };
  // In order: each case finds the board as the cases before left it.
  const Case cases[] = {
      {{"--port-backend", board, "detect", "--json"}, "detect", 0, {"\"Aldra Pro\""}},
      {{"--port-backend", "sim:none", "detect", "--json"}, "detect", 2, {"\"device_code\": null"}},
      {{"--port-backend", board, "blank", "--json"}, "report", 0, {"\"outcome\": \"success\"", "\"not_blank\": 0"}},
      {{"--port-backend", board, "write", home.File("image.bin"), "--json"},
       "report",
       0,
       {"\"command\": \"write\"", "\"board\": \"Aldra Pro\"", "\"size\": 1048576", "\"programmed\": "}},
      {{"--port-backend", board, "verify", home.File("image.bin"), "--json"}, "report", 0, {"\"differing\": 0"}},
      {{"--port-backend", board, "verify", home.File("changed.bin"), "--json"},
       "report",
       3,
       {"\"outcome\": \"differs\"", "\"differing\": 1", "0x050000"}},
      {{"--port-backend", board, "diff", home.File("changed.bin"), "--json"}, "diff", 3, {"\"differing\": 1"}},
      {{"--port-backend", board, "diff", home.File("image.bin"), "--json"}, "diff", 0, {"\"ranges\": []"}},
      {{"--port-backend", board, "read", home.File("out.bin"), "--json"}, "report", 0, {"\"read_again\": "}},
      {{"--port-backend", board, "blank", "--bank", "2", "--json"}, "report", 3, {"\"outcome\": \"not_blank\""}},
      {{"--port-backend", board, "erase", "--bank", "2", "--json"}, "report", 0, {"\"address\": 262144"}},
      {{"history", "--json"}, "history", 0, {"\"command\": \"erase\""}},
      {{"--port-backend", board, "restore", "1", "--json"},
       "report",
       0,
       {"\"command\": \"restore\"", "-aldra-pro-0x040000-0x07FFFF-", ".bin\", \"address\": 262144"}},
      {{"info", home.File("image.bin"), "--json"}, "info", 0, {"\"bank\": 1"}},
      {{"info", home.File("small.bin"), "--fill", "top", "--json"},
       "info",
       0,
       {"\"file_md5\": ", "\"filled_md5\": ", "\"fill\": "}},
      {{"--port-backend", board, "read", home.File("out.hex"), "--json"}, "report", 0, {"\"file\": "}},
      {{"info", home.File("out.hex"), "--json"}, "info", 0, {"\"bank\": 1"}},
      {{"identify", home.File("out.hex"), "--json"}, "identify", 0, {"\"contents\": {\"source\": \"bank\""}},
      {{"identify", home.File("small.bin"), "--json"}, "identify", 0, {"\"fill\": ", "\"contents\": {"}},
      {{"--port-backend", board, "identify", "--board", "--json"}, "identify", 0, {"\"contents\": "}},
      {{"dict", "set", "0123456789abcdef0123456789abcdef", "An entry"}, nullptr, 0, {}},
      {{"dict", "list", "--json"}, "dict_list", 0, {"An entry"}},
      {{"--port-backend", board, "doctor", "--json"}, "report", 0, {"\"command\": \"doctor\""}},
      // Failures print their object too.
      {{"--port-backend", "sim:none", "doctor", "--json"}, "report", 2, {"\"outcome\": \"failed\"", "board not detected"}},
      {{"--port-backend", "sim:none", "read", home.File("none.bin"), "--json"},
       "report",
       2,
       {"\"outcome\": \"failed\"", "\"exit_code\": 2", "\"board\": null"}},
      {{"--port-backend", board, "write", home.File("image.bin"), "--bank", "4", "--json"},
       "report",
       1,
       {"\"outcome\": \"failed\"", "\"exit_code\": 1", "\"error\": \"Error: "}},
  };
  for (const Case& c : cases) {
    RunResult r = RunCli(c.args, home.path);
    std::string name;
    for (const auto& a : c.args) name += " " + a;
    EXPECT_EQ(r.code, c.code) << name << "\n" << r.err;
    if (!c.definition) continue;
    EXPECT_EQ(SchemaErrors(home, c.definition, r.out), "") << name << "\n" << r.out;
    for (const std::string& part : c.parts) EXPECT_TRUE(Contains(r.out, part)) << name << ": " << part << "\n" << r.out;
    if (std::string(c.definition) == "report") {
      EXPECT_TRUE(Contains(r.out, "\"exit_code\": " + std::to_string(c.code) + ",")) << name << "\n" << r.out;
    }
  }
}

// What the report states is what happened: the backup it names is in the
// folder, the range and counts are the board's, a virtual board's real-port
// time is there, and the result lines went to stderr.
TEST(CliJson, TheReportStatesWhatTheRunDid) {
  TempHome home;
  const std::string state = home.File("state.bin");
  WriteBytes(state, BiosImage(kMB, kBank, 72));
  WriteBytes(home.File("blank.bin"), AlmostBlank());
  const std::string board = Sim("aldra-pro,sector-erase=2000", state);

  RunResult w = RunCli({"--port-backend", board, "write", home.File("blank.bin"), "--json"}, home.path);
  ASSERT_EQ(w.code, 0) << w.err;
  EXPECT_TRUE(Contains(w.err, "Successfully flashed memory in ")) << "the result line goes to stderr";
  const size_t at = w.out.find("\"backups\": [\"");
  ASSERT_NE(at, std::string::npos) << w.out;
  const size_t from = at + 13;
  const std::string backup = w.out.substr(from, w.out.find('"', from) - from);
  EXPECT_TRUE(fs::is_regular_file(home.File("backups/" + backup))) << backup;
  EXPECT_FALSE(Contains(w.out, "\"real_port_seconds\": null")) << w.out;
  EXPECT_TRUE(Contains(w.out, "\"units_erased\": 16")) << w.out;

  RunResult b = RunCli({"--port-backend", board, "blank", "--json"}, home.path);
  EXPECT_EQ(b.code, 3) << b.err;
  EXPECT_TRUE(Contains(b.out, "\"not_blank\": 3")) << b.out;
  EXPECT_TRUE(Contains(b.out, "\"first_not_blank\": 262160")) << b.out;  // 0x040010
  EXPECT_TRUE(Contains(b.out, "\"error\": \"not blank: 3 bytes differ from 0xFF, the first at 0x040010\"")) << b.out;
  EXPECT_TRUE(Contains(b.err, "not blank: 3 bytes differ from 0xFF, the first at 0x040010")) << b.err;
}

TEST(CliJson, ReadToStandardOutputWithJsonIsRefused) {
  TempHome home;
  const std::string state = home.File("state.bin");
  const std::vector<uint8_t> before = BiosImage(kMB, kBank, 73);
  WriteBytes(state, before);
  RunResult r = RunCli({"--port-backend", Sim("aldra-pro", state), "read", "-", "--json"}, home.path);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Contains(r.err, "read - --json")) << r.err;
}

// A run stopped with Ctrl+C prints its object too, with the stop's code.
TEST(CliJson, AStoppedRunReportsItsStop) {
  TempHome home;
  const std::string state = home.File("state.bin");
  WriteBytes(state, BiosImage(kMB, kBank, 74));
  RunResult r = RunCli({"--port-backend", Sim("aldra-pro,pace=1", state), "read", home.File("out.bin"), "--json"},
                       home.path, " of 1048576 bytes");
  EXPECT_EQ(r.code, 4) << r.err;
  EXPECT_EQ(SchemaErrors(home, "report", r.out), "") << r.out;
  EXPECT_TRUE(Contains(r.out, "\"outcome\": \"stopped\", \"exit_code\": 4, \"error\": \"Stopped by the user.\"")) << r.out;
  EXPECT_FALSE(fs::exists(home.File("out.bin")));
}
