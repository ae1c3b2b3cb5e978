// SPDX-License-Identifier: GPL-3.0-or-later
// The dictionary from outside bytes: the line rule on every line of the input,
// then the input as a whole bios.ini through LoadFromFile, saved and loaded
// again. A dictionary must survive its own save unchanged, or the MD5 manager
// would lose or alter descriptions each time it saves.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bios_id/uBiosDictionary.h"
#include "fuzz_util.h"

using namespace aldrabm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  for (std::string_view line : fuzz::SplitLines(text)) {
    std::string digest, description;
    if (!ParseDictionaryLine(line, digest, description)) continue;
    FUZZ_CHECK(digest.size() <= 32);
    for (char c : digest) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  }

  static const std::string first = fuzz::ScratchDir() + "bios.ini";
  static const std::string second = fuzz::ScratchDir() + "saved.ini";
  fuzz::WriteWholeFile(first, text);
  TBiosDictionary loaded;
  loaded.LoadFromFile(first);

  for (const TDictionaryEntry& e : loaded.Entries()) {
    const std::string shown = loaded.Lookup(e.Digest);
    FUZZ_CHECK(shown == (e.Description.empty() ? std::string(kUnknownDescription) : e.Description));
  }

  loaded.SaveToFile(second);
  TBiosDictionary reloaded;
  reloaded.LoadFromFile(second);
  // A digest holding a field separator or a quote (only a hand-edited file
  // has one; no bank's MD5 can match it) has no spelling in the file format
  // that reads back the same, and what it turns into may even meet another
  // entry's digest. The check is for dictionaries without such digests: every
  // entry, whatever its description, must come back as it was, in its place.
  for (const TDictionaryEntry& e : loaded.Entries())
    if (e.Digest.find_first_of(",=\"'") != std::string::npos) return 0;
  if (!(reloaded.Entries() == loaded.Entries())) {
    for (const auto* d : {&loaded, &reloaded}) {
      std::fprintf(stderr, "--\n");
      for (const TDictionaryEntry& e : d->Entries())
        std::fprintf(stderr, "[%s] [%s]\n", e.Digest.c_str(), e.Description.c_str());
    }
    fuzz::Fail("a saved dictionary loads back as it was");
  }
  return 0;
}
