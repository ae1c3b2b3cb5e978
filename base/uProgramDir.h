#pragma once
#include <string>

namespace aldrabm {

// The folder that holds aldrabm.ini, bios.ini and debug_log.txt, with a trailing
// separator: $ALDRABM_HOME when set and not empty, else the folder of the
// running executable. Read anew on every call, so tests can point it elsewhere.
std::string ProgramDir();

// The part of a name after the last '/', '\' or ':'.
std::string ExtractFileName(const std::string& path);

}  // namespace aldrabm
