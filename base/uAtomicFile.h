// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every file the system writes goes through here: the bytes go to a temporary
// file beside the file being replaced, are flushed to disk, and the temporary
// file is then renamed over it. A failure at any point leaves the old file as
// it was.
//
// The replacement keeps what the user set up around the file: a symbolic link
// stays a link (the file it points to is replaced), a file the user may not
// write is refused rather than swapped out through the folder's permission,
// and the new file gets the old one's mode (set-ID bits included, set after
// the data is written), its ACL and other extended attributes and, where the
// process may set them, its owner and group (a user's file stays the user's
// under sudo). A link is followed only where the kernel's link protection
// would let this user follow it: in a sticky folder writable by everyone
// (/tmp), only a link of the saving user or of the folder's owner, so that
// another user's link there cannot make root overwrite a file of its choice.
// Likewise a regular file there of another user (not the folder's owner) is
// neither written nor replaced, as the kernel's regular-file protection has
// it: that user could edit the result afterwards, or have planted it.
//
// The temporary file has no name while it is written (O_TMPFILE) where the
// file system allows it, so a program killed meanwhile leaves nothing behind;
// it gets a short name only for the instant before the rename.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace aldrabm {

// Whether another user's file in a shared sticky folder is refused (every
// save), or left to the file's own mode (a virtual board's file, which its
// owner may share on purpose, is written in place and only probed here).
enum class TSharedFileRule { Refuse, ModeDecides };

class TAtomicFile {
 public:
  // Resolves symbolic links, checks that an existing target may be written
  // and creates the temporary file beside it; EFileError naming what failed
  // (the target, the link not followed or the temporary file) when any of
  // that cannot be done. Nothing is made or changed before those checks.
  explicit TAtomicFile(const std::string& path, TSharedFileRule shared = TSharedFileRule::Refuse);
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
  std::string temp_;  // empty while the temporary file has no name
  int fd_ = -1;
  bool committed_ = false;
  bool exists_ = false;  // a file is replaced, whose mode and attributes the new one takes
  mode_t mode_ = 0;
  std::vector<std::pair<std::string, std::string>> attributes_;
};

// The file a save to `path` writes: its symbolic links followed as
// TAtomicFile follows them (never another user's link in a shared sticky
// folder). EFileError naming the link that is not followed, or the errno of
// one that cannot be. For a file written in place (a trace as it runs).
std::string SaveTarget(const std::string& path);

// Why the existing file `path` (not followed if a link) may not be written
// or trusted: another user's file in a sticky folder writable by everyone,
// the owner and the folder named. Empty when nothing stands against it.
std::string ForeignFileRefusal(const std::string& path);

// Opens a file that is written in place rather than replaced (a trace as it
// runs): links followed as a save follows them (`target` gets the file
// reached), the end opened without following another link, and another
// user's file in a shared sticky folder refused, looked at again through the
// open file before O_TRUNC takes effect. O_NOFOLLOW and O_CLOEXEC are added
// to `flags`. The descriptor, or -1 with errno set when open() failed;
// EFileError naming the file and its owner when the rules refuse it.
int OpenInPlaceForWriting(const std::string& path, int flags, mode_t mode, std::string* target = nullptr);

// True when the file `path` (followed) exists and belongs to a user other
// than this process's, root, or (for root) the user whose home it lies in;
// `owner` gets its owner whenever it exists. What such a user made is not
// taken as the program's own work.
bool ForeignOwnedFile(const std::string& path, uid_t* owner = nullptr);

void AtomicWriteFile(const std::string& path, const void* data, size_t size);
void AtomicWriteFile(const std::string& path, const std::string& text);

// True for a name that exists and is not a folder, false for a name that
// does not exist; EFileError naming it when that cannot be told (a folder on
// the way that may not be searched).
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

// The whole of a text file (settings, dictionary), whatever its size; only a
// regular file is read (a FIFO or device is refused without waiting on it).
std::string ReadTextFile(const std::string& path);

}  // namespace aldrabm
