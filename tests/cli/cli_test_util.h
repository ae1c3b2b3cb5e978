// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs the real aldrabm-cli as a user would: its own process, a temporary
// program folder (ALDRABM_HOME), virtual boards with state files there.
#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/cli_runner.h"
#include "tests/support/image_builders.h"
#include "tests/support/temp_dir.h"

namespace clitest {

namespace fs = std::filesystem;

constexpr size_t kBank = 0x40000;
constexpr size_t kMB = 0x100000;

using aldrabm::test::kEndSignature;
using aldrabm::test::kStartSignature;
using aldrabm::test::ReadBytes;
using aldrabm::test::RunCli;
using aldrabm::test::RunResult;
using aldrabm::test::SpawnCli;
using aldrabm::test::TCliProcess;
using TempHome = aldrabm::test::TempDir;

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  aldrabm::test::WriteAll(path, bytes);
}
inline void WriteText(const std::string& path, const std::string& text) { aldrabm::test::WriteAll(path, text); }
inline std::string ReadText(const std::string& path) { return aldrabm::test::ReadAll(path); }

inline std::vector<uint8_t> BiosImage(size_t size, size_t blockSize, uint32_t seed) {
  return aldrabm::test::RandomBiosImage(size, blockSize, seed);
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  return std::vector<uint8_t>(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

// Byte-for-byte comparison by the system's cmp, independent of our code.
inline bool SameFiles(const std::string& a, const std::string& b) {
  std::string command = "cmp -s '" + a + "' '" + b + "'";
  return std::system(command.c_str()) == 0;
}

// The MD5 digest of a file by the system's md5sum.
inline std::string Md5Sum(const std::string& path) {
  std::string command = "md5sum '" + path + "'";
  FILE* p = popen(command.c_str(), "r");
  char buf[128] = {};
  if (p) {
    if (!fgets(buf, sizeof buf, p)) buf[0] = 0;
    pclose(p);
  }
  return std::string(buf).substr(0, 32);
}

// A table row's arguments with its placeholders put in: STATE the virtual
// board's file, FILE an output file, IMAGE the image to write, each in `home`.
inline std::vector<std::string> RowArgs(const std::vector<std::string>& row, const TempHome& home) {
  std::vector<std::string> args;
  for (std::string a : row) {
    for (auto [from, to] : {std::pair<std::string, std::string>{"STATE", home.File("state.bin")},
                            {"FILE", home.File("out.bin")}, {"IMAGE", home.File("image.bin")}})
      if (auto at = a.find(from); at != std::string::npos) a.replace(at, from.size(), to);
    args.push_back(a);
  }
  return args;
}

}  // namespace clitest
