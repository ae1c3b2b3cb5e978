// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small pieces shared by the fuzz targets.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace aldrabm::fuzz {

// A broken property is reported like a crash, so libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}
#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) ::aldrabm::fuzz::Fail(#cond); \
  } while (0)

// A private folder for the files a target writes, on a memory file system when
// there is one: the programs fsync what they write, and a disk would make that
// the whole cost of an execution.
std::string ScratchDir();

// The text split into lines at CR, LF or CR LF; the last line may be empty.
std::vector<std::string_view> SplitLines(std::string_view text);

void WriteWholeFile(const std::string& name, std::string_view bytes);

}  // namespace aldrabm::fuzz
