#pragma once
// Every file the system writes goes through here: the bytes go to a temporary
// file in the same folder, are flushed to disk, and the temporary file is then
// renamed over the target. A failure at any point leaves the old file as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace aldrabm {

class TAtomicFile {
 public:
  // Creates the temporary file; EFileError naming `path` when it cannot.
  explicit TAtomicFile(const std::string& path);
  // Removes the temporary file unless Commit succeeded.
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  void Write(const void* data, size_t size);
  void Write(const std::string& text) { Write(text.data(), text.size()); }
  // Flushes and renames into place.
  void Commit();

  const std::string& Path() const { return path_; }

 private:
  [[noreturn]] void Fail(const char* what, int err);
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
};

void AtomicWriteFile(const std::string& path, const void* data, size_t size);
void AtomicWriteFile(const std::string& path, const std::string& text);

bool FileExists(const std::string& path);
// The whole file; EFileError naming the file when it cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::string& path);
std::string ReadTextFile(const std::string& path);

}  // namespace aldrabm
