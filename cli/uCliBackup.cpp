/*
 * Keeps a copy on disk of the flash bytes a write is about to replace, with a text index beside
 * the copies. KeepBackup fills in an entry from the board and hands it to StoreBackup, which adds
 * time, digest, bank list and a free file name, writes the bytes, then the index, and last prunes
 * old copies within the configured limits. ProveRead works on the bytes before that: it compares
 * them with a second read and corrects those that differ. The index lines are made and read by
 * FormatIndexLine and ParseIndexLine, which must stay in step.
 */
#include "cli/uCliBackup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "base/uDataDir.h"
#include "base/uFormat.h"
#include "base/uProgramDir.h"
#include "base/uStreams.h"
#include "bios_id/uBiosDictionary.h"
#include "bios_id/uMD5.h"
#include "cli/uCliJson.h"
#include "cli/uCliSession.h"
#include "image/uFlashAldra.h"
#include "image/uSettings.h"

namespace aldrabm {

namespace {

const char* const kIndexName = "index.txt";

// Keeps a field free of the tab and newline that separate fields and lines. The backslash is
// escaped too, so a literal backslash followed by t comes back from Unescape as those two
// characters and not as a tab.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

// Undoes Escape in one pass from the left, so an escaped backslash never joins the letter after
// it. An unknown escape yields its second character, and a lone backslash at the end stays as it
// is.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Empty parts are kept, and an empty text gives one empty part. With maxParts the last part takes
// all that remains, separators included: "3/1/ab/X/Y" split at '/' into 4 gives "3", "1", "ab" and
// "X/Y".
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

// Accepts only text that is a number to its very end. errno is cleared first because strtoull sets
// it on overflow but never resets it, and signs are refused because strtoull would take "-1" and
// wrap it to the largest value.
bool ParseNumber(const std::string& text, unsigned long long& value, int base) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, base);
  return errno == 0 && end && *end == 0 && text[0] != '-' && text[0] != '+';
}

// The 0x prefix is required, so "20000" is refused while "0x20000" passes. A value over 32 bits is
// refused instead of being cut down to one that looks valid.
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

std::string LocalTime(long long when, const char* format) {
  const time_t t = static_cast<time_t>(when);
  tm local {};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &local);
  return buf;
}

// Writes the index whole: a reader never sees half of it.
void WriteIndex(const std::string& dir, const std::vector<TBackupEntry>& entries) {
  std::string text;
  for (const TBackupEntry& e : entries) text += FormatIndexLine(e) + "\n";
  AtomicWriteFile(dir + kIndexName, text);
}

// A name counts as taken when it is on disk or still in the index, even if that entry's file is
// gone, so no two entries share a file. lstat also sees a symbolic link whose target is missing.
bool Taken(const std::string& dir, const std::string& name, const std::vector<TBackupEntry>& entries) {
  struct stat st {};
  if (lstat((dir + name).c_str(), &st) == 0) return true;
  return std::any_of(entries.begin(), entries.end(), [&](const TBackupEntry& e) { return e.file == name; });
}

}  // namespace

std::string BoardName(TAldraFlasher& board) { return board.Board().cliName; }

std::string BackupDir() { return DataDir() + "backups/"; }

// The size limit is set in megabytes and kept in bytes. A setting of 0 becomes 1, and the upper
// clamp of 2^30 MB keeps the shift at 2^50 bytes, well inside 64 bits.
TBackupLimits ReadBackupLimits() {
  TBackupLimits limits;
  const uint64_t keep = NumberSetting("Keep", static_cast<uint64_t>(limits.keep));
  const uint64_t mb = NumberSetting("MaxMB", limits.maxBytes >> 20);
  limits.keep = static_cast<int>(std::clamp<uint64_t>(keep, 1, 1000000));
  limits.maxBytes = std::clamp<uint64_t>(mb, 1, 1ull << 30) << 20;
  return limits;
}

// Ten fixed fields, then one per bank. The bank's name goes last inside its field because it may
// hold a '/', which the parser's four-part split leaves alone.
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
    fields.push_back(Format("%d/%d/%s/%s", {b.bank, b.slots, b.md5, b.name}));
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + Escape(fields[i]);
  return line;
}

// Splits at the tabs before unescaping, since an unescaped field may hold a tab of its own. On
// false, e may be partly filled and must not be used.
bool ParseIndexLine(const std::string& line, TBackupEntry& e) {
  std::vector<std::string> f = Split(line, '\t');
  if (f.size() < 10) return false;
  for (std::string& field : f) field = Unescape(field);
  e = TBackupEntry{};
  e.file = f[0];
  // Only a plain name in the folder: an index line must not lead a restore
  // or a prune anywhere else.
  if (e.file.empty() || e.file.find('/') != std::string::npos || e.file == "." || e.file == "..") return false;
  e.time = f[1];
  e.board = f[2];
  uint32_t code = 0;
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
    if (p.size() != 4 || !ParseNumber(p[0], bank, 10) || !ParseNumber(p[1], slots, 10) || bank > 64 || slots > 64)
      return false;
    e.banks.push_back({static_cast<int>(bank), static_cast<int>(slots), p[2], p[3]});
  }
  return true;
}

// Gives the entries in file order, which is oldest first because StoreBackup appends. Lines that
// do not parse are skipped, among them the empty one after the last newline; a missing index gives
// an empty list.
std::vector<TBackupEntry> ReadBackupIndex(const std::string& dir) {
  std::vector<TBackupEntry> entries;
  if (!FileExists(dir + kIndexName)) return entries;
  for (const std::string& line : Split(ReadTextFile(dir + kIndexName), '\n')) {
    TBackupEntry e;
    if (ParseIndexLine(line, e)) entries.push_back(std::move(e));
  }
  return entries;
}

// Picks entries from the front until both limits hold, and returns their indexes in ascending
// order. With a count limit of 3 and five small entries it returns 0 and 1. The entry named by
// keep is passed over, so a single backup larger than the size limit still stays.
std::vector<size_t> PlanPrune(const std::vector<TBackupEntry>& entries, const std::vector<uint64_t>& sizes,
                              const TBackupLimits& limits, const std::string& keep) {
  std::vector<size_t> remove;
  size_t files = entries.size();
  uint64_t bytes = 0;
  for (uint64_t s : sizes) bytes += s;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (files <= static_cast<size_t>(limits.keep) && bytes <= limits.maxBytes) break;
    if (entries[i].file == keep) continue;
    remove.push_back(i);
    --files;
    // An entry without a size was never added to the sum, so nothing is taken off for it.
    bytes -= i < sizes.size() ? sizes[i] : 0;
  }
  return remove;
}

// Cuts the bytes into images and single slots, each with its own digest. It expects first at a
// slot boundary, as banks are numbered from 1 by position in the whole flash: bytes that start two
// slots in begin with bank 3. A tail shorter than a slot is not described.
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
    b.bank = static_cast<int>((first + pos) / kSlotSize) + 1;
    b.slots = static_cast<int>(len / kSlotSize);
    b.md5 = Md5Hex(bytes.data() + pos, static_cast<size_t>(len));
    const std::string name = dictionary.Lookup(b.md5);
    // A bank the dictionary does not know keeps an empty name and is identified by its digest
    // alone.
    if (name != kUnknownDescription) b.name = name;
    banks.push_back(std::move(b));
    pos += static_cast<uint32_t>(len);
  }
  return banks;
}

// Throws when the folder, the backup file or the index entry cannot be written. Once the entry is
// in the index the backup stands, and trouble with pruning only adds to warnings.
TBackupEntry StoreBackup(const std::string& dir, TBackupEntry entry, const std::vector<uint8_t>& bytes,
                         const TBiosDictionary& dictionary, const TBackupLimits& limits, long long when,
                         std::vector<std::string>& warnings) {
  std::string why;
  if (!MakeUserFolders(dir, &why)) throw EFileError(why);
  std::vector<TBackupEntry> entries = ReadBackupIndex(dir);
  entry.time = LocalTime(when, "%Y-%m-%d %H:%M:%S");
  entry.md5 = Md5Hex(bytes.data(), bytes.size());
  entry.banks = DescribeBanks(bytes, entry.first, dictionary);
  const std::string stem = LocalTime(when, "%Y%m%d-%H%M%S") + "-" + entry.board +
                           Format("-0x%0.6x-0x%0.6x", {entry.first, entry.last});
  entry.file = stem + ".bin";
  // Two writes within a second still keep two backups.
  for (int n = 2; Taken(dir, entry.file, entries); ++n) entry.file = stem + "-" + std::to_string(n) + ".bin";

  // The bytes go first, so the index does not name a file that was never written. If the index
  // then fails, the new file is removed again: pruning works from the index and would never find
  // it.
  AtomicWriteFile(dir + entry.file, bytes.data(), bytes.size());
  entries.push_back(entry);
  try {
    WriteIndex(dir, entries);
  } catch (...) {
    ::unlink((dir + entry.file).c_str());
    throw;
  }

  std::vector<uint64_t> sizes;
  for (const TBackupEntry& e : entries) {
    struct stat st {};
    // A file whose size cannot be read counts as 0 bytes but still counts towards the number of
    // backups.
    sizes.push_back(::stat((dir + e.file).c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0);
  }
  std::vector<size_t> remove = PlanPrune(entries, sizes, limits, entry.file);
  if (remove.empty()) return entry;
  std::vector<TBackupEntry> kept;
  // Walks entries and remove together; this relies on PlanPrune's ascending indexes.
  for (size_t i = 0, r = 0; i < entries.size(); ++i) {
    if (r < remove.size() && remove[r] == i) {
      ++r;
      // A file already gone counts as removed and its entry is dropped. One that cannot be removed
      // keeps its entry, so a later prune tries it again.
      if (::unlink((dir + entries[i].file).c_str()) != 0 && errno != ENOENT) {
        warnings.push_back("Could not remove the old backup \"" + dir + entries[i].file + "\": " +
                           std::strerror(errno));
        kept.push_back(entries[i]);
      }
      continue;
    }
    kept.push_back(entries[i]);
  }
  try {
    WriteIndex(dir, kept);
  } catch (const std::exception& e) {
    warnings.push_back(std::string("Could not update the backup index after pruning: ") + e.what());
  }
  return entry;
}

// Reads the spans a second time and corrects current in place. The board must already be open,
// since only ReadNextByte is used, and each span must lie inside current, whose first byte belongs
// to address.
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
      const uint32_t n = s.count - offset < 256 ? s.count - offset : 256;
      for (uint32_t j = 0; j < n; ++j) {
        const uint32_t at = s.address + offset + j;
        if (board.ReadNextByte(at) != current[at - address]) disagree.push_back(at);
      }
      observer.StepBy(static_cast<int32_t>(n));
    }
  }
  // Each differing byte gets up to three rounds of three fresh reads, and a round counts only if
  // all three agree. Reads of 5A, 5A, 7A settle nothing; 5A, 5A, 5A in the next round does, and 5A
  // replaces the stored byte. Those that never settle are collected, so the error can give their
  // number and the first address.
  std::vector<uint32_t> unsettled;
  for (uint32_t at : disagree) {
    bool settled = false;
    for (int round = 0; round < 3 && !settled; ++round) {
      const uint8_t a = board.ReadNextByte(at), b = board.ReadNextByte(at), c = board.ReadNextByte(at);
      if (a == b && b == c) {
        current[at - address] = a;
        settled = true;
      }
    }
    if (!settled) unsettled.push_back(at);
  }
  if (!unsettled.empty())
    throw ECliExit(fkBadCable,
                   Format("The board gave a different byte on every read at %d address%s (the first 0x%0.6x): no "
                          "backup of it can be trusted, so the write did not start. Check the cable.",
                          {static_cast<long long>(unsettled.size()), unsettled.size() == 1 ? "" : "es",
                           unsettled.front()}));
  // A board that went away reads the same floating lines every time: those
  // reads agree, and only its device code tells.
  board.ConfirmStillDetected();
}

}  // namespace aldrabm

namespace aldrabm {

// Throws ECliExit when the backup cannot be stored, so a caller that runs this before its first
// erase leaves the board unchanged.
void KeepBackup(TCliSession& session, TAldraFlasher& board, const std::vector<uint8_t>& before, uint32_t first,
                const std::string& command, const std::string& source) {
  TBackupEntry e;
  e.board = BoardName(board);
  e.deviceCode = board.ExpectedDeviceCode();
  e.flashSize = static_cast<uint32_t>(board.FlashSize());
  e.first = first;
  // The last address is inclusive, so before must not be empty: 0x10000 bytes from 0x20000 end at
  // 0x2FFFF.
  e.last = first + static_cast<uint32_t>(before.size()) - 1;
  e.command = command;
  e.source = source;
  TBiosDictionary dictionary;
  try {
    dictionary.LoadFromFile(ProgramDir() + "bios.ini");
  } catch (const std::exception&) {
    // Names are a help, not a need: the digests are kept all the same.
  }
  const std::string dir = BackupDir();
  std::vector<std::string> warnings;
  try {
    e = StoreBackup(dir, e, before, dictionary, ReadBackupLimits(), static_cast<long long>(std::time(nullptr)),
                    warnings);
  } catch (const std::exception& x) {
    throw ECliExit(fkFile, std::string("No backup of what the write replaces could be stored, so the board was not "
                                        "touched: ") +
                                x.what() + " Free space there, or write with --no-backup to keep none.");
  }
  // Ends the progress line first, so the messages start on a line of their own. Warnings are shown
  // even in quiet mode; only the note of where the backup went is held back.
  session.Observer().BreakLine();
  for (const std::string& w : warnings) std::fprintf(stderr, "Warning: %s\n", w.c_str());
  if (!session.Options().quiet)
    std::fprintf(stderr, "%s\n",
                 TerminalText(Format("Backup of 0x%0.6x-0x%0.6x kept in %s", {e.first, e.last, dir + e.file})).c_str());
}

void NoteNoBackup(TCliSession& session, const char* why) {
  if (session.Options().quiet) return;
  session.Observer().BreakLine();
  std::fprintf(stderr, "No backup is kept: %s\n", why);
}

}  // namespace aldrabm
