// SPDX-License-Identifier: GPL-3.0-or-later
// `doctor`, `--version`, and where an installed program keeps its files, as a
// user meets them: the real aldrabm-cli in its own process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/uProgramDir.h"
#include "base/uVersion.h"
#include "tests/cli/cli_test_util.h"

namespace clitest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs doctor on three virtual boards placed at different addresses, each row with a TempHome of
// its own so that no file from one row can influence the next. The checks look for parts of the
// report because the lines on direct port I/O and on auto depend on the machine that runs the
// test.
TEST(CliDoctor, FindsEachVirtualBoardAtItsAddress) {
  struct TCase {
    const char* backend;
    const char* answer;
    const char* found;
  };
  // The number after base= is hexadecimal without a prefix: base=278 must be reported as 0x278.
  // The first row gives no base and is expected at 0x378. Aldra Pro and Aldra Lite answer with the
  // same device code, 0x01D5, so the board name in the answer is what tells those rows apart.
  const TCase cases[] = {
      {"sim:aldra-pro", "Detection at 0x378: Aldra Pro answered, device code 0x01D5; three more reads agreed.",
       "Board found: Aldra Pro at 0x378."},
      {"sim:orvik-pro,base=278", "Detection at 0x278: Orvik Pro answered, device code 0x01AD; three more reads agreed.",
       "Board found: Orvik Pro at 0x278."},
      {"sim:aldra-lite,base=3BC",
       "Detection at 0x3BC: Aldra Lite answered, device code 0x01D5; three more reads agreed.",
       "Board found: Aldra Lite at 0x3BC."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.backend);
    TempHome home;
    RunResult r = RunCli({"--port-backend", c.backend, "doctor"}, home.path);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.answer));
    EXPECT_THAT(r.out, HasSubstr(c.found));
    EXPECT_THAT(r.out, HasSubstr("Direct port I/O: "));
    EXPECT_THAT(r.out, HasSubstr("auto would pick: "));
    // The back end is echoed exactly as it was typed, options such as ",base=278" included,
    // together with the option it came from.
    EXPECT_THAT(r.out, HasSubstr(std::string("Back end in use: ") + c.backend + " (from --port-backend)"));
    // The other known addresses were tried and found empty.
    EXPECT_THAT(r.out, HasSubstr("no board answered."));
    EXPECT_EQ(r.err, "");
  }
}

// Exit code 2 keeps "nothing is connected" apart from a usage error, which exits with 1. The last
// check depends on letter case: "No board found." does not contain "Board found" with a capital B.
TEST(CliDoctor, NoBoardExitsWithTwo) {
  TempHome home;
  RunResult r = RunCli({"--port-backend", "sim:none", "doctor"}, home.path);
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.out, HasSubstr("Detection at 0x378: no board answered."));
  EXPECT_THAT(r.out, HasSubstr("No board found."));
  EXPECT_THAT(r.out, Not(HasSubstr("Board found")));
}

// The virtual board sits at 0x2BC, so it can be found only if doctor probes the address given in
// the settings file.
TEST(CliDoctor, TriesThePortAddressInUseAndSaysWhereItCameFrom) {
  TempHome home;
  WriteText(home.File("aldrabm.ini"), "[System]\nPort=2BC\n");
  RunResult r = RunCli({"--port-backend", "sim:aldra-pro,base=2BC", "doctor"}, home.path);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Port address in use: 0x2BC (the Port setting in " + home.File("aldrabm.ini") + ")."));
  EXPECT_THAT(r.out, HasSubstr("Board found: Aldra Pro at 0x2BC."));

  // The ini file still says 2BC here, so this run also shows that --port wins over it. The board
  // is at 0x378 and not at the chosen 0x278, yet it must be found: the port in use is not the sole
  // address tried.
  r = RunCli({"--port-backend", "sim:aldra-pro", "--port", "278", "doctor"}, home.path);
  EXPECT_THAT(r.out, HasSubstr("Port address in use: 0x278 (from --port)."));
  EXPECT_THAT(r.out, HasSubstr("Board found: Aldra Pro at 0x378."));
}

TEST(CliDoctor, OnThisKindOfMachineExplainsWhyNoPortIsReached) {
  // Whatever the machine has, the report says it in full and never fails
  // with an error: without a port it exits with 2.
  TempHome home;
  RunResult r = RunCli({"--port-backend", "auto", "doctor"}, home.path);
  EXPECT_THAT(r.out, HasSubstr("Settings and dictionary: " + home.path + "/ (aldrabm.ini, bios.ini)"));
  EXPECT_THAT(r.out, HasSubstr("Direct port I/O: "));
  EXPECT_THAT(r.out, HasSubstr("Parallel port devices"));
  EXPECT_THAT(r.out, HasSubstr("auto would pick: "));
  // Where auto does pick a back end, the exit code depends on whether a board answers on that
  // machine, so the code is checked just for the "none" case.
  if (r.out.find("auto would pick: none") != std::string::npos) {
    EXPECT_EQ(r.code, 2);
    EXPECT_THAT(r.out, HasSubstr("No detection: the back end in use reaches no port"));
  }
  EXPECT_THAT(r.err, Not(HasSubstr("Error")));
}

// A misspelt board name must end with 1 and not with 2, or a script would take the typing error
// for a missing board.
TEST(CliDoctor, AWrongBackEndIsAUsageError) {
  TempHome home;
  RunResult r = RunCli({"--port-backend", "sim:toaster", "doctor"}, home.path);
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("Unknown virtual board \"toaster\""));
}

TEST(CliVersion, PrintsTheProjectVersionAndExitsWithZero) {
  TempHome home;
  RunResult r = RunCli({"--version"}, home.path);
  EXPECT_EQ(r.code, 0);
  // Compared whole, line end included, so that scripts can read the version from a single line of
  // output.
  EXPECT_EQ(r.out, std::string("aldrabm-cli ") + ALDRABM_VERSION + "\n");
  EXPECT_EQ(r.err, "");
  r = RunCli({"--help"}, home.path);
  EXPECT_THAT(r.out, HasSubstr("doctor"));
  EXPECT_THAT(r.out, HasSubstr("--version"));
}

// The desktop program answers both before it looks for a port or a display.
TEST(DesktopVersion, AnswersVersionAndHelpWithoutPortOrDisplay) {
  const std::string program = fs::path(ALDRABM_CLI_PATH).parent_path() / "aldrabm";
  if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built here";
  auto run = [&](const std::string& args) {
    TempHome home;
    const std::string out = home.File("out.txt");
    // The variables that could lead to a display or a port are removed, so the result does not
    // depend on the session running the tests. Both output streams go to one file; the exact
    // comparison of the version text below therefore also fails on a stray warning.
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u ALDRABM_PORT ALDRABM_HOME='" +
                                home.path + "' '" + program + "' " + args + " >'" + out + "' 2>&1";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code. A program ended by a signal gives -1
    // here, which cannot be mistaken for the expected 0.
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(out));
  };
  auto [code, text] = run("--version");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(text, std::string("aldrabm ") + ALDRABM_VERSION + "\n");
  // Even with a back end that could not be used: nothing but the answer.
  std::tie(code, text) = run("--port-backend sim:toaster --help");
  EXPECT_EQ(code, 0);
  EXPECT_THAT(text, HasSubstr("Usage: aldrabm [OPTIONS]"));
  EXPECT_THAT(text, HasSubstr("$XDG_CONFIG_HOME/aldrabm"));
  EXPECT_THAT(text, Not(HasSubstr("toaster")));
}

// A copy of the program in a folder of its own stands for an installed one;
// with the build tree's marker beside it, it is a build-tree program again.
TEST(CliProgramFolder, AnInstalledProgramKeepsItsFilesInTheXdgFolder) {
  TempHome t;
  const std::string bin = t.File("usr/bin");
  fs::create_directories(bin);
  const std::string program = bin + "/aldrabm-cli";
  fs::copy_file(ALDRABM_CLI_PATH, program);
  const std::string home = t.File("home");
  fs::create_directories(home);

  // env handles its -u options before the assignments, so an entry passed in can set a variable
  // again that was just removed. The command is "dict set" because it writes bios.ini, and the
  // place where that file appears shows which folder the program chose.
  auto run = [&](const std::vector<std::string>& env) {
    std::string command = "env -u ALDRABM_HOME -u XDG_CONFIG_HOME -u ALDRABM_PORT LC_ALL=C HOME='" + home + "'";
    for (const std::string& e : env) command += " '" + e + "'";
    command += " '" + program + "' dict set 0123456789abcdef0123456789abcdef 'Award 6.00PG' >/dev/null 2>&1";
    return std::system(command.c_str());
  };

  ASSERT_EQ(run({}), 0);
  const std::string config = home + "/.config/aldrabm";
  EXPECT_THAT(ReadText(config + "/bios.ini"), HasSubstr("Award 6.00PG"));
  struct stat st {};
  ASSERT_EQ(stat(config.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. The program made this folder itself and must
  // leave it open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(bin + "/bios.ini"));

  ASSERT_EQ(run({"XDG_CONFIG_HOME=" + t.File("xdg")}), 0);
  EXPECT_TRUE(fs::exists(t.File("xdg/aldrabm/bios.ini")));

  // ALDRABM_HOME names the folder itself: bios.ini lands directly in it, without the "aldrabm"
  // subfolder that the XDG folder gets.
  fs::create_directories(t.File("chosen"));
  ASSERT_EQ(run({"ALDRABM_HOME=" + t.File("chosen")}), 0);
  EXPECT_TRUE(fs::exists(t.File("chosen/bios.ini")));

  // The environment is the same as in the first run, so the marker alone accounts for the files
  // now going beside the program.
  WriteText(bin + "/" + aldrabm::kBuildTreeMarker, "marker\n");
  ASSERT_EQ(run({}), 0);
  EXPECT_TRUE(fs::exists(bin + "/bios.ini"));
  // Only the dictionary came beside it; nothing else was written anywhere.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(bin)) files += e.is_regular_file() ? 1 : 0;
  // The three files are the program copy, the marker and bios.ini.
  EXPECT_EQ(files, 3u);
}

}  // namespace
}  // namespace clitest
