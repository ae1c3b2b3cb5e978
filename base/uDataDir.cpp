// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/uDataDir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/uAbort.h"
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

std::string DataFolderRefusal(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return {};
  std::string name = dir;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const std::string head = "Cannot keep files in folder \"" + name + "\". ";
  if (!S_ISDIR(st.st_mode)) return head + "It is not a folder.";
  const uid_t me = ::geteuid();
  bool owned = st.st_uid == me || st.st_uid == 0;
  if (!owned) {
    const std::optional<TFileOwner> home = HomeOwnerFor(dir);
    owned = home && home->uid == st.st_uid;
  }
  if (!owned)
    return head + "It belongs to " + UserNameOf(st.st_uid) + ", not to " +
           (me == 0 ? std::string("root") : UserNameOf(me) + " or root") + ".";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  if (st.st_mode & S_IWOTH) return head + "Every user may write to it (mode " + mode + ").";
  if (st.st_mode & S_IWGRP) return head + "Its group may write to it (mode " + mode + ").";
  return {};
}

bool MakeDataFolders(const std::string& dir, std::string* why) {
  // Root running in a user's home makes the folders that user's, as every
  // other folder of the program's own files.
  if (!MakeUserFolders(dir, why)) return false;
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) {
    const int err = errno;
    if (why) *why = "Cannot make folder \"" + dir + "\". " + std::strerror(err) + ".";
    errno = err;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (why) *why = "Cannot make folder \"" + dir + "\". " + std::strerror(ENOTDIR) + ".";
    errno = ENOTDIR;
    return false;
  }
  if (const std::string refused = DataFolderRefusal(dir); !refused.empty()) {
    if (why) *why = refused;
    errno = EACCES;
    return false;
  }
  return true;
}

std::string RequireDataFolder(const std::string& sub) {
  const std::string data = DataDir();
  const std::string dir = data + sub;
  // The data folder first: a folder of another user's making is refused
  // before anything is made inside it.
  if (const std::string refused = DataFolderRefusal(data); !refused.empty()) throw EFileError(refused);
  std::string why;
  if (!MakeDataFolders(dir, &why)) throw EFileError(why);
  if (const std::string refused = DataFolderRefusal(data); !refused.empty()) throw EFileError(refused);
  return dir;
}

}  // namespace aldrabm
