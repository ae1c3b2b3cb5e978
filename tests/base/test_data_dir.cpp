// SPDX-License-Identifier: GPL-3.0-or-later
// Where the program keeps what it makes on its own (the backups): beside the
// user's files under $ALDRABM_HOME or in a build tree, else the user's XDG
// data folder, never the configuration folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/uDataDir.h"
#include "base/uProgramDir.h"
#include "tests/support/temp_dir.h"

namespace aldrabm {
namespace {

namespace fs = std::filesystem;

TEST(DataDir, ChoosesByHomeVariableMarkerAndXdgDataFolder) {
  test::TempDir t;
  const std::string built = t.Dir("build/bin");
  std::ofstream(built + "/" + kBuildTreeMarker) << "marker\n";
  const std::string installed = t.Dir("usr/bin");
  const std::string home = t.Dir("home");
  const std::string custom = t.Dir("custom");
  const std::string data = t.Dir("data");
  struct TCase {
    const char* name;
    TDataDirInputs in;
    std::string expected;
  } cases[] = {
      {"ALDRABM_HOME wins", {custom.c_str(), data.c_str(), home.c_str(), built}, custom + "/"},
      {"empty ALDRABM_HOME is unset", {"", nullptr, home.c_str(), built}, built + "/"},
      {"build tree", {nullptr, data.c_str(), home.c_str(), built}, built + "/"},
      {"installed, XDG_DATA_HOME", {nullptr, data.c_str(), home.c_str(), installed}, data + "/aldrabm/"},
      {"installed, default", {nullptr, nullptr, home.c_str(), installed}, home + "/.local/share/aldrabm/"},
      {"relative XDG_DATA_HOME ignored", {nullptr, "rel/data", home.c_str(), installed},
       home + "/.local/share/aldrabm/"},
      {"no executable folder", {nullptr, nullptr, home.c_str(), ""}, home + "/.local/share/aldrabm/"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ResolveDataDir(c.in), c.expected) << c.name;
  // Deciding makes no folder: the first backup does.
  EXPECT_FALSE(fs::exists(home + "/.local"));
}

TEST(DataDir, MakeDataFoldersMakesPrivateFoldersAndRefusesAFile) {
  test::TempDir t;
  const std::string dir = t.path + "/a/b/backups/";
  ASSERT_TRUE(MakeDataFolders(dir));
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(MakeDataFolders(dir)) << "an existing folder is fine";
  std::ofstream(t.path + "/file") << "x";
  EXPECT_FALSE(MakeDataFolders(t.path + "/file/backups"));
  EXPECT_FALSE(MakeDataFolders(t.path + "/file"));
}

}  // namespace
}  // namespace aldrabm
