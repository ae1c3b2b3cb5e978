#pragma once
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

// The name of the marker file that makes a folder of programs a build tree.
extern const char* const kBuildTreeMarker;

// The part of a name after the last '/', '\' or ':'.
std::string ExtractFileName(const std::string& path);

}  // namespace aldrabm
