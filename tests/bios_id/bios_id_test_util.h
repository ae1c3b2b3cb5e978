#pragma once
// Helpers shared by the tests of bios_id/.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace aldrabm::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "aldrabm-bios-id-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& name) const { return (std::filesystem::path(path) / name).string(); }
  std::string path;
};

}  // namespace aldrabm::test
