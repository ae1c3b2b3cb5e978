#include "base/uDataDir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/uProgramDir.h"

namespace aldrabm {

namespace {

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

}  // namespace

std::string ResolveDataDir(const TDataDirInputs& in) {
  if (in.aldrabmHome && *in.aldrabmHome) return WithSlash(in.aldrabmHome);
  if (!in.exeDir.empty()) {
    const std::string dir = WithSlash(in.exeDir);
    struct stat st {};
    if (stat((dir + kBuildTreeMarker).c_str(), &st) == 0) return dir;
  }
  // Relative values are to be ignored, as the base directory rules say.
  if (in.xdgDataHome && in.xdgDataHome[0] == '/') return WithSlash(in.xdgDataHome) + "aldrabm/";
  std::string home = in.home && *in.home ? in.home : "";
  if (home.empty())
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  if (home.empty()) return "./";
  return WithSlash(home) + ".local/share/aldrabm/";
}

std::string DataDir() {
  TDataDirInputs in;
  in.aldrabmHome = std::getenv("ALDRABM_HOME");
  in.xdgDataHome = std::getenv("XDG_DATA_HOME");
  in.home = std::getenv("HOME");
  in.exeDir = ExecutableDir();
  return ResolveDataDir(in);
}

bool MakeDataFolders(const std::string& dir) {
  // Root running in a user's home makes the folders that user's, as every
  // other folder of the program's own files.
  if (!MakeUserFolders(dir)) return false;
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

}  // namespace aldrabm
