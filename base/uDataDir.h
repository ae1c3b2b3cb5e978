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
// folder could neither be made nor found.
bool MakeDataFolders(const std::string& dir);

}  // namespace aldrabm
