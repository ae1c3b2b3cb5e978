// SPDX-License-Identifier: GPL-3.0-or-later
// The folder of the real ports' lock files: the machine's own
// (/run/lock/aldrabm, made by the package) only when nobody but root and the
// folder's group could have put it there or replace what is in it; else the
// user's runtime folder, which is no machine-wide lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "port/uBoardLock.h"
#include "tests/base/unprivileged_test_util.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace aldrabm;
using aldrabm::test::TempDir;

namespace {

struct TCase {
  const char* what;
  // Makes the candidate folder at `path` (or whatever stands there instead).
  void (*make)(const std::string& path, const std::string& good);
  bool needsRoot;  // making a folder of another user, or root's own, needs root
  bool machineWide;
  const char* why;
};

void Nothing(const std::string&, const std::string&) {}
void Folder(const std::string& path, mode_t mode) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

const TCase kCases[] = {
    {"missing", Nothing, false, false, "it does not exist"},
    {"a regular file", [](const std::string& p, const std::string&) { std::ofstream(p) << "x"; }, false, false,
     "it is no folder"},
    {"a link to a good folder", [](const std::string& p, const std::string& good) { fs::create_symlink(good, p); },
     true, false, "it is no folder"},
    {"root's, sticky, group-writable (as the package makes it)",
     [](const std::string& p, const std::string&) { Folder(p, 01775); }, true, true, ""},
    {"root's, sticky, writable by all", [](const std::string& p, const std::string&) { Folder(p, 01777); }, true, true,
     ""},
    {"root's, writable by all, not sticky", [](const std::string& p, const std::string&) { Folder(p, 0777); }, true,
     false, "others may replace the lock files in it (it is not sticky)"},
    {"root's, writable by its group, not sticky", [](const std::string& p, const std::string&) { Folder(p, 0775); },
     true, false, "others may replace the lock files in it (it is not sticky)"},
    {"another user's, sticky",
     [](const std::string& p, const std::string&) {
       Folder(p, 01777);
       ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
     },
     true, false, "not by root"},
};

}  // namespace

TEST(LockFolder, MachineFolderOnlyWhenNobodyElseCouldHaveMadeOrReplacedIt) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) continue;  // cannot be made here
    TempDir tmp, runtime;
    const std::string good = tmp.File("good");
    Folder(good, 01775);
    const std::string candidate = tmp.File("aldrabm");
    c.make(candidate, good);
    const TPortLockDir choice = ChoosePortLockDir(candidate, runtime.path.c_str());
    EXPECT_EQ(choice.machineWide, c.machineWide);
    if (c.machineWide) {
      EXPECT_EQ(choice.dir, candidate);
      EXPECT_TRUE(choice.why.empty()) << choice.why;
    } else {
      EXPECT_EQ(choice.dir, runtime.path);
      EXPECT_NE(choice.why.find(c.why), std::string::npos) << choice.why;
    }
  }
}

// A user who may not make files in the machine's folder (one outside the
// group lp) uses the runtime folder, and is told why.
TEST(LockFolder, MachineFolderThisUserMayNotWriteIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder of root's";
  TempDir tmp, runtime;
  ASSERT_EQ(::chmod(tmp.path.c_str(), 0755), 0);
  const std::string candidate = tmp.File("aldrabm");
  Folder(candidate, 01775);  // root's, its group root's: not this user's
  const std::string runtimeDir = runtime.path;
  EXPECT_TRUE(aldrabm::test::RunUnprivileged(
      [&] {
        const TPortLockDir choice = ChoosePortLockDir(candidate, runtimeDir.c_str());
        EXPECT_FALSE(choice.machineWide);
        EXPECT_EQ(choice.dir, runtimeDir);
        EXPECT_NE(choice.why.find("this user may not make files in it"), std::string::npos) << choice.why;
      },
      {runtimeDir}));
}

// Without a usable runtime folder (unset, relative, not writable) the lock
// goes to the system's temporary folder, never into the current folder.
TEST(LockFolder, WithoutARuntimeFolderTheTemporaryFolder) {
  TempDir tmp;
  const std::string missing = tmp.File("aldrabm");
  const std::string temp = fs::temp_directory_path().string();
  const std::string gone = tmp.File("no-such-runtime");
  for (const char* runtime : {static_cast<const char*>(nullptr), "", "relative/run", gone.c_str()}) {
    SCOPED_TRACE(runtime ? runtime : "(unset)");
    const TPortLockDir choice = ChoosePortLockDir(missing, runtime);
    EXPECT_FALSE(choice.machineWide);
    EXPECT_EQ(choice.dir, temp);
  }
}

// The folder the package's tmpfiles.d entry makes is the one looked for, and
// one made as that entry makes it is taken as the machine's.
TEST(LockFolder, TheMachineFolderIsThePackagesOne) {
  std::ifstream entry(std::string(ALDRABM_TEST_DATA_DIR) + "/../../packaging/aldrabm.tmpfiles");
  ASSERT_TRUE(entry);
  std::string line, type, path, mode, user, group;
  while (std::getline(entry, line))
    if (!line.empty() && line[0] != '#') break;
  std::istringstream(line) >> type >> path >> mode >> user >> group;
  EXPECT_EQ(type, "d");
  EXPECT_EQ(path, kMachineLockDir);
  EXPECT_EQ(path, "/run/lock/aldrabm");
  EXPECT_EQ(user, "root");
  if (::geteuid() == 0) {
    TempDir tmp, runtime;
    const std::string made = tmp.File("aldrabm");
    Folder(made, static_cast<mode_t>(std::stoul(mode, nullptr, 8)));
    EXPECT_TRUE(ChoosePortLockDir(made, runtime.path.c_str()).machineWide) << "mode " << mode;
  }

  const TPortLockDir found = FindPortLockDir();
  EXPECT_EQ(PortLockDir(), found.dir);
  EXPECT_EQ(::access(found.dir.c_str(), W_OK | X_OK), 0) << found.dir;
  if (found.machineWide) {
    EXPECT_EQ(found.dir, kMachineLockDir);
  }
}
