// SPDX-License-Identifier: GPL-3.0-or-later
#include "chip/uRescueRecord.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "base/uDataDir.h"
#include "base/uFormat.h"
#include "base/uProgramDir.h"
#include "bios_id/uMD5.h"

namespace aldrabm {

namespace {

// Keeps one text file per board in a folder under the data folder, each line a field name, a tab
// and the escaped value. The key from RescueBoardKey is the file name, so reading, writing and
// clearing meet on the same record only while the key stays the same. With an empty key, reading
// finds nothing and writing and clearing do nothing. RescueRecordRefusal turns a record that was
// read into the message shown to the user, checking the rescue file anew on each call.
constexpr char kRecordFolder[] = "rescue/";

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::string RescueBoardKey(const TPortSpec& spec, uint16_t portAddress) {
  // Address 0x378 gives "port-0x378".
  if (spec.kind != TPortSpec::TKind::Sim) return Format("port-0x%0.3x", {portAddress});
  if (spec.file.empty()) return "";
  struct stat st {};
  if (::stat(spec.file.c_str(), &st) != 0) return "";
  // The longest key takes 48 characters (11 of prefix, 16 hex digits, a dash, 20 decimal digits)
  // and the terminator, so 64 cannot truncate it.
  char key[64];
  std::snprintf(key, sizeof key, "board-file-%llx-%llu", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return key;
}

std::string CurrentRescueBoardKey(uint16_t portAddress) {
  const TPortSession* session = TPortSession::Current();
  return session ? RescueBoardKey(session->Spec(), portAddress) : std::string();
}

std::string RescueRecordPath(const std::string& key) { return DataDir() + kRecordFolder + key; }

std::optional<TRescueRecord> ReadRescueRecord(const std::string& key) {
  if (key.empty()) return std::nullopt;
  const std::string path = RescueRecordPath(key);
  // Tested before the folders are checked, so a refused folder stops only a board that has a
  // record.
  if (!FileExists(path)) return std::nullopt;
  // A record someone else could have written steers nothing.
  const std::string dir = DataDir() + kRecordFolder;
  for (const std::string& folder : {DataDir(), dir})
    if (const std::string refused = DataFolderRefusal(folder); !refused.empty()) throw EFileError(refused);
  TRescueRecord record;
  size_t at = 0;
  const std::string text = ReadTextFile(path);
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline still counts; at then passes the end of the text and the loop
    // stops.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t tab = line.find('\t');
    // Lines without a tab and unknown names are skipped; a repeated name keeps its last value.
    if (tab == std::string::npos) continue;
    const std::string name = line.substr(0, tab), value = UnescapeField(line.substr(tab + 1));
    if (name == "file")
      record.file = value;
    else if (name == "md5")
      record.md5 = value;
    else if (name == "command")
      record.command = value;
  }
  // Even a record that cannot be read whole stands: the board is still half
  // written, and the refusal says what is missing.
  return record;
}

void WriteRescueRecord(const std::string& key, const TRescueRecord& record) {
  if (key.empty()) return;
  const std::string dir = RequireDataFolder(kRecordFolder);
  AtomicWriteFile(dir + key, "file\t" + EscapeField(record.file) + "\nmd5\t" + EscapeField(record.md5) + "\ncommand\t" +
                                 EscapeField(record.command) + "\n");
}

void ClearRescueRecord(const std::string& key) {
  if (key.empty()) return;
  const std::string path = RescueRecordPath(key);
  // A record already gone counts as cleared, so a second call does no harm.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    throw EFileError("Cannot remove file " + Quoted(path) + ". " + std::strerror(errno));
}

std::string RescueRecordRefusal(const std::string& key, const TRescueRecord& record) {
  const std::string head = "This board has an unfinished rescue: a write that erased the whole chip stopped";
  const std::string giveUp = " Remove " + Quoted(RescueRecordPath(key)) + " only to give the rescue up.";
  std::string problem;
  uid_t owner = 0;
  // The first check that fails supplies the reason. The file is read and hashed only once its
  // name, presence and ownership have passed.
  if (record.file.empty()) {
    problem = "its record does not name the rescue file";
  } else if (!FileExists(record.file)) {
    problem = Quoted(record.file) + ", which held the whole flash, is no longer there";
  } else if (const std::string refused = ForeignFileRefusal(record.file); !refused.empty()) {
    problem = Quoted(record.file) + " is not taken as the rescue. " + refused;
  } else if (ForeignOwnedFile(record.file, &owner)) {
    problem = Quoted(record.file) + " belongs to " + UserNameOf(owner) + " now and is not taken as the rescue";
  } else {
    std::string md5;
    try {
      const std::vector<uint8_t> bytes = ReadWholeFile(record.file);
      md5 = Md5Hex(bytes.data(), bytes.size());
    } catch (const EFileError& e) {
      // md5 is still empty here; the test of problem below keeps this reason from being replaced
      // by a false mismatch.
      problem = e.what();
    }
    // A record without an md5 line ends here too, since an empty string equals no digest.
    if (problem.empty() && md5 != record.md5)
      problem = Quoted(record.file) + " no longer holds what was saved in it (MD5 " + md5 + ", saved " +
                record.md5 + ")";
  }
  if (problem.empty())
    return head + ", and " + Quoted(record.file) +
           " holds the whole flash as it was meant to be, the only copy of the other banks. Every bank write "
           "to this board is refused until it is written back with: " +
           record.command + " ." + giveUp;
  return head + ", but " + problem +
         ". Every bank write to this board is refused: it would take the half-written board for the other "
         "banks. Write a whole image to the board instead." +
         giveUp;
}

}  // namespace aldrabm
