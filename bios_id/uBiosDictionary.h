// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The BIOS dictionary: MD5 digest texts mapped to descriptions, kept in the text
// file bios.ini, one line per entry:
//   Rom = "<description>",0x<digest>
// with CR LF after every line. A double quote inside a description is written
// doubled; the line rule reads a doubled double quote back as one.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace aldrabm {

// The text a description lookup gives for a digest that is not listed.
inline constexpr const char* kUnknownDescription = "<Unknown>";

// Reads one dictionary line. True when the line yields exactly three fields;
// then digest is the third field in lower case without its first two
// characters (the 0x prefix, whatever they are), cut to 32 characters, and
// description is the second field unquoted. The first field is not examined.
//   Fields: blanks before a field are skipped; a field runs to the next comma
//   or equals sign outside quotes ('...' or "...", quote characters kept), or
//   to the end of the line; trailing blanks belong to it; an empty field does
//   not count.
//   Unquoting: a field that begins with a double quote gives the text up to
//   the next double quote that is not doubled, each doubled one standing for
//   one; when that leaves no text, the field is taken whole, quotes included.
//   Any other field is taken whole.
bool ParseDictionaryLine(std::string_view line, std::string& digest, std::string& description);

// The line of one entry, without its line end: Rom = "description",0xdigest,
// with each double quote of the description doubled.
std::string FormatDictionaryLine(const std::string& digest, const std::string& description);

// True for a line that is text: no NUL, and valid UTF-8 throughout.
bool IsTextLine(std::string_view line);
// A line as it may be shown: printable ASCII and valid UTF-8 as they are,
// a backslash doubled, every other byte as \xHH, cut after maxChars.
std::string VisibleLine(std::string_view line, size_t maxChars = 80);

// The lines of a dictionary file that its load left out because they hold a
// NUL: how many, and the first of them.
struct TUnreadLines {
  size_t count = 0;
  size_t firstNumber = 0;  // 1-based; 0 when count is 0
  std::string first;       // that line as it stands, without its line end
};

struct TDictionaryEntry {
  std::string Digest;
  std::string Description;
  friend bool operator==(const TDictionaryEntry&, const TDictionaryEntry&) = default;
};

// An ordered list of (digest, description) entries, one per digest. Digests are
// kept as they were given and matched without regard to letter case through a
// hash index: finding, setting and appending cost O(1); removing costs
// O(entries), with no hashing.
class TDictionaryEntries {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  size_t Count() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }
  const TDictionaryEntry& operator[](size_t index) const { return items_[index]; }
  std::vector<TDictionaryEntry>::const_iterator begin() const { return items_.begin(); }
  std::vector<TDictionaryEntry>::const_iterator end() const { return items_.end(); }

  // The position of the entry of digest (letter case ignored), or npos.
  size_t IndexOf(std::string_view digest) const;
  // The entry of digest (letter case ignored), or nullptr.
  const TDictionaryEntry* Find(std::string_view digest) const;
  // Replaces the entry of digest in place (its digest now spelled as given
  // here), or appends a new entry. True when anything changed.
  bool Set(const std::string& digest, const std::string& description);
  // Removes the entry of digest; false when there is none.
  bool Remove(std::string_view digest);
  void Clear();
  void Reserve(size_t count);

  // The same entries, spelled the same, in the same order.
  friend bool operator==(const TDictionaryEntries& a, const TDictionaryEntries& b) {
    return a.items_ == b.items_;
  }

 private:
  std::vector<TDictionaryEntry> items_;
  std::unordered_map<std::string, size_t> index_;  // lower-case digest -> position in items_
};

class TBiosDictionary {
 public:
  // The entries have changed since they were last saved.
  bool Modified = false;

  // Replaces the entries by those of the file; a file that does not exist
  // leaves the dictionary empty. Lines the line rule rejects are skipped; a
  // digest on several lines keeps the place of its first line and the
  // description of its last. A line that is no text (a byte of another
  // encoding, a NUL) is left out, and only that line: Unread() tells which,
  // for the warning of UnreadWarning. Modified is not changed. EFileError
  // when the file exists but cannot be read (the entries are then unchanged).
  void LoadFromFile(const std::string& fileName);
  // The lines the last LoadFromFile left out.
  const TUnreadLines& Unread() const { return unread_; }
  // The warning both programs show after a load that left lines of fileName
  // out, naming the first of them; "" when it left none out.
  std::string UnreadWarning(const std::string& fileName) const;
  // Writes every entry, replacing the file atomically; Modified becomes false.
  // EFileError when it cannot be written: the old file and Modified stay.
  void SaveToFile(const std::string& fileName);

  // The description of digest (letter case ignored), or "<Unknown>" when the
  // digest is not listed or its description is empty.
  std::string Lookup(std::string_view digest) const;
  // Sets the description of digest; an empty description removes the entry.
  // Modified becomes true when that changed anything.
  void SetDescription(const std::string& digest, const std::string& description);

  const TDictionaryEntries& Entries() const { return entries_; }
  // Replaces the entries as a whole; Modified is left to the caller.
  void SetEntries(TDictionaryEntries entries) { entries_ = std::move(entries); }

 private:
  TDictionaryEntries entries_;
  TUnreadLines unread_;
};

}  // namespace aldrabm
