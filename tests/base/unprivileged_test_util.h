// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Permission tests as an ordinary user meets them. Root passes every
// permission check, and CI runs as root: there the part of a test that needs
// the checks runs in a child process that has first become the user nobody
// (no supplementary groups), so a read-only file or folder refuses it as it
// refuses any user. Run by anyone else, the part runs in a child process all
// the same, as that user.
//
// The body uses the usual EXPECT_ and ASSERT_ macros; the child reports them
// as they fail and ends with their verdict, which RunUnprivileged returns.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace aldrabm::test {

struct TUnprivilegedUser {
  uid_t uid = 65534;
  gid_t gid = 65534;
};

inline TUnprivilegedUser Nobody() {
  TUnprivilegedUser user;
  if (const passwd* pw = getpwnam("nobody")) {
    user.uid = pw->pw_uid;
    user.gid = pw->pw_gid;
  }
  return user;
}

inline bool RunningAsRoot() { return geteuid() == 0; }

// Gives the folders (and everything in them) to the user the body runs as, so
// that it can reach the test's files; nothing to do when that is us.
inline void HandOver(const std::vector<std::string>& folders, const TUnprivilegedUser& user) {
  if (!RunningAsRoot()) return;
  namespace fs = std::filesystem;
  for (const std::string& folder : folders) {
    if (lchown(folder.c_str(), user.uid, user.gid) != 0) ADD_FAILURE() << "cannot hand over " << folder;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (lchown(it->path().c_str(), user.uid, user.gid) != 0) ADD_FAILURE() << "cannot hand over " << it->path();
  }
}

// Runs body in a child process, as nobody when we are root. `folders` are
// handed over to that user first. True when every expectation in body held.
inline ::testing::AssertionResult RunUnprivileged(const std::function<void()>& body,
                                                  const std::vector<std::string>& folders = {}) {
  const TUnprivilegedUser user = Nobody();
  HandOver(folders, user);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return ::testing::AssertionFailure() << "fork failed";
  if (pid == 0) {
    int code = 0;
    if (RunningAsRoot() && (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)) {
      std::fprintf(stderr, "cannot become the unprivileged user\n");
      code = 2;
    } else if (RunningAsRoot()) {
      code = 3;  // still root: the permission checks would not bite
    } else {
      // Nothing may leave the child but its exit code: an exception that got
      // out would run the rest of the test program here a second time.
      try {
        body();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "exception: " << e.what();
      } catch (...) {
        ADD_FAILURE() << "unknown exception";
      }
      code = ::testing::Test::HasFailure() ? 1 : 0;
    }
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return ::testing::AssertionFailure() << "lost the child process";
  if (!WIFEXITED(status)) return ::testing::AssertionFailure() << "the unprivileged part ended by signal " << WTERMSIG(status);
  switch (WEXITSTATUS(status)) {
    case 0: return ::testing::AssertionSuccess();
    case 1: return ::testing::AssertionFailure() << "the part run as uid " << (RunningAsRoot() ? user.uid : getuid())
                                                 << " failed (its failures are printed above)";
    default: return ::testing::AssertionFailure() << "could not drop to uid " << user.uid;
  }
}

}  // namespace aldrabm::test
