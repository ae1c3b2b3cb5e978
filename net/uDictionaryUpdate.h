// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// uDictionaryUpdate: merging a dictionary file downloaded from the maker's web
// server into a list of dictionary entries.
//
// Only digests not yet present are added (letter case ignored), at the end, in
// the order of the file; a description already present is never changed: local
// descriptions win. Lines are read by the dictionary's own line rule
// (ParseDictionaryLine); lines it rejects, and lines that give an empty digest,
// are skipped without a word.
#include <cstddef>
#include <string>
#include <string_view>

#include "bios_id/uBiosDictionary.h"
#include "net/uHttpGet.h"

namespace aldrabm {

// The one error of every failed update, whatever the cause.
inline constexpr const char* kUpdateFailureMessage = "Could not retrieve BIOS description file from server.";

// The address of the update: "UpdateURL" in section "BIOS" of the settings
// file, read anew on every call, with the maker's address as the default.
std::string DictionaryUpdateURL();

// Adds the entries of a downloaded dictionary text (lines ended by CR, LF or
// CR LF) whose digests `entries` does not hold yet. Returns how many were added.
size_t MergeDictionaryText(std::string_view text, TDictionaryEntries& entries);

// Downloads `url` (blocking) and merges it into `entries`. Returns how many
// entries were added. On any failure of the download it raises EAldraError
// with kUpdateFailureMessage and leaves `entries` as they were; `detail`, when
// given, receives what went wrong (for a log or the command line).
size_t UpdateDictionary(TDictionaryEntries& entries, const std::string& url, const THttpGetOptions& options = {},
                        std::string* detail = nullptr);

}  // namespace aldrabm
