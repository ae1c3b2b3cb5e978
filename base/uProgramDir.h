// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>

namespace aldrabm {

// The folder that holds aldrabm.ini, bios.ini and debug_log.txt, with a trailing
// separator. Read anew on every call, so tests can point it elsewhere:
//
// 1. $ALDRABM_HOME when it is set and not empty;
// 2. the folder of the running executable when that folder holds the build-tree
//    marker (kBuildTreeMarker, "aldrabm-keep-files-here"): the build writes it
//    beside the programs it builds, and neither `cmake --install` nor the
//    package carries it, so a program run from its build tree keeps its files
//    beside itself;
// 3. otherwise the program is an installed one, whose folder the user may not
//    write: $XDG_CONFIG_HOME/aldrabm, or ~/.config/aldrabm when XDG_CONFIG_HOME
//    is unset, empty or not an absolute path. That folder is created (mode
//    0700) when it is missing; an installed program never writes beside its
//    binary.
std::string ProgramDir();

// What ProgramDir decides from, spelled out for the tests. A null pointer
// stands for an unset variable; an empty exeDir for an executable whose folder
// is not known (its files then go to the configuration folder too).
struct TProgramDirInputs {
  const char* aldrabmHome = nullptr;
  const char* xdgConfigHome = nullptr;
  const char* home = nullptr;  // null or empty: the home folder of the user database
  std::string exeDir;          // with or without a trailing separator
};
std::string ResolveProgramDir(const TProgramDirInputs& inputs);

// The rules every folder of the program's files shares, first: $ALDRABM_HOME
// when set and not empty, else the executable's folder when it holds the
// build-tree marker; "" when neither applies. With a trailing separator.
std::string ChosenFilesDir(const char* aldrabmHome, const std::string& exeDir);
// The folder of the running executable with a trailing separator, "" unknown.
std::string ExecutableDir();
// home when not null or empty, else the user database's home folder, else "".
std::string UserHome(const char* home);
// dir with one trailing separator.
std::string WithSlash(std::string dir);

// Who is to own what the program makes at `path`, when that is not the
// program itself: a program run as root (sudo with the user's HOME kept) that
// makes a folder or file under the home folder of another user gives it to
// that user, so that the user can still read and replace it afterwards. The
// home folder is the one the user database names for the owner of a folder
// above `path` (`path` itself need not exist yet). Nothing for a program that
// does not run as root, and for anything outside such a home.
struct TFileOwner {
  uid_t uid = 0;
  gid_t gid = 0;
};
std::optional<TFileOwner> HomeOwnerFor(const std::string& path);

// Makes `dir` and every missing folder above it (mode 0700), each owned as
// HomeOwnerFor says. Every folder that makes or stores the program's own files
// goes through here. False, with the reason in `why` naming the folder, when
// a folder cannot be made or given to its user; a folder made but not given
// away is removed again rather than left to root.
bool MakeUserFolders(const std::string& dir, std::string* why = nullptr);

// How messages name the owner of a file: the user's login name, or
// "user 1234" for a number the user database does not know.
std::string UserNameOf(uid_t uid);

// The name of the marker file that makes a folder of programs a build tree.
extern const char* const kBuildTreeMarker;

// The part of a name after the last '/', '\' or ':'.
std::string ExtractFileName(const std::string& path);

}  // namespace aldrabm
