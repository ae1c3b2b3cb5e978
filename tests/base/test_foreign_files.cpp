// SPDX-License-Identifier: GPL-3.0-or-later
// Files and folders another local user made steer nothing: in a sticky folder
// writable by everyone (/tmp) another user's file is neither written nor
// replaced, and the folders of the program's own files must be the user's.
// Another user is planted by handing files to nobody (as root), or met by
// running as nobody.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "base/uDataDir.h"
#include "base/uProgramDir.h"
#include "tests/base/unprivileged_test_util.h"
#include "tests/support/env_scope.h"
#include "tests/support/temp_dir.h"

namespace aldrabm {
namespace {

using test::Nobody;
using test::RunningAsRoot;

// A user id no account has: the owner of a shared folder that is neither the
// saver nor the planter.
constexpr uid_t kThirdUser = 54321;

std::string Text(const std::string& path) { return test::ReadAll(path); }

void Plant(const std::string& path, const std::string& text, uid_t owner, mode_t mode = 0666) {
  std::ofstream(path) << text;
  ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

uid_t OwnerOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// What a save and an in-place open (a trace) do with a file that exists:
// refused where the file is another user's in a shared sticky folder that is
// not theirs, and written everywhere else.
TEST(ForeignFiles, ASharedStickyFolderKeepsAnotherUsersFileFromEveryWrite) {
  if (!RunningAsRoot()) GTEST_SKIP() << "planting another user's file needs root";
  const uid_t nobody = Nobody().uid;
  struct TCase {
    const char* name;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t fileOwner;
    bool refused;
  } cases[] = {
      {"another user's file in a shared sticky folder", 01777, 0, nobody, true},
      {"the same in a sticky folder of a third user", 01777, kThirdUser, nobody, true},
      {"the folder owner's own file", 01777, nobody, nobody, false},
      {"the saver's own file", 01777, 0, 0, false},
      {"not sticky: the folder's rights decide", 0777, 0, nobody, false},
      {"sticky, writable only by its group", 01775, 0, nobody, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir t;
    const std::string folder = t.Dir("shared");
    ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    const std::string file = folder + "/out.bin";

    Plant(file, "planted", c.fileOwner);
    std::string message;
    try {
      AtomicWriteFile(file, std::string("root's bytes"));
    } catch (const EFileError& e) {
      message = e.what();
    }
    EXPECT_EQ(!message.empty(), c.refused) << message;
    if (c.refused) {
      EXPECT_NE(message.find("\"" + file + "\""), std::string::npos) << message;
      EXPECT_NE(message.find("owned by nobody"), std::string::npos) << message;
      EXPECT_EQ(Text(file), "planted") << "a refused save changed the file";
      EXPECT_EQ(OwnerOf(file), nobody);
      EXPECT_NE(message.find(ForeignFileRefusal(file)), std::string::npos) << "the look agrees with the save";
    } else {
      EXPECT_EQ(Text(file), "root's bytes");
      EXPECT_TRUE(ForeignFileRefusal(file).empty());
    }

    // Written in place: a refused file is not even truncated.
    Plant(file, "planted", c.fileOwner);
    std::string target;
    message.clear();
    int fd = -1;
    try {
      fd = OpenInPlaceForWriting(file, O_WRONLY | O_CREAT | O_TRUNC, 0666, &target);
    } catch (const EFileError& e) {
      message = e.what();
    }
    EXPECT_EQ(!message.empty(), c.refused) << message;
    if (c.refused) {
      EXPECT_NE(message.find("owned by nobody"), std::string::npos) << message;
      EXPECT_EQ(Text(file), "planted");
    } else {
      ASSERT_GE(fd, 0);
      EXPECT_EQ(target, file);
      EXPECT_EQ(Text(file), "") << "O_TRUNC was asked for";
      ::close(fd);
    }
  }
}

// A link in a shared folder that leads to another user's file there is held
// to the same rule at its end; a new file is simply made.
TEST(ForeignFiles, TheRuleHoldsAtTheEndOfALinkAndLeavesNewFilesAlone) {
  if (!RunningAsRoot()) GTEST_SKIP() << "planting another user's file needs root";
  test::TempDir t;
  const std::string folder = t.Dir("shared");
  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
  const std::string planted = folder + "/theirs.bin";
  Plant(planted, "planted", Nobody().uid);
  const std::string link = folder + "/mine.bin";
  ASSERT_EQ(::symlink("theirs.bin", link.c_str()), 0);
  EXPECT_THROW(AtomicWriteFile(link, std::string("x")), EFileError);
  EXPECT_EQ(Text(planted), "planted");

  const std::string fresh = folder + "/new.bin";
  AtomicWriteFile(fresh, std::string("new"));
  EXPECT_EQ(Text(fresh), "new");
  EXPECT_EQ(OwnerOf(fresh), ::geteuid()) << "what the program makes is its own";
  const int fd = OpenInPlaceForWriting(folder + "/trace.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(fd, 0);
  ::close(fd);
}

// An ordinary user meets the rule too: root's file in a shared folder of a
// third user is not that user's to write, whatever its mode.
TEST(ForeignFiles, AnOrdinaryUserDoesNotWriteRootsFileInSomeoneElsesSharedFolder) {
  if (!RunningAsRoot()) GTEST_SKIP() << "planting another user's file needs root";
  test::TempDir t;
  const std::string folder = t.Dir("shared");
  ASSERT_EQ(::chmod(t.path.c_str(), 0755), 0);
  ASSERT_EQ(::chown(folder.c_str(), kThirdUser, kThirdUser), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
  const std::string file = folder + "/out.bin";
  Plant(file, "root's", 0, 0666);
  EXPECT_TRUE(test::RunUnprivileged([&] {
    try {
      AtomicWriteFile(file, std::string("nobody's"));
      ADD_FAILURE() << "root's file was replaced";
    } catch (const EFileError& e) {
      EXPECT_NE(std::string(e.what()).find("owned by root"), std::string::npos) << e.what();
    }
    EXPECT_THROW(OpenInPlaceForWriting(file, O_WRONLY, 0), EFileError);
    // Its own new file is fine.
    AtomicWriteFile(folder + "/own.bin", std::string("nobody's"));
  }));
  EXPECT_EQ(Text(file), "root's");
}

// The folders of the program's own files: the user's or root's, writable by
// nobody else; the message names the folder and what is wrong.
TEST(DataFolders, OnlyAFolderOfTheUserOrRootWritableByNoOneElseIsTrusted) {
  if (!RunningAsRoot()) GTEST_SKIP() << "folders of another user need root to make";
  const uid_t nobody = Nobody().uid;
  struct TCase {
    const char* name;
    uid_t owner;
    mode_t mode;
    const char* refusal;  // nullptr: trusted
  } cases[] = {
      {"root's, private", 0, 0700, nullptr},
      {"root's, readable by all", 0, 0755, nullptr},
      {"root's, group may write", 0, 0770, "Its group may write to it (mode 0770)"},
      {"root's, everyone may write", 0, 0777, "Every user may write to it (mode 0777)"},
      {"root's, shared sticky", 0, 01777, "Every user may write to it (mode 1777)"},
      {"another user's, private", nobody, 0700, "It belongs to nobody, not to root"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir t;
    const std::string dir = t.Dir("data");
    ASSERT_EQ(::chown(dir.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    const std::string refusal = DataFolderRefusal(dir + "/");
    if (!c.refusal) {
      EXPECT_EQ(refusal, "");
      continue;
    }
    EXPECT_NE(refusal.find("\"" + dir + "\""), std::string::npos) << refusal;
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    std::string why;
    EXPECT_FALSE(MakeDataFolders(dir + "/", &why));
    EXPECT_EQ(why, refusal);

    // Through ALDRABM_HOME: nothing is made inside a folder that is refused.
    test::TScopedEnv home("ALDRABM_HOME", dir.c_str());
    try {
      RequireDataFolder("backups/");
      ADD_FAILURE() << "a refused data folder was used";
    } catch (const EFileError& e) {
      EXPECT_EQ(std::string(e.what()), refusal);
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/backups"));
  }
}

// Below a trusted data folder, a backups/ folder of another user is refused
// too; a missing one is made private.
TEST(DataFolders, RequireDataFolderChecksTheSubFolderAndMakesAMissingOnePrivate) {
  test::TempDir t;
  const std::string data = t.Dir("data");
  test::TScopedEnv home("ALDRABM_HOME", data.c_str());
  const std::string made = RequireDataFolder("backups/");
  EXPECT_EQ(made, data + "/backups/");
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(RequireDataFolder("backups/"), made) << "an existing folder of the user is fine";
  if (!RunningAsRoot()) return;
  const std::string theirs = t.Dir("data/rescue");
  ASSERT_EQ(::chown(theirs.c_str(), Nobody().uid, Nobody().gid), 0);
  EXPECT_THROW(RequireDataFolder("rescue/"), EFileError);
  // As nobody, root's folder is as good as nobody's own; a third user's is not.
  ASSERT_EQ(::chmod(t.path.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
  const std::string third = t.Dir("third");
  ASSERT_EQ(::chown(third.c_str(), kThirdUser, kThirdUser), 0);
  EXPECT_TRUE(test::RunUnprivileged([&] {
    EXPECT_EQ(DataFolderRefusal(data + "/"), "");
    const std::string refusal = DataFolderRefusal(third);
    EXPECT_NE(refusal.find("It belongs to user 54321, not to nobody or root."), std::string::npos) << refusal;
  }));
}

// Whose file is taken as the program's own work: the user's, root's, and,
// for root, the user's in whose home it lies; anyone else's is foreign.
TEST(ForeignFiles, ForeignOwnedFileNamesTheOwnerOfAnotherUsersFile) {
  test::TempDir t;
  const std::string mine = t.File("mine.bin");
  std::ofstream(mine) << "x";
  uid_t owner = 1;
  EXPECT_FALSE(ForeignOwnedFile(mine, &owner));
  EXPECT_EQ(owner, ::geteuid());
  EXPECT_FALSE(ForeignOwnedFile(t.File("missing.bin")));
  if (!RunningAsRoot()) return;
  const std::string theirs = t.File("theirs.bin");
  Plant(theirs, "x", Nobody().uid);
  EXPECT_TRUE(ForeignOwnedFile(theirs, &owner));
  EXPECT_EQ(owner, Nobody().uid);
}

}  // namespace
}  // namespace aldrabm
