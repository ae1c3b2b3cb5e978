// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/uDictionaryUpdate.h"

#include "base/uAbort.h"
#include "image/uSettings.h"

namespace aldrabm {

// Turns a downloaded text into new dictionary entries. The update fetches the whole body first and
// merges only after success, so a failed transfer leaves the entries untouched. The merge walks
// the text line by line and leaves parsing and lookup to the dictionary code.
std::string DictionaryUpdateURL() { return ReadSetting("BIOS", "UpdateURL", kDefaultUpdateURL); }

size_t MergeDictionaryText(std::string_view text, TDictionaryEntries& entries) {
  size_t added = 0;
  std::string digest, description;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end;
    // CR LF is consumed as one line end, so it yields no empty line between.
    if (pos < text.size()) pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
    if (!ParseDictionaryLine(line, digest, description)) continue;
    // An empty digest names no BIOS, and an entry without a description would
    // be no entry at all.
    if (digest.empty() || description.empty()) continue;
    // A digest repeated within the text is skipped too: its first description stays.
    if (entries.Find(digest)) continue;
    entries.Set(digest, description);
    ++added;
  }
  return added;
}

size_t UpdateDictionary(TDictionaryEntries& entries, const std::string& url, const THttpGetOptions& options,
                        std::string* detail) {
  const THttpGetResult result = HttpGet(url, options);
  if (detail) *detail = result.Detail;
  if (!result.Success) throw EAldraError(kUpdateFailureMessage);
  return MergeDictionaryText(result.Body, entries);
}

}  // namespace aldrabm
