// SPDX-License-Identifier: GPL-3.0-or-later
// aldrabm-cli with "-" and other outputs that are no regular file: the image
// through pipes both ways, a reader that quits early, a terminal refused.
#include <gtest/gtest.h>
#include <pty.h>

#include <algorithm>
#include <cstdio>

#include "cli_test_util.h"
#include "image/uImageFormats.h"
#include "tests/support/text.h"

using namespace clitest;

namespace {

using aldrabm::test::Contains;

std::string Sim(const std::string& spec, const std::string& state) { return "sim:" + spec + ":" + state; }

struct ShellResult {
  int code = -1;  // the pipeline's status: the first command that failed (pipefail)
  std::string out;
};

// Runs a bash pipeline in which CLI stands for the program (with the files
// folder set) and collects its stdout; stderr goes to `err` in home.
ShellResult Shell(const TempHome& home, const std::string& pipeline) {
  const std::string script = "set -o pipefail; CLI() { ALDRABM_HOME='" + home.path +
                             "' LC_ALL=C '" + std::string(ALDRABM_CLI_PATH) + "' \"$@\"; }; { " + pipeline +
                             "; } 2>'" + home.File("err") + "'";
  const std::string command = "bash -c \"" + [&] {
    std::string quoted;
    for (char c : script) {
      if (c == '"' || c == '\\' || c == '$' || c == '`') quoted += '\\';
      quoted += c;
    }
    return quoted;
  }() + "\"";
  ShellResult r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace

// read - streams the proven image: the same bytes as a read into a file, and
// nothing else on stdout, whether named - or /dev/stdout.
TEST(CliPipes, ReadToStandardOutputIsTheImageAlone) {
  TempHome home;
  const std::string state = home.File("state.bin");
  WriteBytes(state, BiosImage(kMB, kBank, 81));
  const std::string board = "--port-backend " + Sim("aldra-pro", state);
  ASSERT_EQ(RunCli({"--port-backend", Sim("aldra-pro", state), "read", home.File("file.bin")}, home.path).code, 0);
  const std::string fileDigest = Md5Sum(home.File("file.bin"));
  ASSERT_EQ(fileDigest.size(), 32u);
  for (const char* target : {"-", "/dev/stdout"}) {
    ShellResult r = Shell(home, "CLI " + board + " read " + target + " | md5sum");
    EXPECT_EQ(r.code, 0) << target << ReadText(home.File("err"));
    EXPECT_EQ(r.out.substr(0, 32), fileDigest) << target;
    EXPECT_TRUE(Contains(ReadText(home.File("err")), "Finished reading flash memory in ")) << "the result on stderr";
    EXPECT_EQ(Shell(home, "CLI " + board + " -q read " + target + " | wc -c").out, "1048576\n") << target;
  }
}

// A reader that quits early: the run fails with the cause and never says it
// finished.
TEST(CliPipes, AReaderThatQuitsEarlyFailsTheRead) {
  TempHome home;
  const std::string state = home.File("state.bin");
  WriteBytes(state, BiosImage(kMB, kBank, 82));
  ShellResult r = Shell(home, "CLI --port-backend " + Sim("aldra-pro", state) + " read - | head -c 10 | wc -c");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "10\n");
  const std::string err = ReadText(home.File("err"));
  EXPECT_TRUE(Contains(err, "Error: Cannot write the image to standard output: Broken pipe")) << err;
  EXPECT_FALSE(Contains(err, "Finished reading")) << err;
}

// write - takes the whole image from a pipe; the other commands read it from
// standard input as from a file; an image of the wrong size is refused before
// the board is touched.
TEST(CliPipes, ImagesFromStandardInput) {
  TempHome home;
  const std::string state = home.File("state.bin");
  WriteBytes(state, BiosImage(kMB, kBank, 83));
  const std::vector<uint8_t> image = BiosImage(kMB, kBank, 84);
  WriteBytes(home.File("image.bin"), image);
  const std::string board = "--port-backend " + Sim("aldra-pro,sector-erase=2000", state);
  ShellResult w = Shell(home, "cat '" + home.File("image.bin") + "' | CLI " + board + " -q write -");
  EXPECT_EQ(w.code, 0) << ReadText(home.File("err"));
  EXPECT_EQ(ReadBytes(state), image);
  struct Case {
    std::string command;
    int code;
    std::string out;
  };
  const Case cases[] = {
      {"verify -", 0, "Successfully verified flash memory in "},
      {"diff -", 0, "The board holds standard input: "},
      {"info -", 0, "256K   262144"},
  };
  for (const Case& c : cases) {
    ShellResult r = Shell(home, "CLI " + board + " -q " + c.command + " < '" + home.File("image.bin") + "'");
    EXPECT_EQ(r.code, c.code) << c.command << ReadText(home.File("err"));
    EXPECT_TRUE(Contains(r.out, c.out)) << c.command << "\n" << r.out;
  }
  ShellResult small = Shell(home, "head -c 1000 '" + home.File("image.bin") + "' | CLI " + board + " write -");
  EXPECT_EQ(small.code, 1);
  EXPECT_TRUE(Contains(ReadText(home.File("err")), "standard input")) << ReadText(home.File("err"));
  EXPECT_EQ(ReadBytes(state), image);
}

// Binary bytes are refused for a terminal before the board is read; Intel
// HEX is text, and goes to it.
TEST(CliPipes, ATerminalIsRefusedRawBytesOnly) {
  TempHome home;
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* shown;
  } cases[] = {
      {{"read", "-"}, 1, "Refusing to write the binary image to a terminal"},
      {{"read", "-", "--format", "ihex"}, 0, ":00000001FF"},
  };
  for (const Case& c : cases) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("ALDRABM_HOME", home.path.c_str(), 1);
      setenv("LC_ALL", "C", 1);
      std::vector<std::string> args = {ALDRABM_CLI_PATH, "--port-backend", "sim:aldra-pro"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    std::string screen;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) screen.append(buf, static_cast<size_t>(n));
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code) << c.args.back() << screen.substr(0, 400);
    EXPECT_TRUE(Contains(screen, c.shown)) << screen.substr(0, 400);
    if (c.code != 0) {
      EXPECT_FALSE(Contains(screen, "Reading")) << "the board was read first\n" << screen;
    }
  }
}

// The image formats through pipes: read - writes Intel HEX on request, which
// write - takes back by its content; a small S-record image from standard
// input fills its bank as --fill says, and info and identify read either.
TEST(CliPipes, ImageFormatsThroughPipes) {
  TempHome home;
  const std::string source = home.File("source.bin"), target = home.File("target.bin");
  const std::vector<uint8_t> image = BiosImage(kMB, kBank, 87);
  WriteBytes(source, image);
  WriteBytes(target, std::vector<uint8_t>(kMB, 0xFF));
  const std::string from = "--port-backend " + Sim("aldra-pro", source);
  const std::string to = "--port-backend " + Sim("aldra-pro,sector-erase=2000", target);

  ShellResult hex = Shell(home, "CLI " + from + " -q read - --format ihex | tee '" + home.File("image.hex") +
                                    "' | CLI " + to + " -q write -");
  ASSERT_EQ(hex.code, 0) << ReadText(home.File("err"));
  EXPECT_TRUE(ReadBytes(target) == image) << "the HEX stream written back is the flash";
  EXPECT_EQ(ReadText(home.File("image.hex")).substr(0, 1), ":");
  // The same text as a read into a file named for Intel HEX.
  ASSERT_EQ(Shell(home, "CLI " + from + " -q read '" + home.File("named.hex") + "'").code, 0);
  EXPECT_EQ(Md5Sum(home.File("named.hex")), Md5Sum(home.File("image.hex")));

  std::vector<uint8_t> small(0x10000);
  for (size_t i = 0; i < small.size(); ++i) small[i] = static_cast<uint8_t>(i * 7 + i / 253);
  const std::vector<uint8_t> srec = aldrabm::EncodeImage(small, aldrabm::TImageFormat::SRecord);
  WriteBytes(home.File("small.s19"), srec);
  ShellResult bank =
      Shell(home, "CLI " + to + " -q write - --bank 2 --fill top < '" + home.File("small.s19") + "'");
  ASSERT_EQ(bank.code, 0) << ReadText(home.File("err"));
  std::vector<uint8_t> top(kBank - small.size(), 0xFF);
  top.insert(top.end(), small.begin(), small.end());
  EXPECT_TRUE(Slice(ReadBytes(target), kBank, kBank) == top);
  EXPECT_TRUE(Slice(ReadBytes(target), 0, kBank) == Slice(image, 0, kBank)) << "the other banks are kept";

  struct Case {
    std::string command, input;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"verify - --bank 2 --fill top", "small.s19", {"Successfully verified flash memory in "}},
      {"info - --json --fill top", "small.s19", {"\"file_md5\": \"", "\"fill\": \""}},
      {"identify - --json", "small.s19", {"\"fill\": \"", "\"contents\": {\"source\""}},
      {"info - --json", "image.hex", {"\"size\": 262144"}},
      {"identify -", "image.hex", {"Bank 1 (256K, 262144 bytes, -)"}},
  };
  for (const Case& c : cases) {
    ShellResult r = Shell(home, "CLI " + to + " -q " + c.command + " < '" + home.File(c.input) + "'");
    EXPECT_EQ(r.code, 0) << c.command << ReadText(home.File("err"));
    for (const std::string& part : c.parts) EXPECT_TRUE(Contains(r.out, part)) << c.command << ": " << part << "\n" << r.out;
  }
  // Records that do not decode (a bad checksum) are refused naming standard
  // input, before the board is touched.
  WriteText(home.File("bad.hex"), ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF01\n:00000001FF\n");
  ShellResult bad = Shell(home, "CLI " + to + " write - --bank 2 < '" + home.File("bad.hex") + "'");
  EXPECT_EQ(bad.code, 1);
  EXPECT_TRUE(Contains(ReadText(home.File("err")), "standard input")) << ReadText(home.File("err"));
  EXPECT_TRUE(Slice(ReadBytes(target), kBank, kBank) == top);
}

// A bank write from standard input on a board that erases only the whole
// chip saves its rescue as stdin.whole-flash.bin in the current folder: a
// name the command that writes it back can take (not "-..."), which then
// refuses the next bank write until it is written back.
TEST(CliPipes, ABankWriteFromStandardInputKeepsARescueFileThatCanBeWrittenBack) {
  TempHome home;
  const std::string state = home.File("state.bin");
  const std::vector<uint8_t> old = BiosImage(kMB, kBank, 85);
  WriteBytes(state, old);
  const std::vector<uint8_t> bank = BiosImage(kBank, kBank, 86);
  WriteBytes(home.File("bank.bin"), bank);
  std::vector<uint8_t> intended = old;
  // Doubled for the board's 512 KB banks.
  std::copy(bank.begin(), bank.end(), intended.begin() + static_cast<long>(2 * kBank));
  std::copy(bank.begin(), bank.end(), intended.begin() + static_cast<long>(3 * kBank));
  const std::string cd = "cd '" + home.path + "' && ";
  // The program of 0x080100 fails (DQ5) after the chip erase.
  ShellResult failed = Shell(home, cd + "CLI -q --port-backend " + Sim("aldra-lite,chip-erase=20000,fault=dq5/0x080100", state) +
                                       " write - --bank 3 < bank.bin");
  EXPECT_EQ(failed.code, 6) << ReadText(home.File("err"));
  const std::string rescue = home.File("stdin.whole-flash.bin");
  ASSERT_TRUE(fs::exists(rescue)) << ReadText(home.File("err"));
  EXPECT_TRUE(ReadBytes(rescue) == intended);
  EXPECT_TRUE(Contains(ReadText(home.File("err")), " write stdin.whole-flash.bin")) << ReadText(home.File("err"));

  const std::string board = Sim("aldra-lite,chip-erase=20000", state);
  ShellResult refused = Shell(home, cd + "CLI -q --port-backend " + board + " write - --bank 3 < bank.bin");
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(Contains(ReadText(home.File("err")), "stdin.whole-flash.bin holds the whole flash"))
      << ReadText(home.File("err"));
  ShellResult back = Shell(home, cd + "CLI -q --port-backend " + board + " write stdin.whole-flash.bin");
  EXPECT_EQ(back.code, 0) << ReadText(home.File("err"));
  EXPECT_TRUE(Slice(ReadBytes(state), 0, kMB) == intended);
}
