// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of aldrabm-cli from outside bytes: the input split at NUL
// bytes into arguments. Whatever it is given, the parser either refuses with
// a usage error, prints help, or hands on values the commands can trust.
#include <cstdint>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/uCliOptions.h"
#include "fuzz_util.h"

using namespace aldrabm;

namespace {

// Help and usage errors would flood the fuzzer's own output.
class TDiscard : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static TDiscard discard;
  std::cout.rdbuf(&discard);
  std::cerr.rdbuf(&discard);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"aldrabm-cli"};
  std::string current;
  for (size_t i = 0; i < size && args.size() < 32; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(current);
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  TCliOptions options;
  const TParseResult result = ParseCommandLine(static_cast<int>(args.size()), argv.data(), options);
  if (!result.run) {
    FUZZ_CHECK(result.exitCode == 0 || result.exitCode == 1);
    return 0;
  }
  FUZZ_CHECK(options.command != TCliCommand::None);
  const int model = BoardModelOf(options.board);
  FUZZ_CHECK(model >= 0 && model <= 3);
  if (!options.port.empty()) {
    int address = 0;
    FUZZ_CHECK(ParsePortAddress(options.port, address));
    FUZZ_CHECK(address >= 1 && address <= 0xFFFF);
  }
  for (int bank : options.banks) FUZZ_CHECK(bank >= 1 && bank <= 16);
  return 0;
}
