// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/uProgramDir.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/uVersion.h"

namespace aldrabm {

const char* const kBuildTreeMarker = ALDRABM_BUILD_TREE_MARKER;

namespace {

// The same folder, by device and inode; false when either cannot be looked at.
bool SameFolder(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return path;
  return WithSlash(buf) + path;
}

}  // namespace

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string ExecutableDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string exe(buf, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1);
}

std::string UserHome(const char* home) {
  if (home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return "";
}

std::string ChosenFilesDir(const char* aldrabmHome, const std::string& exeDir) {
  if (aldrabmHome && *aldrabmHome) return WithSlash(aldrabmHome);
  if (!exeDir.empty()) {
    const std::string dir = WithSlash(exeDir);
    struct stat st {};
    if (stat((dir + kBuildTreeMarker).c_str(), &st) == 0) return dir;
  }
  return "";
}

std::string ResolveProgramDir(const TProgramDirInputs& in) {
  if (std::string chosen = ChosenFilesDir(in.aldrabmHome, in.exeDir); !chosen.empty()) return chosen;
  // Relative values are to be ignored, as the base directory rules say.
  std::string config;
  if (in.xdgConfigHome && in.xdgConfigHome[0] == '/') {
    config = in.xdgConfigHome;
  } else {
    const std::string home = UserHome(in.home);
    // Without any home folder there is nowhere safe to go but the current one.
    if (home.empty()) return "./";
    config = WithSlash(home) + ".config";
  }
  const std::string dir = WithSlash(config) + "aldrabm/";
  // A folder that cannot be made is reported by the write that needs it, with
  // the file's name.
  MakeUserFolders(dir);
  return dir;
}

std::string ProgramDir() {
  TProgramDirInputs in;
  in.aldrabmHome = std::getenv("ALDRABM_HOME");
  if (in.aldrabmHome && *in.aldrabmHome) return WithSlash(in.aldrabmHome);
  in.xdgConfigHome = std::getenv("XDG_CONFIG_HOME");
  in.home = std::getenv("HOME");
  in.exeDir = ExecutableDir();
  return ResolveProgramDir(in);
}

std::optional<TFileOwner> HomeOwnerFor(const std::string& path) {
  if (::geteuid() != 0) return std::nullopt;
  std::string at = Absolute(path);
  while (at.size() > 1 && at.back() == '/') at.pop_back();
  // From the deepest existing folder upwards: the first one that is the home
  // of the user who owns it decides.
  for (;;) {
    const size_t slash = at.rfind('/');
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid != 0) {
      if (const passwd* pw = ::getpwuid(st.st_uid); pw && pw->pw_dir && pw->pw_dir[0] == '/' &&
                                                     SameFolder(at, pw->pw_dir))
        return TFileOwner{pw->pw_uid, pw->pw_gid};
    }
    if (slash == std::string::npos || at.size() <= 1) return std::nullopt;
    at = slash == 0 ? std::string("/") : at.substr(0, slash);
    if (at == "/") return std::nullopt;  // the root folder is nobody's home here
  }
}

bool MakeUserFolders(const std::string& dir, std::string* why) {
  auto fail = [&](const std::string& folder, const std::string& reason) {
    if (why) *why = "Cannot make folder \"" + folder + "\". " + reason;
    return false;
  };
  const std::string path = WithSlash(Absolute(dir));
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string part = path.substr(0, at);
    struct stat st {};
    if (::stat(part.c_str(), &st) == 0) continue;
    // Asked before the folder exists: the home is found from the folders above.
    const std::optional<TFileOwner> owner = HomeOwnerFor(part);
    if (::mkdir(part.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return fail(part, std::string(std::strerror(errno)) + ".");
    }
    if (!owner) continue;
    // Given away through a handle on the folder just made, never by its name,
    // which the user could have replaced with a link meanwhile.
    const int fd = ::open(part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::fchown(fd, owner->uid, owner->gid) != 0) {
      const int err = errno;
      if (fd >= 0) ::close(fd);
      ::rmdir(part.c_str());
      return fail(part, "It lies in the home folder of " + UserNameOf(owner->uid) +
                            " and could not be given to that user: " + std::strerror(err) + ".");
    }
    ::close(fd);
  }
  return true;
}

std::string UserNameOf(uid_t uid) {
  if (const passwd* pw = ::getpwuid(uid); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
  return "user " + std::to_string(uid);
}

std::string ExtractFileName(const std::string& path) {
  size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace aldrabm
