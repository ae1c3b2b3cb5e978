// SPDX-License-Identifier: GPL-3.0-or-later
// What a save must not do on a machine that several users share: follow
// another user's link out of /tmp, drop a file's ACL, extended attributes or
// set-ID bits, leave a temporary file behind when it is killed, or leave
// root-owned files in a user's home. The parts that need a second user run
// as root only, with the other user in a forked child.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "base/uProgramDir.h"
#include "bios_id/uBiosDictionary.h"
#include "tests/base/unprivileged_test_util.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace aldrabm;
using aldrabm::test::Listing;
using aldrabm::test::Nobody;
using aldrabm::test::RunningAsRoot;
using aldrabm::test::RunUnprivileged;

namespace {

// A temporary folder with the given rights.
struct TDir : aldrabm::test::TempDir {
  explicit TDir(mode_t mode = 0700) { chmod(path.c_str(), mode); }
};

struct stat StatOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

std::string ErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const EFileError& e) {
    return e.what();
  }
  return "";
}

// An ACL in the kernel's extended-attribute form: a version word, then
// entries of tag, permissions and id, sorted by tag.
std::string AclAttribute(uid_t extraUser) {
  struct TEntry {
    uint16_t tag, perm;
    uint32_t id;
  };
  constexpr uint32_t kNoId = 0xFFFFFFFF;
  const TEntry entries[] = {{0x01, 6, kNoId},     // owner rw-
                            {0x02, 6, extraUser}, // user:<extraUser>:rw-
                            {0x04, 4, kNoId},     // group r--
                            {0x10, 6, kNoId},     // mask rw-
                            {0x20, 0, kNoId}};    // other ---
  std::string value(4, '\0');
  const uint32_t version = 2;
  std::memcpy(value.data(), &version, 4);
  for (const TEntry& e : entries) value.append(reinterpret_cast<const char*>(&e), sizeof e);
  return value;
}

std::string AttributeOf(const std::string& path, const char* name) {
  char buf[512];
  const ssize_t n = getxattr(path.c_str(), name, buf, sizeof buf);
  return n < 0 ? "<none: " + std::string(std::strerror(errno)) + ">" : std::string(buf, static_cast<size_t>(n));
}

}  // namespace

// A link in a sticky folder that everyone may write (/tmp) is followed only
// when it belongs to the saving user or to the folder's owner; otherwise the
// save is refused, names the link and its owner, and touches nothing. The
// rule holds whatever fs.protected_symlinks says, so the test does not read it.
TEST(AtomicFileLinks, SharedFolderLinkFollowedOnlyForItsOwnerOrTheFolders) {
  if (!RunningAsRoot()) GTEST_SKIP() << "links owned by another user can only be made as root";
  const auto nobody = Nobody();
  const std::string nobodyName = UserNameOf(nobody.uid);
  TDir shared(01777), files(0755);
  const std::string victim = files.File("victim.conf");  // root's file, which nobody may not write
  AtomicWriteFile(victim, std::string("root's own"));
  const std::string nobodyFile = files.File("nobody.bin");
  AtomicWriteFile(nobodyFile, std::string("nobody's"));
  ASSERT_EQ(chown(nobodyFile.c_str(), nobody.uid, nobody.gid), 0);
  ASSERT_EQ(chmod(files.path.c_str(), 01777), 0);  // nobody may make files there too

  struct TCase {
    const char* name;
    const std::string pointsTo;
    bool linkByNobody;
    bool saveAsNobody;
    bool followed;
  } cases[] = {
      {"planted.bin", victim, true, false, false},                       // the attack: root refuses
      {"dangling.bin", files.File("made-by-root.bin"), true, false, false},  // no file made through it
      {"roots-link.bin", victim, false, false, true},                    // the folder owner's link
      {"own-link.bin", nobodyFile, true, true, true},                    // the saver's own link
  };
  for (const TCase& c : cases) {
    const std::string link = shared.File(c.name);
    ASSERT_EQ(symlink(c.pointsTo.c_str(), link.c_str()), 0);
    if (c.linkByNobody) {
      ASSERT_EQ(lchown(link.c_str(), nobody.uid, nobody.gid), 0);
    }
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string link = shared.File(c.name);
    const std::string before = fs::exists(c.pointsTo) ? ReadTextFile(c.pointsTo) : "";
    auto save = [&] {
      const std::string message = ErrorOf([&] { AtomicWriteFile(link, std::string("flash dump")); });
      if (c.followed) {
        EXPECT_EQ(message, "");
        EXPECT_EQ(ReadTextFile(c.pointsTo), "flash dump");
      } else {
        EXPECT_EQ(message, "Cannot write to file \"" + link + "\". It is a symbolic link owned by " + nobodyName +
                               " in the shared folder \"" + shared.path + "\", where only links of the saving user (" +
                               UserNameOf(geteuid()) + ") or of the folder's owner (" + UserNameOf(0) +
                               ") are followed.");
        EXPECT_EQ(fs::exists(c.pointsTo) ? ReadTextFile(c.pointsTo) : "", before);
      }
      EXPECT_TRUE(fs::is_symlink(link));
    };
    if (c.saveAsNobody)
      EXPECT_TRUE(RunUnprivileged(save));
    else
      save();
  }
  EXPECT_EQ(StatOf(victim).st_uid, 0u);
  EXPECT_FALSE(fs::exists(files.File("made-by-root.bin")));
  EXPECT_EQ(Listing(files.path), (std::vector<std::string>{"nobody.bin", "victim.conf"}));
}

// The ACL and the other extended attributes come along, and with them the
// mode: the group's bits of a file with an ACL are its mask, never widened.
TEST(AtomicFileKeeps, AclAndExtendedAttributes) {
  TDir dir(0711);
  const std::string f = dir.File("shared.bin");
  AtomicWriteFile(f, std::string("old"));
  ASSERT_EQ(chmod(f.c_str(), 0640), 0);
  const auto nobody = Nobody();
  const std::string acl = AclAttribute(nobody.uid);
  if (setxattr(f.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "the file system of " << dir.path << " keeps no ACL: " << std::strerror(errno);
  const bool userAttributes = setxattr(f.c_str(), "user.origin", "bench 3", 7, 0) == 0;
  const mode_t mode = StatOf(f).st_mode & 07777;
  ASSERT_EQ(mode, 0660u);  // the mask shows as the group's bits

  AtomicWriteFile(f, std::string("new"));
  EXPECT_EQ(ReadTextFile(f), "new");
  EXPECT_EQ(StatOf(f).st_mode & 07777, mode);
  EXPECT_EQ(AttributeOf(f, "system.posix_acl_access"), acl);
  if (userAttributes) {
    EXPECT_EQ(AttributeOf(f, "user.origin"), "bench 3");
  }
  if (RunningAsRoot()) {
    // The user the ACL names may still write the file; anyone else may not.
    EXPECT_TRUE(RunUnprivileged([&] {
      const int fd = open(f.c_str(), O_WRONLY);
      EXPECT_GE(fd, 0) << std::strerror(errno);
      if (fd >= 0) close(fd);
    }));
  }
}

// Set-uid and set-gid bits of a file saved by its (unprivileged) owner: the
// kernel clears them on every write, so they are set after the data.
TEST(AtomicFileKeeps, SetIdBitsOfTheOwnersFile) {
  TDir dir(0777);
  const std::string f = dir.File("tool.bin");
  EXPECT_TRUE(RunUnprivileged([&] {
    AtomicWriteFile(f, std::string("old"));
    ASSERT_EQ(chmod(f.c_str(), 06750), 0);
    AtomicWriteFile(f, std::string("new data"));
    EXPECT_EQ(ReadTextFile(f), "new data");
    EXPECT_EQ(StatOf(f).st_mode & 07777, 06750u);
  }));
}

// A save killed half way (SIGKILL: no destructor runs) leaves the old file
// and nothing beside it.
TEST(AtomicFileKeeps, KilledSaveLeavesNoTemporaryFile) {
  TDir dir;
  const int probe = open(dir.path.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (probe < 0)
    GTEST_SKIP() << "the file system of " << dir.path << " has no unnamed temporary files ("
                 << std::strerror(errno) << "); there the named one is left by SIGKILL";
  close(probe);
  const std::string f = dir.File("image.bin");
  AtomicWriteFile(f, std::string("old"));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    TAtomicFile w(f);
    w.Write(std::string(4096, 'x'));
    const char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"image.bin"});
  EXPECT_EQ(ReadTextFile(f), "old");
}

// A folder on the way that may not be searched is an error, never "no such
// file": a dictionary there must not read as an empty one.
TEST(FileExists, UnsearchableFolderIsAnErrorNotAMissingFile) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs a folder of another user, which only root can make";
  TDir reachable(0711), closed(0700);
  AtomicWriteFile(closed.File("bios.ini"), std::string("Rom = \"x\",0x0123\r\n"));
  EXPECT_TRUE(RunUnprivileged([&] {
    EXPECT_FALSE(FileExists(reachable.File("bios.ini")));
    EXPECT_EQ(ErrorOf([&] { FileExists(closed.File("bios.ini")); }),
              "Cannot open file \"" + closed.File("bios.ini") + "\". " + std::strerror(EACCES));
    TBiosDictionary dictionary;
    EXPECT_THROW(dictionary.LoadFromFile(closed.File("bios.ini")), EFileError);
  }));
}

// A settings or dictionary file that is a FIFO (nobody writes it) or a folder
// is refused at once; opening the FIFO used to wait for a writer for ever,
// where no Ctrl+C ended it.
TEST(ReadTextFile, FifoOrFolderIsRefusedWithoutWaiting) {
  TDir dir;
  const std::string fifo = dir.File("bios.ini");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  alarm(20);  // a blocking open would otherwise hold the test for ever
  EXPECT_EQ(ErrorOf([&] { ReadTextFile(fifo); }),
            "Cannot read file \"" + fifo + "\". It is a FIFO, not a regular file");
  EXPECT_EQ(ErrorOf([&] { ReadTextFile(dir.path); }),
            "Cannot read file \"" + dir.path + "\". " + std::strerror(EISDIR));
  alarm(0);
}

namespace {

// A user made for the test, with a home folder in a temporary folder, and
// removed again; Made() is false where no user can be made here.
class TTestUser {
 public:
  explicit TTestUser(const std::string& home) {
    name_ = "aldrabm-t" + std::to_string(getpid());
    const std::string command = "useradd -M -N -d '" + home + "' -s /usr/sbin/nologin " + name_ + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    if (const passwd* pw = getpwnam(name_.c_str())) {
      uid = pw->pw_uid;
      gid = pw->pw_gid;
      made_ = true;
    }
  }
  ~TTestUser() {
    if (made_) (void)!std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
  }
  bool Made() const { return made_; }
  uid_t uid = 0;
  gid_t gid = 0;

 private:
  std::string name_;
  bool made_ = false;
};

}  // namespace

// Root with a user's HOME (sudo -E): the files folder and the files in it are
// made as that user's, so that the user can use them afterwards; outside any
// home root's files stay root's.
TEST(ProgramDirAsRoot, FilesFolderInAUsersHomeBelongsToThatUser) {
  if (!RunningAsRoot()) GTEST_SKIP() << "only root makes files for another user";
  TDir base(0755);
  const std::string home = base.File("home");
  TTestUser user(home);
  if (!user.Made()) GTEST_SKIP() << "no test user could be made here (useradd)";
  ASSERT_EQ(mkdir(home.c_str(), 0750), 0);
  ASSERT_EQ(chown(home.c_str(), user.uid, user.gid), 0);

  TProgramDirInputs in;
  in.home = home.c_str();
  const std::string dir = ResolveProgramDir(in);
  ASSERT_EQ(dir, home + "/.config/aldrabm/");
  for (const std::string& folder : {home + "/.config", home + "/.config/aldrabm"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(StatOf(folder).st_uid, user.uid);
    EXPECT_EQ(StatOf(folder).st_gid, user.gid);
    EXPECT_EQ(StatOf(folder).st_mode & 07777, 0700u);
  }
  AtomicWriteFile(dir + "bios.ini", std::string("Rom = \"x\",0x0123\r\n"));
  EXPECT_EQ(StatOf(dir + "bios.ini").st_uid, user.uid);

  // The user can then read and replace it.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    int code = 3;
    if (setgroups(0, nullptr) == 0 && setgid(user.gid) == 0 && setuid(user.uid) == 0) {
      try {
        AtomicWriteFile(dir + "bios.ini", ReadTextFile(dir + "bios.ini") + "Rom = \"y\",0x4567\r\n");
        code = 0;
      } catch (...) {
        code = 1;
      }
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // Outside a home nothing is given away.
  EXPECT_FALSE(HomeOwnerFor(base.File("elsewhere/x")).has_value());
  ASSERT_TRUE(MakeUserFolders(base.File("elsewhere/deeper")));
  EXPECT_EQ(StatOf(base.File("elsewhere/deeper")).st_uid, 0u);
}
