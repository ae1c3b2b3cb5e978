// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file from outside bytes: reading keys from any file text, and
// writing one key into it. A write that is refused leaves the file byte for
// byte; a write that succeeds reads back as written and changes no other key.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "fuzz_util.h"
#include "image/uSettings.h"

using namespace aldrabm;

namespace {

const char* const kNames[] = {"Port", "port", "BIOS", "bios", "UpdateURL", "updateurl", "Debug", "Main", "a b", "x"};
const char* const kMissing = "\x01missing";

// A name as the program uses them (the program writes only names of its own),
// or, sometimes, anything at all.
std::string Name(FuzzedDataProvider& in, bool& plain) {
  if (in.ConsumeIntegralInRange<int>(0, 4) == 0) {
    plain = false;
    return in.ConsumeRandomLengthString(16);
  }
  return kNames[in.ConsumeIntegralInRange<size_t>(0, std::size(kNames) - 1)];
}

// Bytes as C escapes, for the report of a broken property.
std::string Shown(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("ALDRABM_HOME", fuzz::ScratchDir().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  bool plain = true;
  const std::string section = Name(in, plain);
  const std::string key = Name(in, plain);
  const std::string value = in.ConsumeRandomLengthString(64);
  struct TProbe {
    std::string section, key, before;
  };
  std::vector<TProbe> probes(in.ConsumeIntegralInRange<size_t>(0, 4));
  bool probesPlain = true;
  for (auto& p : probes) {
    p.section = Name(in, probesPlain);
    p.key = Name(in, probesPlain);
  }
  const std::string text = in.ConsumeRemainingBytesAsString();

  const std::string file = SettingsFileName();
  fuzz::WriteWholeFile(file, text);
  for (auto& p : probes) p.before = ReadSetting(p.section, p.key, kMissing);

  try {
    WriteSetting(section, key, value);
  } catch (const EFileError&) {
    FUZZ_CHECK(ReadTextFile(file) == text);
    return 0;
  }
  if (!plain) return 0;
  FUZZ_CHECK(ReadSetting(section, key, kMissing) == value);
  if (!probesPlain) return 0;
  for (const auto& p : probes) {
    if (SameName(p.section, section) && SameName(p.key, key)) continue;
    const std::string after = ReadSetting(p.section, p.key, kMissing);
    if (after != p.before) {
      std::fprintf(stderr, "wrote [%s] %s = <%s>\n[%s] %s was <%s>, is <%s>\nfile before: %s\nfile after:  %s\n",
                   Shown(section).c_str(), Shown(key).c_str(), Shown(value).c_str(), Shown(p.section).c_str(),
                   Shown(p.key).c_str(), Shown(p.before).c_str(), Shown(after).c_str(), Shown(text).c_str(),
                   Shown(ReadTextFile(file)).c_str());
      fuzz::Fail("a write changes no other key");
    }
  }
  return 0;
}
