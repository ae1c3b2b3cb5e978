#include "base/uProgramDir.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace aldrabm {

std::string ProgramDir() {
  if (const char* home = std::getenv("ALDRABM_HOME"); home && *home) {
    std::string dir = home;
    if (dir.back() != '/') dir += '/';
    return dir;
  }
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string exe(buf, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1);
}

std::string ExtractFileName(const std::string& path) {
  size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace aldrabm
