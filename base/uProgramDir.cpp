#include "base/uProgramDir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/uVersion.h"

namespace aldrabm {

const char* const kBuildTreeMarker = ALDRABM_BUILD_TREE_MARKER;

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

std::string UserHome(const char* home) {
  if (home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return "";
}

// mkdir -p with mode 0700 for every folder it makes. Failures are left to the
// write that needs the folder: it reports "Unable to write to ..." with the name.
void MakeFolders(const std::string& dir) {
  for (size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1)) {
    const std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

}  // namespace

std::string ResolveProgramDir(const TProgramDirInputs& in) {
  if (in.aldrabmHome && *in.aldrabmHome) return WithSlash(in.aldrabmHome);
  if (!in.exeDir.empty()) {
    const std::string dir = WithSlash(in.exeDir);
    struct stat st {};
    if (stat((dir + kBuildTreeMarker).c_str(), &st) == 0) return dir;
  }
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
  MakeFolders(dir);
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

std::string ExtractFileName(const std::string& path) {
  size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace aldrabm
