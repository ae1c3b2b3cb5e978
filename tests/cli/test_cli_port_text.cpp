// SPDX-License-Identifier: GPL-3.0-or-later
// --port is read in hexadecimal, with or without a 0x or $ prefix, as the
// Port setting is. A bare number that is no usual port address but one
// written in decimal (888 for 0x378) is most likely a mistake: the program
// says so on stderr, also with --quiet, and still uses the address as typed,
// since a card may sit there. The virtual board's base= puts it at any
// address, so each row shows which address the run really used.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_test_util.h"
#include "tests/support/text.h"

using namespace clitest;

namespace {

using aldrabm::test::Contains;

struct TPortCase {
  const char* port;      // the --port text
  const char* base;      // where the virtual board answers
  const char* warning;   // the whole stderr line, or "" for none
  int code;              // detect's exit code: 0 found at the address used, 2 not
};

const TPortCase kPortCases[] = {
    // Hexadecimal as written, each prefix as the settings reader takes it.
    {"378", "378", "", 0},
    {"0x378", "378", "", 0},
    {"0X378", "378", "", 0},
    {"$378", "378", "", 0},
    {"278", "278", "", 0},
    {"3BC", "3bc", "", 0},
    {"3bc", "3bc", "", 0},
    // Usual addresses written in decimal: read as typed, and said so.
    {"888", "378",
     "Warning: --port 888 is read as hexadecimal 0x888; the usual port 0x378 is 888 in decimal: give --port 378 for "
     "it (or --port 0x888 to keep 0x888 without this warning).",
     2},
    {"632", "278",
     "Warning: --port 632 is read as hexadecimal 0x632; the usual port 0x278 is 632 in decimal: give --port 278 for "
     "it (or --port 0x632 to keep 0x632 without this warning).",
     2},
    {"956", "3bc",
     "Warning: --port 956 is read as hexadecimal 0x956; the usual port 0x3BC is 956 in decimal: give --port 3BC for "
     "it (or --port 0x956 to keep 0x956 without this warning).",
     2},
    // A card that does sit at 0x888 is still used.
    {"888", "888",
     "Warning: --port 888 is read as hexadecimal 0x888; the usual port 0x378 is 888 in decimal: give --port 378 for "
     "it (or --port 0x888 to keep 0x888 without this warning).",
     0},
    // A prefix says hexadecimal was meant: no warning.
    {"0x888", "888", "", 0},
    {"$888", "888", "", 0},
    // Neither a usual address nor one in decimal: nothing to say.
    {"999", "378", "", 2},
    {"2F8", "2f8", "", 0},
};

TEST(CliPort, AddressesAreReadAsHexadecimalAndADecimalOneIsToldOf) {
  TempHome home;
  for (const TPortCase& c : kPortCases) {
    for (bool quiet : {false, true}) {
      std::vector<std::string> args = {"--port", c.port, "--port-backend", std::string("sim:aldra-pro,base=") + c.base};
      if (quiet) args.push_back("-q");
      args.push_back("detect");
      RunResult r = RunCli(args, home.path);
      const std::string what = std::string("--port ") + c.port + " against base=" + c.base + (quiet ? " -q" : "");
      EXPECT_EQ(r.code, c.code) << what << "\n" << r.out << r.err;
      EXPECT_EQ(Contains(r.out, "Aldra Pro detected"), c.code == 0) << what << "\n" << r.out;
      if (*c.warning) {
        EXPECT_EQ(r.err.rfind(std::string(c.warning) + "\n", 0), 0u) << what << "\n" << r.err;
        EXPECT_FALSE(Contains(r.out, "Warning")) << what << ": stdout stays the result's\n" << r.out;
      } else {
        EXPECT_FALSE(Contains(r.err, "Warning")) << what << "\n" << r.err;
      }
    }
  }
}

TEST(CliPort, TextThatIsNoAddressIsAUsageError) {
  TempHome home;
  for (const char* text : {"zz", "0x", "$", "0", "12345", "0x12345", "-378", "37 8"}) {
    RunResult r = RunCli({"--port", text, "--port-backend", "sim:aldra-pro", "detect"}, home.path);
    EXPECT_EQ(r.code, 1) << text << "\n" << r.err;
    EXPECT_TRUE(Contains(r.err, "not a hexadecimal port address")) << text << "\n" << r.err;
    EXPECT_TRUE(r.out.empty()) << text << "\n" << r.out;
  }
}

}  // namespace
