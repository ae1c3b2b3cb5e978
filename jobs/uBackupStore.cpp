// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/uBackupStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <regex>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "base/uDataDir.h"
#include "base/uFormat.h"
#include "base/uProgramDir.h"
#include "base/uStreams.h"
#include "bios_id/uBiosDictionary.h"
#include "bios_id/uMD5.h"
#include "chip/uProvenRead.h"
#include "image/uFlashAldra.h"
#include "image/uSettings.h"

namespace aldrabm {

namespace {

// Keeps copies of flash contents as files in one folder, with a tab-separated text index beside
// them that says what each copy is. StoreBackup makes the folder, takes TIndexLock, reuses or
// creates a file, appends its line and then prunes, all under that one lock. What happened
// afterwards is told by further lines ("written", "began", "ended") rather than by editing old
// ones, so readers rebuild the state by going through the index from top to bottom. Only Prune
// rewrites the index, to drop lines of files it removed. ProveRead stands apart: it checks bytes
// against the board before they are relied on as a backup.
const char* const kIndexName = "index.txt";

// Empty text gives one empty part, and a trailing separator gives an empty last part. With
// maxParts set, the last part takes the whole rest, separators included: "1/2/ab/x/y" split at '/'
// into at most 4 gives "1", "2", "ab" and "x/y". 0 means no limit.
std::vector<std::string> Split(const std::string& text, char separator, size_t maxParts = 0) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    size_t at = text.find(separator, from);
    if (at == std::string::npos || (maxParts && parts.size() + 1 == maxParts)) {
      parts.push_back(text.substr(from));
      return parts;
    }
    parts.push_back(text.substr(from, at - from));
    from = at + 1;
  }
}

// The whole text must be a number: end has to reach the terminator, and a value too large sets
// errno to ERANGE, which is why errno is cleared first. Signs are refused by hand because strtoull
// accepts "-1" and wraps it to the largest value.
bool ParseNumber(const std::string& text, unsigned long long& value, int base) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, base);
  return errno == 0 && end && *end == 0 && text[0] != '-' && text[0] != '+';
}

// Requires the "0x" prefix and at least one character after it. A number above 32 bits is refused
// instead of being cut down, and value is left untouched on failure.
bool ParseHex(const std::string& text, uint32_t& value) {
  unsigned long long v = 0;
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  if (!ParseNumber(text.substr(2), v, 16) || v > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// A whole number setting; def when the setting is missing or not a number.
uint64_t NumberSetting(const char* key, uint64_t def) {
  unsigned long long v = 0;
  std::string text = ReadSetting("Backup", key, "");
  return ParseNumber(text, v, 10) ? v : def;
}

// The buffer has room for 31 characters. The two formats used here give 19 ("2024-01-31 14:25:30")
// and 15 ("20240131-142530"); a longer format needs a larger buffer, as strftime does not promise
// usable contents when it runs out of room.
std::string LocalTime(long long when, const char* format) {
  const time_t t = static_cast<time_t>(when);
  tm local {};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &local);
  return buf;
}

const char* const kLockName = "index.lock";
const char* const kWrittenMark = "written";
const char* const kBeganMark = "began";
const char* const kEndedMark = "ended";

std::string ErrnoText(int err) { return std::strerror(err); }

// A file the program makes in the folder is given to the user whose home it
// is in, as every other file of the program's.
void GiveToHomeOwner(int fd, const std::string& path) {
  // Works on the open descriptor, so the file that changes hands is the one just opened, whatever
  // the path names by then. Without an owner from HomeOwnerFor the file stays as it was created.
  if (const std::optional<TFileOwner> owner = HomeOwnerFor(path)) {
    if (::fchown(fd, owner->uid, owner->gid) != 0) {
      const int err = errno;
      throw EFileError("Could not give \"" + path + "\" to its user: " + ErrnoText(err));
    }
  }
}

// The index is changed only while this is held, by any program: flock on
// the folder itself, which leaves nothing in it; where the file system has
// no locks on folders, on "index.lock" in it.
class TIndexLock {
 public:
  // A change must have the exclusive lock or throw. A reader does its best: if neither the folder
  // nor the lock file can be locked it goes on without a lock, so listing still works where the
  // file system offers none.
  TIndexLock(const std::string& dir, bool shared) {
    const int how = shared ? LOCK_SH : LOCK_EX;
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0 && shared) return;  // no folder: nothing to list
    if (fd_ >= 0 && Lock(how)) return;
    const std::string path = dir + kLockName;
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0 && errno == ENOENT) {
      // O_EXCL lets exactly one program create the lock file, and only that one sets its owner. A
      // program that loses the race gets EEXIST and opens the file the other made, so both lock
      // the same file.
      fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (fd_ >= 0) GiveToHomeOwner(fd_, path);
      else if (errno == EEXIST) fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    }
    // A folder a reader may not write can still be listed; only a change
    // needs the lock.
    if (fd_ < 0 && shared) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) {
      const int err = errno;
      if (shared) return;
      throw EFileError("Could not open the lock of the backup index \"" + path + "\": " + ErrnoText(err));
    }
    if (!Lock(how) && !shared)
      throw EFileError("Could not lock the backup index \"" + path + "\": " + ErrnoText(errno));
  }
  ~TIndexLock() {
    // Closing the descriptor releases the flock. The system closes it too when a process dies, so
    // a killed run leaves no stale lock behind, even if "index.lock" itself remains.
    if (fd_ >= 0) ::close(fd_);
  }
  TIndexLock(const TIndexLock&) = delete;
  TIndexLock& operator=(const TIndexLock&) = delete;

 private:
  // False (errno set, nothing held) when the lock cannot be had.
  bool Lock(int how) {
    // Waits until the other holder is done, as LOCK_NB is not given, and a signal only restarts
    // the wait. On a real failure errno is saved around close, which may overwrite it, because the
    // constructor's message is built from it.
    while (::flock(fd_, how) != 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd_);
      fd_ = -1;
      errno = err;
      return false;
    }
    return true;
  }
  int fd_ = -1;
};

// The index as its lines stand, without the break after the last.
std::vector<std::string> IndexLines(const std::string& dir) {
  if (!FileExists(dir + kIndexName)) return {};
  std::vector<std::string> lines = Split(ReadTextFile(dir + kIndexName), '\n');
  // "a\nb\n" splits into "a", "b" and "", and the empty part is no line. Blank lines elsewhere
  // stay, so that position i in the result is line i + 1 of the file.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

struct TWrittenMark {
  std::string board, file;
  uint32_t first = 0, last = 0;
};

// Fields are mark, board, first, last and file. The line is split before its fields are unescaped,
// so that a tab brought back by unescaping cannot be taken for a separator. mark may be partly
// filled when the result is false.
bool ParseWrittenMark(const std::string& line, TWrittenMark& mark) {
  std::vector<std::string> f = Split(line, '\t');
  if (f.size() != 5 || f[0] != kWrittenMark) return false;
  for (std::string& field : f) field = UnescapeField(field);
  mark.board = f[1];
  mark.file = f[4];
  return ParseHex(f[2], mark.first) && ParseHex(f[3], mark.last);
}

bool Ignorable(const std::string& line) { return line.empty() || line[0] == '#' || line == "\r"; }

// The field order must match what RecordWriteBegun joins: mark, token, time, board key, board,
// first, last, command, source, backup. An empty token is refused because the token is all that
// ties an "ended" line to its record, and a range that runs backwards is refused as well.
bool ParseBegan(const std::string& line, TWriteRecord& r) {
  std::vector<std::string> f = Split(line, '\t');
  if (f.size() != 10 || f[0] != kBeganMark) return false;
  for (std::string& field : f) field = UnescapeField(field);
  r = TWriteRecord{};
  r.token = f[1];
  r.time = f[2];
  r.boardKey = f[3];
  r.board = f[4];
  r.command = f[7];
  r.source = f[8];
  r.backup = f[9];
  return !r.token.empty() && ParseHex(f[5], r.first) && ParseHex(f[6], r.last) && r.first <= r.last;
}

bool ParseEnded(const std::string& line, std::string& token) {
  std::vector<std::string> f = Split(line, '\t');
  if (f.size() != 2 || f[0] != kEndedMark) return false;
  token = UnescapeField(f[1]);
  return !token.empty();
}

// A record's line is neither backup nor mark, but no stranger either.
bool IsWriteRecord(const std::string& line) {
  TWriteRecord r;
  std::string token;
  return ParseBegan(line, r) || ParseEnded(line, token);
}

std::string JoinFields(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + EscapeField(fields[i]);
  return line;
}

// The entries of lines, with what the "written" lines say of them.
std::vector<TBackupEntry> EntriesOf(const std::vector<std::string>& lines, std::vector<size_t>* unreadable) {
  std::vector<TBackupEntry> entries;
  for (size_t i = 0; i < lines.size(); ++i) {
    TBackupEntry e;
    TWrittenMark mark;
    if (ParseIndexLine(lines[i], e)) {
      entries.push_back(std::move(e));
    } else if (ParseWrittenMark(lines[i], mark)) {
      // The newest backup of that file, board and range not yet known as written.
      for (size_t j = entries.size(); j-- > 0;) {
        TBackupEntry& x = entries[j];
        if (x.file == mark.file && x.board == mark.board && x.first == mark.first && x.last == mark.last) {
          if (!x.written) x.written = true;
          break;
        }
      }
    } else if (!Ignorable(lines[i]) && !IsWriteRecord(lines[i]) && unreadable) {
      // Line numbers count from 1, as an editor shows them. Callers that do not care for strangers
      // in the index pass a null pointer.
      unreadable->push_back(i + 1);
    }
  }
  return entries;
}

// Compares the board and both ends of the range exactly: a backup of part of a range does not
// count as the same range. Both the reuse of files in StoreBackup and the sparing in PlanPrune
// rest on this.
bool SameRange(const TBackupEntry& a, const TBackupEntry& b) {
  return a.board == b.board && a.first == b.first && a.last == b.last;
}

// Appends one line to the index and syncs it; the caller holds the lock.
void AppendIndexLine(const std::string& dir, const std::string& line) {
  const std::string path = dir + kIndexName;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    // Creation is a separate step from the plain open, so that ownership is set only on an index
    // this call made. If that fails, the new file is removed again before the exception goes on,
    // and no index with the wrong owner stays behind.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      try {
        GiveToHomeOwner(fd, path);
      } catch (...) {
        ::close(fd);
        ::unlink(path.c_str());
        throw;
      }
    }
  }
  if (fd < 0) {
    const int err = errno;
    throw EFileError("Could not open the backup index \"" + path + "\": " +
                     (err == ELOOP ? std::string("it is a symbolic link") : ErrnoText(err)));
  }
  // A line someone left without its break must not swallow this one.
  std::string text = line + "\n";
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    char last = '\n';
    if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') text.insert(text.begin(), '\n');
  }
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop goes on from done. A result of 0 sets no
    // errno and would loop for ever; it is reported as a full disk.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      throw EFileError("Could not add to the backup index \"" + path + "\": " + ErrnoText(err));
    }
    done += static_cast<size_t>(n);
  }
  // The line must have reached the disk before the caller goes on: a record that a write began is
  // of use after a power loss only if it got there first.
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    throw EFileError("Could not add to the backup index \"" + path + "\": " + ErrnoText(err));
  }
  ::close(fd);
}

// Writes bytes under a name of the stem no other program can take: the file
// is written whole under a private name, then linked to the first free name
// (a link never replaces a file). Returns the name.
std::string CreateBackupFile(const std::string& dir, const std::string& stem, const std::vector<uint8_t>& bytes) {
  static int sequence = 0;
  const std::string pid = std::to_string(static_cast<long long>(::getpid()));
  // The process id and the count keep private names apart between programs and between calls. The
  // ".part-" prefix is what Prune looks for when it clears leftovers, and ParseBackupName does not
  // match it, so a half-made file is not listed as a backup.
  const std::string part = dir + ".part-" + pid + "-" + std::to_string(++sequence);
  AtomicWriteFile(part, bytes.data(), bytes.size());
  for (int n = 1;; ++n) {
    const std::string name = stem + "-" + pid + "-" + std::to_string(n) + ".bin";
    // link fails with EEXIST instead of replacing, so the loop tries "-1.bin", "-2.bin" and so on
    // until a name is free. The count ends at 100000 to keep the loop finite. Any other error,
    // such as a file system without hard links, removes the private file and throws.
    if (::link(part.c_str(), (dir + name).c_str()) == 0) {
      ::unlink(part.c_str());
      return name;
    }
    const int err = errno;
    if (err == EEXIST && n < 100000) continue;
    ::unlink(part.c_str());
    throw EFileError("Could not store the backup \"" + dir + name + "\": " + ErrnoText(err));
  }
}

// Whether the file name in dir holds bytes whose MD5 is md5 and size is size.
bool FileHolds(const std::string& path, const std::string& md5, size_t size) {
  try {
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    return bytes.size() == size && Md5Hex(bytes.data(), bytes.size()) == md5;
  } catch (const std::exception&) {
    return false;
  }
}

// A file that cannot be looked at counts as 0 bytes, so a missing one adds nothing to the total
// that PlanPrune holds against the size limit, though it still counts as a file.
uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Files of dir that no entry names and whose names describe a backup.
std::vector<TBackupEntry> UnindexedFiles(const std::string& dir, const std::vector<TBackupEntry>& entries) {
  std::vector<TBackupEntry> found;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return found;
  while (dirent* de = ::readdir(d)) {
    const std::string name = de->d_name;
    TBackupEntry e;
    if (!ParseBackupName(name, e)) continue;
    if (std::any_of(entries.begin(), entries.end(), [&](const TBackupEntry& x) { return x.file == name; })) continue;
    struct stat st {};
    // lstat does not follow links, so a symbolic link with a fitting name is passed over, as is a
    // folder.
    if (::lstat((dir + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    found.push_back(std::move(e));
  }
  ::closedir(d);
  // readdir gives names in no particular order. Sorting by name first makes the result repeatable,
  // and the stable sorts by time later on keep this order among equal times.
  std::sort(found.begin(), found.end(), [](const TBackupEntry& a, const TBackupEntry& b) { return a.file < b.file; });
  return found;
}

// Removes the files PlanPrune chose and their lines; the caller holds the lock.
void Prune(const std::string& dir, const TBackupLimits& limits, const std::string& keep,
           std::vector<std::string>& warnings) {
  // A file is only half-made under the lock, which this run holds: any left
  // is from a run that was killed meanwhile.
  if (DIR* d = ::opendir(dir.c_str())) {
    // The names are gathered first and removed after the folder is closed, as removing files
    // during readdir leaves it open which entries are still returned.
    std::vector<std::string> parts;
    while (dirent* de = ::readdir(d))
      if (std::strncmp(de->d_name, ".part-", 6) == 0) parts.push_back(de->d_name);
    ::closedir(d);
    for (const std::string& part : parts) ::unlink((dir + part).c_str());
  }
  const std::vector<std::string> lines = IndexLines(dir);
  std::vector<TBackupEntry> entries = EntriesOf(lines, nullptr);
  std::vector<TBackupEntry> all = entries;
  for (TBackupEntry& e : UnindexedFiles(dir, entries)) {
    e.written = true;  // nothing says its write failed
    all.push_back(std::move(e));
  }
  // PlanPrune takes the position in the list as the age, so the list must run from oldest to
  // newest. The time text is year first with fixed widths, so comparing it as text orders it by
  // time. sizes is built after the sort to keep both lists in step.
  std::stable_sort(all.begin(), all.end(), [](const TBackupEntry& a, const TBackupEntry& b) { return a.time < b.time; });
  std::vector<uint64_t> sizes;
  for (const TBackupEntry& e : all) sizes.push_back(FileSize(dir + e.file));
  const std::vector<std::string> remove = PlanPrune(all, sizes, limits, keep);
  if (remove.empty()) return;
  std::vector<std::string> gone;
  for (const std::string& file : remove) {
    // A file already gone is as good as removed, so that its lines go too. One that cannot be
    // removed gives a warning and keeps its lines: pruning trouble does not undo the backup just
    // stored.
    if (::unlink((dir + file).c_str()) != 0 && errno != ENOENT) {
      warnings.push_back("Could not remove the old backup \"" + dir + file + "\": " + ErrnoText(errno));
      continue;
    }
    gone.push_back(file);
  }
  if (gone.empty()) return;
  auto isGone = [&](const std::string& file) { return std::find(gone.begin(), gone.end(), file) != gone.end(); };
  std::string text;
  bool changed = false;
  for (const std::string& line : lines) {
    TBackupEntry e;
    TWrittenMark mark;
    // Both the backup lines and the "written" marks of a removed file go. Other lines are kept as
    // they stand, including write records, comments and lines that could not be read.
    if ((ParseIndexLine(line, e) && isGone(e.file)) || (ParseWrittenMark(line, mark) && isGone(mark.file))) {
      changed = true;
      continue;
    }
    text += line + "\n";
  }
  if (!changed) return;
  try {
    AtomicWriteFile(dir + kIndexName, text);
  } catch (const std::exception& x) {
    warnings.push_back(std::string("Could not update the backup index after pruning: ") + x.what());
  }
}

}  // namespace

std::string BoardName(TAldraFlasher& board) { return board.Board().cliName; }

std::string BackupDir() { return DataDir() + "backups/"; }

// Missing or unreadable settings fall back to the defaults of TBackupLimits. Both numbers are at
// least 1, so "MaxMB=0" gives 1 MB, or 1048576 bytes, and not an empty store. The upper bound of
// 2^30 MB becomes 2^50 bytes after the shift, which still fits 64 bits.
TBackupLimits ReadBackupLimits() {
  TBackupLimits limits;
  const uint64_t keep = NumberSetting("Keep", static_cast<uint64_t>(limits.keep));
  const uint64_t mb = NumberSetting("MaxMB", limits.maxBytes >> 20);
  limits.keep = static_cast<int>(std::clamp<uint64_t>(keep, 1, 1000000));
  limits.maxBytes = std::clamp<uint64_t>(mb, 1, 1ull << 30) << 20;
  return limits;
}

// Ten fixed fields come first, then one field per bank as "bank/slots/md5/name". The name stands
// last because it may hold a '/' itself; ParseIndexLine splits into at most four parts for that
// reason. Changing the order here means changing it there and leaves older index lines unreadable.
std::string FormatIndexLine(const TBackupEntry& e) {
  std::vector<std::string> fields = {e.file,
                                     e.time,
                                     e.board,
                                     Format("0x%0.4x", {e.deviceCode}),
                                     Format("0x%0.6x", {e.flashSize}),
                                     Format("0x%0.6x", {e.first}),
                                     Format("0x%0.6x", {e.last}),
                                     e.command,
                                     e.source,
                                     e.md5};
  for (const TBackupBank& b : e.banks)
    fields.push_back(Format("%d/%d/%s/%s", {b.bank, b.slotCount, b.md5, b.name}));
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + EscapeField(fields[i]);
  return line;
}

bool ParseIndexLine(const std::string& line, TBackupEntry& e) {
  std::vector<std::string> f = Split(line, '\t');
  if (f.size() < 10) return false;
  for (std::string& field : f) field = UnescapeField(field);
  e = TBackupEntry{};
  e.file = f[0];
  // Only a plain name in the folder: an index line must not lead a restore
  // or a prune anywhere else.
  if (e.file.empty() || e.file.find('/') != std::string::npos || e.file == "." || e.file == "..") return false;
  e.time = f[1];
  e.board = f[2];
  uint32_t code = 0;
  // A "began" line has ten fields too and passes the count above. These number checks are what
  // keeps it from being taken for a backup, so they must not be loosened.
  if (!ParseHex(f[3], code) || !ParseHex(f[4], e.flashSize) || !ParseHex(f[5], e.first) || !ParseHex(f[6], e.last))
    return false;
  if (e.last < e.first) return false;
  e.deviceCode = static_cast<int32_t>(code);
  e.command = f[7];
  e.source = f[8];
  e.md5 = f[9];
  for (size_t i = 10; i < f.size(); ++i) {
    std::vector<std::string> p = Split(f[i], '/', 4);
    unsigned long long bank = 0, slots = 0;
    // One bad bank field makes the whole line unreadable instead of dropping just that bank. The
    // bound of 64 also makes the casts to int below lossless.
    if (p.size() != 4 || !ParseNumber(p[0], bank, 10) || !ParseNumber(p[1], slots, 10) || bank > 64 || slots > 64)
      return false;
    e.banks.push_back({static_cast<int>(bank), static_cast<int>(slots), p[2], p[3]});
  }
  return true;
}

// Takes back from the file name what StoreBackup put into it.
// "20240131-142530-abc-0x000000-0x03ffff-4321-1.bin" gives the time "2024-01-31 14:25:30", board
// "abc", first 0 and last 0x3ffff; the trailing number groups are matched but not used. Digits are
// checked by shape only, not as a real date. Device code and flash size are not in the name and
// keep their defaults.
bool ParseBackupName(const std::string& name, TBackupEntry& e) {
  static const std::regex pattern(
      R"(^(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})-([a-z0-9][a-z0-9-]*)-(0x[0-9A-Fa-f]{6,8})-(0x[0-9A-Fa-f]{6,8})(-[0-9]+)*\.bin$)");
  std::smatch m;
  if (!std::regex_match(name, m, pattern)) return false;
  e = TBackupEntry{};
  if (!ParseHex(m[8].str(), e.first) || !ParseHex(m[9].str(), e.last) || e.last < e.first) return false;
  e.file = name;
  e.time = m[1].str() + "-" + m[2].str() + "-" + m[3].str() + " " + m[4].str() + ":" + m[5].str() + ":" + m[6].str();
  e.board = m[7].str();
  e.indexed = false;
  return true;
}

// The lock is held only to take the list; the unindexed files are read and hashed after it is
// released, so that a slow read does not hold up a backup. A file pruned in between makes
// ReadWholeFile throw and is listed without digest and banks.
TBackupStore ReadBackupStore(const std::string& dir) {
  TBackupStore store;
  std::vector<std::string> lines;
  std::vector<TBackupEntry> unindexed;
  {
    // Between a backup's file and its line the folder is locked.
    TIndexLock lock(dir, true);
    lines = IndexLines(dir);
    store.entries = EntriesOf(lines, &store.unreadable);
    unindexed = UnindexedFiles(dir, store.entries);
  }
  // What a file alone tells of itself: its size gives the range checked on
  // restore, its bytes their digest and banks.
  TBiosDictionary none;
  for (TBackupEntry& e : unindexed) {
    try {
      const std::vector<uint8_t> bytes = ReadWholeFile(dir + e.file);
      e.md5 = Md5Hex(bytes.data(), bytes.size());
      // The range is inclusive at both ends, hence the + 1: 0x000000 to 0x03ffff is 0x40000 bytes.
      // A file of another size does not fit its name, so bank numbers worked out from first would
      // mean nothing.
      if (bytes.size() == static_cast<size_t>(e.last - e.first) + 1) e.banks = DescribeBanks(bytes, e.first, none);
    } catch (const std::exception&) {
      // Listed all the same; restore says what is wrong with it.
    }
    e.written = true;
    store.entries.push_back(std::move(e));
  }
  std::stable_sort(store.entries.begin(), store.entries.end(),
                   [](const TBackupEntry& a, const TBackupEntry& b) { return a.time < b.time; });
  return store;
}

// Takes no lock of its own. StoreBackup calls it with the exclusive lock held, and a second flock
// through a new open of the same folder would wait for the first for ever.
std::vector<TBackupEntry> ReadBackupIndex(const std::string& dir) { return EntriesOf(IndexLines(dir), nullptr); }

// Chooses files only and deletes nothing. entries must run from oldest to newest, with sizes in
// the same order; a missing size counts as 0. Spared files are not returned even if the limits
// then stay exceeded.
std::vector<std::string> PlanPrune(const std::vector<TBackupEntry>& entries, const std::vector<uint64_t>& sizes,
                                   const TBackupLimits& limits, const std::string& keep) {
  // One unit per file, aged by its newest entry.
  struct TFile {
    std::string name;
    size_t newest = 0;
    uint64_t size = 0;
    bool spared = false;
  };
  std::vector<TFile> files;
  for (size_t i = 0; i < entries.size(); ++i) {
    auto it = std::find_if(files.begin(), files.end(), [&](const TFile& f) { return f.name == entries[i].file; });
    if (it == files.end()) {
      files.push_back({entries[i].file, i, i < sizes.size() ? sizes[i] : 0, false});
    } else {
      // StoreBackup gives a file a further line when the same bytes come up again, so several
      // entries may share one file. It is then counted once and is as young as its latest use.
      it->newest = i;
    }
  }
  auto spare = [&](const std::string& name) {
    for (TFile& f : files)
      if (f.name == name) f.spared = true;
  };
  spare(keep);
  // What a board held before a write that failed or stopped may be all that
  // is left of it: the backups a retry keeps hold the half-written board.
  for (size_t i = 0; i < entries.size(); ++i) {
    // Finds the first failed write in a run of failures on the same range. With backups A
    // (written), B and C (not written), B is spared, since the one before it succeeded; C is not,
    // as it follows a failure. Once a later D of that range is written, B needs no sparing either.
    if (entries[i].written) continue;
    bool first = true;
    for (size_t j = i; j-- > 0;) {
      if (!SameRange(entries[j], entries[i])) continue;
      first = entries[j].written;
      break;
    }
    for (size_t j = i + 1; j < entries.size() && first; ++j)
      if (entries[j].written && SameRange(entries[j], entries[i])) first = false;
    if (first) spare(entries[i].file);
  }
  std::stable_sort(files.begin(), files.end(), [](const TFile& a, const TFile& b) { return a.newest < b.newest; });
  // The newest file stays whatever its size, so a single backup larger than the limit does not
  // empty the store.
  if (!files.empty()) files.back().spared = true;
  size_t count = files.size();
  uint64_t bytes = 0;
  for (const TFile& f : files) bytes += f.size;
  std::vector<std::string> remove;
  for (const TFile& f : files) {
    // Goes from the oldest on and stops as soon as both limits hold. With keep 2 and files a, b,
    // c, d, where a is spared and the size is no issue, b and c go (4, 3, 2 files) and a and d
    // stay. Spared files still count towards both totals.
    if (count <= static_cast<size_t>(limits.keep) && bytes <= limits.maxBytes) break;
    if (f.spared) continue;
    remove.push_back(f.name);
    --count;
    bytes -= f.size;
  }
  return remove;
}

// Cuts the bytes into images and gives each its bank number, digest and, where the dictionary
// knows it, a name; an unknown one keeps an empty name. A rest shorter than one slot is not
// described.
std::vector<TBackupBank> DescribeBanks(const std::vector<uint8_t>& bytes, uint32_t first,
                                       const TBiosDictionary& dictionary) {
  std::vector<TBackupBank> banks;
  TFlashImage splitter;
  uint32_t pos = 0;
  while (pos + kSlotSize <= bytes.size()) {
    // An image is found by its signatures from a slot on; anything else is
    // described one slot at a time.
    TMemoryStream rest(std::vector<uint8_t>(bytes.begin() + pos, bytes.end()));
    int64_t len = splitter.FindImageLength(rest, 0);
    if (len <= 0) len = kSlotSize;
    TBackupBank b;
    // Banks count from 1 over the whole flash, not from the start of bytes: with first at two
    // slots, the image at pos 0 is bank 3.
    b.bank = static_cast<int>((first + pos) / kSlotSize) + 1;
    b.slotCount = static_cast<int>(len / kSlotSize);
    b.md5 = Md5Hex(bytes.data() + pos, static_cast<size_t>(len));
    const std::string name = dictionary.Lookup(b.md5);
    if (name != kUnknownDescription) b.name = name;
    banks.push_back(std::move(b));
    pos += static_cast<uint32_t>(len);
  }
  return banks;
}

// Fills in time, digest, banks and file itself, whatever the caller put there, and returns the
// completed entry. It starts as not written; MarkBackupWritten appends the line that changes that.
// Hashing is done before the lock is taken, to keep the locked stretch short.
TBackupEntry StoreBackup(const std::string& dir, TBackupEntry entry, const std::vector<uint8_t>& bytes,
                         const TBiosDictionary& dictionary, const TBackupLimits& limits, long long when,
                         std::vector<std::string>& warnings) {
  std::string why;
  if (!MakeUserFolders(dir, &why)) throw EFileError(why);
  entry.time = LocalTime(when, "%Y-%m-%d %H:%M:%S");
  entry.md5 = Md5Hex(bytes.data(), bytes.size());
  entry.banks = DescribeBanks(bytes, entry.first, dictionary);
  entry.written = false;
  entry.indexed = true;
  const std::string stem = LocalTime(when, "%Y%m%d-%H%M%S") + "-" + entry.board +
                           Format("-0x%0.6x-0x%0.6x", {entry.first, entry.last});
  TIndexLock lock(dir, false);
  // The same bytes of the same board and range are kept once: a retry loop
  // of a write that fails the same way would otherwise fill the folder with
  // copies of the half-written board.
  entry.file.clear();
  const std::vector<TBackupEntry> entries = ReadBackupIndex(dir);
  for (size_t i = entries.size(); i-- > 0;) {
    const TBackupEntry& e = entries[i];
    // The cheap comparisons come first, as FileHolds reads and hashes the whole file. That last
    // check matters: a file damaged or removed since must not stand in for the new bytes.
    if (SameRange(e, entry) && e.md5 == entry.md5 && e.deviceCode == entry.deviceCode &&
        e.flashSize == entry.flashSize && FileHolds(dir + e.file, entry.md5, bytes.size())) {
      entry.file = e.file;
      break;
    }
  }
  const bool made = entry.file.empty();
  if (made) entry.file = CreateBackupFile(dir, stem, bytes);
  try {
    // The file exists before its line, so the index does not name a backup that was never stored.
    // If the line fails, only a file made by this call is removed; a reused one still belongs to
    // earlier entries.
    AppendIndexLine(dir, FormatIndexLine(entry));
  } catch (...) {
    if (made) ::unlink((dir + entry.file).c_str());
    throw;
  }
  Prune(dir, limits, entry.file, warnings);
  return entry;
}

// The entry must be the one StoreBackup returned, since board, range and file together find its
// line again in EntriesOf. The backup's own line stays as it is.
void MarkBackupWritten(const std::string& dir, const TBackupEntry& entry) {
  TIndexLock lock(dir, false);
  const std::vector<std::string> fields = {kWrittenMark, entry.board, Format("0x%0.6x", {entry.first}),
                                           Format("0x%0.6x", {entry.last}), entry.file};
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + EscapeField(fields[i]);
  AppendIndexLine(dir, line);
}

// current holds the bytes from address on and must cover all spans. Each byte is read once more;
// those that differ are read again later, and current is corrected in place, so the caller must
// store the backup from it after this call, not before.
void ProveRead(TAldraFlasher& board, std::vector<uint8_t>& current, uint32_t address,
               const std::vector<TFlashSpan>& spans) {
  IFlashObserver& observer = board.Observer();
  uint32_t total = 0;
  for (const TFlashSpan& s : spans) total += s.count;
  observer.SetPosition(0);
  observer.SetMax(static_cast<int32_t>(total));
  observer.SetStatus(Format("Reading %0.0nKB again to check the backup...", {static_cast<double>(total) / 1024.0}));
  std::vector<uint32_t> disagree;
  for (const TFlashSpan& s : spans) {
    for (uint32_t offset = 0; offset < s.count; offset += 256) {
      observer.CheckAbort();
      // Blocks of 256 bytes set how often an abort is noticed and the progress moves. A span of
      // 600 bytes goes as 256, 256 and 88.
      const uint32_t n = s.count - offset < 256 ? s.count - offset : 256;
      for (uint32_t j = 0; j < n; ++j) {
        const uint32_t at = s.address + offset + j;
        if (board.ReadNextByte(at) != current[at - address]) disagree.push_back(at);
      }
      observer.StepBy(static_cast<int32_t>(n));
    }
  }
  std::vector<uint32_t> unsettled;
  for (uint32_t at : disagree) {
    bool settled = false;
    for (int round = 0; round < 3 && !settled; ++round) {
      // Three equal reads in a row settle the byte, replacing the first value. There are up to
      // three tries, so at most nine reads per address; mixing reads of different tries would let
      // an unsteady byte pass.
      const uint8_t a = board.ReadNextByte(at), b = board.ReadNextByte(at), c = board.ReadNextByte(at);
      if (a == b && b == c) {
        current[at - address] = a;
        settled = true;
      }
    }
    if (!settled) unsettled.push_back(at);
  }
  if (!unsettled.empty())
    throw EAldraError(
        Format("The board gave a different byte on every read at %d address%s (the first 0x%0.6x): no "
                          "backup of it can be trusted, so the write did not start. Check the cable.",
                          {static_cast<long long>(unsettled.size()), unsettled.size() == 1 ? "" : "es",
                           unsettled.front()}),
        fkBadCable);
  // A board that went away reads the same floating lines every time: those
  // reads agree, and only its device code tells.
  board.ConfirmStillDetected();
}

// Fills in time and token in the caller's record, because RecordWriteEnded needs that same token
// to close it. A token looks like "4321-1700000000-1".
void RecordWriteBegun(const std::string& dir, TWriteRecord& record, long long when) {
  std::string why;
  if (!MakeUserFolders(dir, &why)) throw EFileError(why);
  static int sequence = 0;
  record.time = LocalTime(when, "%Y-%m-%d %H:%M:%S");
  // The process, its start and a count: no other run, before or after, makes the same.
  record.token = Format("%d-%d-%d", {static_cast<long long>(::getpid()), when, ++sequence});
  record.ended = false;
  TIndexLock lock(dir, false);
  AppendIndexLine(dir, JoinFields({kBeganMark, record.token, record.time, record.boardKey, record.board,
                                   Format("0x%0.6x", {record.first}), Format("0x%0.6x", {record.last}),
                                   record.command, record.source, record.backup}));
}

// A short text to compare for equality: an append changes the size, a replaced file normally the
// inode, an edit the modification time. It reads only the file's status and is empty when there is
// no index.
std::string IndexStamp(const std::string& dir) {
  struct stat st {};
  if (::stat((dir + kIndexName).c_str(), &st) != 0) return "";
  return std::to_string(static_cast<long long>(st.st_size)) + "/" + std::to_string(static_cast<long long>(st.st_ino)) +
         "/" + std::to_string(static_cast<long long>(st.st_mtim.tv_sec)) + "." +
         std::to_string(static_cast<long long>(st.st_mtim.tv_nsec));
}

bool RecordedByThisProcess(const TWriteRecord& record) {
  // The dash belongs to the comparison: without it process 43 would take the token
  // "4321-1700000000-1" for its own.
  return record.token.rfind(std::to_string(static_cast<long long>(::getpid())) + "-", 0) == 0;
}

void RecordWriteEnded(const std::string& dir, const TWriteRecord& record) {
  TIndexLock lock(dir, false);
  AppendIndexLine(dir, JoinFields({kEndedMark, record.token}));
}

// Gives the records in index order, oldest first. An "ended" line closes records above it with the
// same token; one whose token is not known has no effect.
std::vector<TWriteRecord> ReadWriteRecords(const std::string& dir) {
  std::vector<std::string> lines;
  {
    TIndexLock lock(dir, true);
    lines = IndexLines(dir);
  }
  std::vector<TWriteRecord> records;
  for (const std::string& line : lines) {
    TWriteRecord r;
    std::string token;
    if (ParseBegan(line, r)) {
      records.push_back(std::move(r));
    } else if (ParseEnded(line, token)) {
      for (TWriteRecord& x : records)
        if (x.token == token) x.ended = true;
    }
  }
  return records;
}

// Lists the writes to this board that began and did not end, newest first. An empty key gives
// nothing, as records without a key cannot be assigned to a board.
std::vector<TWriteRecord> UnfinishedWrites(const std::vector<TWriteRecord>& records, const std::string& boardKey) {
  std::vector<TWriteRecord> open;
  if (boardKey.empty()) return open;
  for (size_t i = 0; i < records.size(); ++i) {
    const TWriteRecord& r = records[i];
    if (r.ended || r.boardKey != boardKey) continue;
    bool settled = false;
    for (size_t j = i + 1; j < records.size() && !settled; ++j) {
      const TWriteRecord& later = records[j];
      // A later finished write settles an earlier one only if it covers its whole range. An open
      // write of 0x000000 to 0x03ffff is settled by one of 0x000000 to 0x07ffff but not by one of
      // 0x000000 to 0x01ffff, and two halves written separately are not added up.
      settled = later.ended && later.boardKey == boardKey && later.first <= r.first && later.last >= r.last;
    }
    if (!settled) open.push_back(r);
  }
  std::reverse(open.begin(), open.end());
  return open;
}

}  // namespace aldrabm
