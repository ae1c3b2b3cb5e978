#include "base/uDataDir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/uProgramDir.h"

namespace aldrabm {


std::string ResolveDataDir(const TDataDirInputs& in) {
  if (std::string chosen = ChosenFilesDir(in.aldrabmHome, in.exeDir); !chosen.empty()) return chosen;
  // Relative values are to be ignored, as the base directory rules say.
  if (in.xdgDataHome && in.xdgDataHome[0] == '/') return WithSlash(in.xdgDataHome) + "aldrabm/";
  const std::string home = UserHome(in.home);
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
