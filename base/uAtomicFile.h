#pragma once
// Every file the system writes goes through here: the bytes go to a temporary
// file beside the file being replaced, are flushed to disk, and the temporary
// file is then renamed over it. A failure at any point leaves the old file as
// it was.
//
// The replacement keeps what the user set up around the file: a symbolic link
// stays a link (the file it points to is replaced), a file the user may not
// write is refused rather than swapped out through the folder's permission,
// and the new file gets the old one's mode and, where the process may set
// them, its owner and group (a user's file stays the user's under sudo).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace aldrabm {

class TAtomicFile {
 public:
  // Resolves symbolic links, checks that an existing target may be written
  // and creates the temporary file beside it; EFileError naming what failed
  // (the target or the temporary file) when any of that cannot be done.
  explicit TAtomicFile(const std::string& path);
  // Removes the temporary file unless Commit succeeded.
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  void Write(const void* data, size_t size);
  void Write(const std::string& text) { Write(text.data(), text.size()); }
  // Flushes and renames into place.
  void Commit();

  // The name the caller gave.
  const std::string& Path() const { return path_; }
  // The file actually replaced: Path() with its symbolic links followed.
  const std::string& Target() const { return target_; }

 private:
  [[noreturn]] void FailTarget(const char* what, int err) const;
  [[noreturn]] void FailTemp(const char* what, int err) const;
  std::string path_;
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
};

void AtomicWriteFile(const std::string& path, const void* data, size_t size);
void AtomicWriteFile(const std::string& path, const std::string& text);

bool FileExists(const std::string& path);

// Looks at a file that is to be read whole as an image, before a byte of it
// is read: false when no file has that name; true with its size for a regular
// file. EFileError naming the file for anything else (a device, a FIFO, a
// folder) and when the file cannot be looked at.
bool RegularFileSize(const std::string& path, uint64_t& size);

// The largest flash of any board: no image or board file is larger.
inline constexpr uint64_t kLargestFlashSize = 0x200000;

// The whole of a file that holds an image or a board's flash. The file is
// looked at before a byte is read: anything but a regular file (a device, a
// FIFO, a folder) is refused, and so is a file larger than maxSize, so that
// neither an endless device nor a huge file is read into memory. EFileError
// naming the file in every failure.
std::vector<uint8_t> ReadWholeFile(const std::string& path, uint64_t maxSize = kLargestFlashSize);

// The whole of a text file (settings, dictionary), whatever its size.
std::string ReadTextFile(const std::string& path);

}  // namespace aldrabm
