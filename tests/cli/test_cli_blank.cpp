// SPDX-License-Identifier: GPL-3.0-or-later
// aldrabm-cli blank, and the same facts from an erase whose check fails.
#include <gtest/gtest.h>

#include "cli_test_util.h"
#include "tests/support/text.h"

using namespace clitest;

namespace {

using aldrabm::test::Contains;

std::string Sim(const std::string& spec, const std::string& state) { return "sim:" + spec + ":" + state; }

}  // namespace

TEST(CliBlank, ExitCodeAndTheFirstByteThatIsNot) {
  TempHome home;
  const std::string state = home.File("state.bin");
  // 0xFF but for two bytes in bank 2 and one in bank 4.
  std::vector<uint8_t> flash(kMB, 0xFF);
  flash[0x040010] = 0x00;
  flash[0x07FFFF] = 0xFE;
  flash[0x0F0000] = 0x12;
  WriteBytes(state, flash);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;  // on stdout
    std::string err;  // on stderr
  };
  const Case cases[] = {
      {{}, 3, "not blank: 3 bytes differ from 0xFF, the first at 0x040010\n", ""},
      {{"--bank", "1"}, 0, "Blank: all 262144 bytes at 0x000000 read 0xFF, in ", ""},
      {{"--bank", "2"}, 3, "not blank: 2 bytes differ from 0xFF, the first at 0x040010\n", ""},
      {{"--bank", "3"}, 0, "Blank: all 262144 bytes at 0x080000 read 0xFF", ""},
      {{"--bank", "4"}, 3, "not blank: 1 byte differs from 0xFF, the first at 0x0F0000\n", ""},
      {{"--bank", "5"}, 1, "", "The Aldra Pro has banks 1 to 4; there is no bank 5"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-q", "--port-backend", Sim("aldra-pro", state), "blank"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunCli(args, home.path);
    const std::string name = c.args.empty() ? "whole flash" : c.args.back();
    EXPECT_EQ(r.code, c.code) << name << "\n" << r.err;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << name;
    EXPECT_TRUE(Contains(r.err, c.err)) << name << "\n" << r.err;
  }
  EXPECT_EQ(ReadBytes(state), flash) << "a blank check only reads";
}

// A sector the erase cannot clear: the erase fails with the blank check's
// facts, counted over the whole range it erased.
TEST(CliBlank, AnEraseThatLeavesBytesSaysTheSameFacts) {
  TempHome home;
  const std::string state = home.File("state.bin");
  const std::vector<uint8_t> flash = BiosImage(kMB, kBank, 91);
  WriteBytes(state, flash);
  // Sector 5 (0x050000, in bank 2) is protected and keeps its bytes.
  size_t notBlank = 0, first = kMB;
  for (size_t a = 0x050000; a < 0x060000; ++a)
    if (flash[a] != 0xFF) {
      ++notBlank;
      first = std::min(first, a);
    }
  ASSERT_GT(notBlank, 1u);
  char expected[96];
  std::snprintf(expected, sizeof expected, "not blank: %zu bytes differ from 0xFF, the first at 0x%06zX", notBlank,
                first);
  RunResult r = RunCli({"-q", "--port-backend", Sim("aldra-pro,fault=protect/0x20,sector-erase=2000", state), "erase",
                        "--bank", "2", "--no-backup"},
                       home.path);
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_TRUE(Contains(r.err, expected)) << expected << "\n" << r.err;
  EXPECT_FALSE(Contains(r.out, "Erase completed")) << r.out;
}
