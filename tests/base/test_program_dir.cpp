// SPDX-License-Identifier: GPL-3.0-or-later
// Where the programs keep their files: $ALDRABM_HOME, else beside a program
// run from its build tree (the marker file), else the user's XDG
// configuration folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/uProgramDir.h"
#include "tests/support/temp_dir.h"

namespace aldrabm {
namespace {

namespace fs = std::filesystem;

TEST(ProgramDir, ChoosesByHomeVariableMarkerAndXdgFolder) {
  test::TempDir t;
  const std::string built = t.Dir("build/bin");
  std::ofstream(built + "/" + kBuildTreeMarker) << "marker\n";
  const std::string installed = t.Dir("usr/bin");
  const std::string home = t.Dir("home");
  const std::string xdg = t.path + "/xdg";
  const std::string relative = "relative/config";

  struct TCase {
    const char* what;
    const char* aldrabmHome;
    const char* xdg;
    std::string exeDir;
    std::string expected;
  };
  const TCase cases[] = {
      {"home variable wins over the marker", "/some/where", nullptr, built, "/some/where/"},
      {"home variable wins over XDG", "/some/where/", xdg.c_str(), installed, "/some/where/"},
      {"empty home variable counts as unset", "", nullptr, built, built + "/"},
      {"build tree keeps files beside the program", nullptr, xdg.c_str(), built, built + "/"},
      {"build tree, folder given with its separator", nullptr, nullptr, built + "/", built + "/"},
      {"installed: XDG_CONFIG_HOME", nullptr, xdg.c_str(), installed, xdg + "/aldrabm/"},
      {"installed: unset XDG_CONFIG_HOME means ~/.config", nullptr, nullptr, installed, home + "/.config/aldrabm/"},
      {"installed: empty XDG_CONFIG_HOME means ~/.config", nullptr, "", installed, home + "/.config/aldrabm/"},
      {"installed: a relative XDG_CONFIG_HOME is ignored", nullptr, relative.c_str(), installed,
       home + "/.config/aldrabm/"},
      {"unknown executable folder: as installed", nullptr, xdg.c_str(), "", xdg + "/aldrabm/"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TProgramDirInputs in;
    in.aldrabmHome = c.aldrabmHome;
    in.xdgConfigHome = c.xdg;
    in.home = home.c_str();
    in.exeDir = c.exeDir;
    EXPECT_EQ(ResolveProgramDir(in), c.expected);
  }
  // Nothing was ever made beside the installed program, nor a relative folder.
  EXPECT_TRUE(fs::is_empty(installed));
  EXPECT_FALSE(fs::exists(relative));
}

TEST(ProgramDir, MakesTheConfigurationFolderPrivateAndLeavesAnExistingOneAlone) {
  test::TempDir t;
  const std::string installed = t.Dir("usr/bin");
  TProgramDirInputs in;
  in.exeDir = installed;
  const std::string home = t.path + "/home/user";  // nothing of it exists yet
  in.home = home.c_str();
  const std::string dir = ResolveProgramDir(in);
  ASSERT_EQ(dir, home + "/.config/aldrabm/");
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((home + "/.config").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder the user made (with files in it) is used as it is.
  chmod(dir.c_str(), 0750);
  std::ofstream(dir + "aldrabm.ini") << "[System]\nPort=278\n";
  EXPECT_EQ(ResolveProgramDir(in), dir);
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_TRUE(fs::exists(dir + "aldrabm.ini"));

  // A folder that cannot be made is still named: the write that needs it
  // reports the failure with the file's name.
  const std::string blocked = t.path + "/blocked";
  std::ofstream(blocked) << "a file, not a folder\n";
  in.xdgConfigHome = blocked.c_str();
  EXPECT_EQ(ResolveProgramDir(in), blocked + "/aldrabm/");
  EXPECT_TRUE(fs::is_regular_file(blocked));
}

TEST(ProgramDir, TheBuildTreeOfTheseTestsCarriesTheMarker) {
  // The tests run from the build's bin folder, so the programs there keep
  // their files beside themselves, as they always did.
  const char* old = std::getenv("ALDRABM_HOME");
  const std::string saved = old ? old : "";
  unsetenv("ALDRABM_HOME");
  const std::string dir = ProgramDir();
  if (old) setenv("ALDRABM_HOME", saved.c_str(), 1);
  EXPECT_TRUE(fs::exists(dir + kBuildTreeMarker)) << dir;
  EXPECT_TRUE(fs::exists(dir + "test_base")) << dir;
}

}  // namespace
}  // namespace aldrabm
