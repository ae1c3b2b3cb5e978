// SPDX-License-Identifier: GPL-3.0-or-later
// The framing a write reads (and, on the Aldra Lite, writes) the board with:
// auto proves the fast framing on the board first and falls back to the
// described one, saying so once, when the board does not follow it; --framing
// and the Framing setting force either; --plain is described throughout.
// The virtual boards' faults no-fast-latch and three-write-clock stand for
// boards that do not follow the fast framings.
#include <gtest/gtest.h>

#include <random>

#include "cli_test_util.h"
#include "tests/support/env_scope.h"
#include "tests/support/text.h"

using namespace clitest;

namespace {

using aldrabm::test::Contains;
using aldrabm::test::Count;

using aldrabm::test::RandomBytes;

constexpr char kFallback[] = "does not prove the fast framing";

struct TFramingCase {
  const char* board;
  size_t flashSize;
  const char* fault;  // a board that does not follow its fast framing
};

const TFramingCase kCases[] = {
    {"aldra-pro", kMB, "fault=no-fast-latch"},
    {"orvik-pro", 2 * kMB, "fault=no-fast-latch"},
    {"aldra-lite", kMB, "fault=three-write-clock"},
};

void PrintTo(const TFramingCase& c, std::ostream* os) { *os << c.board; }

class CliFraming : public ::testing::TestWithParam<TFramingCase> {
 protected:
  // The range: bank 2 where the board has sectors, else the whole flash. The
  // board holds random bytes in the range's first 64 KB (so that the proof's
  // sample varies) and is blank elsewhere; the file clears bits in the first
  // 4 KB and fills 4 KB further on, so the write needs no erase and stays
  // short.
  void SetUp() override { Fill(5); }
  void Fill(uint32_t seed) {
    const bool lite = std::string(GetParam().board) == "aldra-lite";
    at = lite ? 0 : kBank;
    std::vector<uint8_t> chip(GetParam().flashSize, 0xFF);
    const std::vector<uint8_t> head = RandomBytes(0x10000, seed);
    std::copy(head.begin(), head.end(), chip.begin() + static_cast<long>(at));
    WriteBytes(state, chip);
    bytes.assign(chip.begin() + static_cast<long>(at), chip.begin() + static_cast<long>(at + (lite ? kMB : kBank)));
    const std::vector<uint8_t> mask = RandomBytes(0x1000, seed + 1), fresh = RandomBytes(0x1000, seed + 2);
    for (size_t i = 0; i < 0x1000; ++i) {
      bytes[i] &= mask[i];
      bytes[0x20000 + i] = fresh[i];
    }
    WriteBytes(image, bytes);
    if (!lite) bankArgs = {"--bank", "2"};
  }
  RunResult Write(const std::string& options, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--port-backend", "sim:" + std::string(GetParam().board) + options + ":" + state,
                                     "write", image};
    args.insert(args.end(), bankArgs.begin(), bankArgs.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return RunCli(args, home.path);
  }
  bool Holds() {
    const std::vector<uint8_t> now = ReadBytes(state);
    return now.size() >= at + bytes.size() && std::equal(bytes.begin(), bytes.end(), now.begin() + at);
  }

  TempHome home;
  const std::string state = home.File("state.bin"), image = home.File("image.bin");
  std::vector<uint8_t> bytes;
  std::vector<std::string> bankArgs;
  size_t at = 0;  // where the range starts
};

INSTANTIATE_TEST_SUITE_P(Boards, CliFraming, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TFramingCase>& info) {
                           std::string name = info.param.board;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

}  // namespace

TEST_P(CliFraming, ABoardThatDoesNotFollowTheFastFramingIsWrittenInTheDescribedOne) {
  const std::string fault = std::string(",") + GetParam().fault;
  RunResult r = Write(fault);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Count(r.err, kFallback), 1u) << "said once: " << r.err;
  EXPECT_TRUE(Contains(r.err, "this run uses the described framing")) << r.err;
  EXPECT_TRUE(Contains(r.out, "Successfully verified")) << r.out;
  EXPECT_TRUE(Holds());
}

// A blank board proves nothing by reading: the write says so, and then that
// its first bytes proved the fast framing. Both are status texts, which
// --quiet leaves out: a quiet write that succeeds prints nothing on stderr,
// also where no XDG_RUNTIME_DIR is set (root, a service).
TEST_P(CliFraming, AQuietWriteToABlankBoardSaysNothingOnStderr) {
  aldrabm::test::TScopedEnv noRuntimeDir("XDG_RUNTIME_DIR", nullptr);
  for (bool quiet : {false, true}) {
    fs::remove(state);
    std::vector<std::string> extra;
    if (quiet) extra.push_back("-q");
    RunResult r = Write("", extra);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "Successfully verified")) << r.out;
    if (quiet) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(Count(r.err, kFallback), 1u) << r.err;
      EXPECT_TRUE(Contains(r.err, "The bytes written first proved the fast framing")) << r.err;
    }
    EXPECT_TRUE(Holds());
  }
}

TEST_P(CliFraming, AFollowingBoardIsWrittenFastWithoutANote) {
  RunResult r = Write("");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(Contains(r.err, kFallback)) << r.err;
  EXPECT_TRUE(Holds());
}

TEST_P(CliFraming, ForcingTheFastFramingOnABoardThatDoesNotFollowItNeverPassesAWrongByte) {
  // What the proof is for: forced, the fault is not harmless. The misread
  // first read plans erases the range does not need, and only because every
  // byte that differs from what is expected is read again in whole read
  // cycles before it counts does the write still end holding the file. The
  // forced framing is the reads' only: a misframed write cycle would program
  // another address. The Lite's misframed reads fail their sync check.
  const std::string fault = std::string(",") + GetParam().fault;
  RunResult r = Write(fault, {"--framing", "fast"});
  EXPECT_FALSE(Contains(r.err, kFallback)) << r.err;
  if (std::string(GetParam().board) == "aldra-lite") {
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_FALSE(Contains(r.out, "Successfully verified")) << r.out;
  } else {
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "sectors erased")) << r.out;
    EXPECT_TRUE(Holds());
  }
}

TEST_P(CliFraming, TheDescribedFramingNeedsNoProof) {
  const std::string fault = std::string(",") + GetParam().fault;
  struct Case {
    const char* what;
    std::string ini;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {"--framing described", "", {"--framing", "described"}},
      {"the Framing setting", "[System]\nFraming=described\n", {}},
      {"--plain, over --framing fast", "", {"--plain", "--framing", "fast"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(home.File("aldrabm.ini"), c.ini);
    Fill(7);
    RunResult r = Write(fault, c.extra);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(Contains(r.err, kFallback)) << r.err;
    EXPECT_TRUE(Holds());
  }
}

TEST(CliFramingChoice, AnErasedSampleProvesNothingAndAnUnknownModeIsRefused) {
  TempHome home;
  const std::string state = home.File("state.bin"), image = home.File("image.bin");
  std::vector<uint8_t> bytes(kBank, 0xFF);
  std::fill_n(bytes.begin(), 0x1000, 0x00);
  WriteBytes(image, bytes);
  RunResult r = RunCli({"--port-backend", "sim:aldra-pro:" + state, "write", image, "--bank", "2"}, home.path);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "one byte value only")) << r.err;
  const std::vector<uint8_t> now = ReadBytes(state);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), now.begin() + kBank));

  RunResult bad = RunCli({"--port-backend", "sim:aldra-pro:" + state, "--framing", "quick", "write", image, "--bank", "2"},
                         home.path);
  EXPECT_EQ(bad.code, 1);
  EXPECT_TRUE(Contains(bad.err, "--framing")) << bad.err;
}

// Every command whose bytes are kept or compared proves the framing on its own
// range, as a write does: on a board that does not follow the fast framing,
// read holds the chip, verify and diff of the range the board holds agree,
// and each run says once that it uses the described framing.
TEST_P(CliFraming, EveryReadThatKeepsOrComparesProvesTheFramingFirst) {
  const std::string backend = "sim:" + std::string(GetParam().board) + "," + GetParam().fault + ":" + state;
  const std::vector<uint8_t> chip = ReadBytes(state);
  WriteBytes(image, std::vector<uint8_t>(chip.begin() + static_cast<long>(at),
                                         chip.begin() + static_cast<long>(at + bytes.size())));
  const std::string out = home.File("out.bin");
  struct Step {
    const char* what;
    std::vector<std::string> args;
    const char* said;  // on stdout
  };
  std::vector<std::string> verify = {"verify", image}, diff = {"diff", image};
  verify.insert(verify.end(), bankArgs.begin(), bankArgs.end());
  diff.insert(diff.end(), bankArgs.begin(), bankArgs.end());
  const Step steps[] = {
      {"read", {"read", out}, "Finished reading"},
      {"verify", verify, "Successfully verified"},
      {"diff", diff, "agree"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    std::vector<std::string> args = {"--port-backend", backend};
    args.insert(args.end(), s.args.begin(), s.args.end());
    RunResult r = RunCli(args, home.path);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Count(r.err, kFallback), 1u) << r.err;
    EXPECT_TRUE(Contains(r.out, s.said)) << r.out;
  }
  EXPECT_EQ(ReadBytes(out), chip) << "the file read is not the chip";
  // Forced described: no proof, no note, the same bytes.
  fs::remove(out);
  RunResult r = RunCli({"--port-backend", backend, "--framing", "described", "read", out}, home.path);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(Contains(r.err, kFallback)) << r.err;
  EXPECT_EQ(ReadBytes(out), chip);
}
