// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The folder for what the program keeps on its own (the backups of what a
// write replaced), as opposed to the files the user edits (ProgramDir).
#include <string>

namespace aldrabm {

// With a trailing separator; read anew on every call:
// 1. $ALDRABM_HOME when it is set and not empty;
// 2. the folder of the running executable when it holds the build-tree marker;
// 3. otherwise $XDG_DATA_HOME/aldrabm, or ~/.local/share/aldrabm when
//    XDG_DATA_HOME is unset, empty or not an absolute path.
// Nothing is created here: the first writer makes the folders it needs.
std::string DataDir();

struct TDataDirInputs {
  const char* aldrabmHome = nullptr;
  const char* xdgDataHome = nullptr;
  const char* home = nullptr;  // null or empty: the home folder of the user database
  std::string exeDir;          // with or without a trailing separator
};
std::string ResolveDataDir(const TDataDirInputs& inputs);

// mkdir -p, mode 0700 for every folder made; false with errno set when a
// folder could neither be made nor found. The folder must then also be one
// the program may trust (DataFolderRefusal); false, with `why` naming the
// folder and what is wrong, when it is not or cannot be made.
bool MakeDataFolders(const std::string& dir, std::string* why = nullptr);

// Why the existing folder `dir` may not hold what the program keeps on its
// own: it must belong to the user the program runs for, or to root (or, for
// root in a user's home, to that user, as the folders it makes there do),
// and be writable by nobody else. Another user who could write it could
// swap a backup or plant a link where the index is written. Empty when it
// is fine or does not exist; otherwise a sentence naming the folder.
std::string DataFolderRefusal(const std::string& dir);

// DataDir() + sub (a folder such as "backups/") made as MakeDataFolders
// makes it, and both the data folder and that folder checked; EFileError
// naming the folder and what is wrong. Returns DataDir() + sub.
std::string RequireDataFolder(const std::string& sub);

}  // namespace aldrabm
