// SPDX-License-Identifier: GPL-3.0-or-later
// The shell completion as bash runs it: the script sourced with the system's
// bash-completion, a command line put into COMP_WORDS, the completion function
// called, its replies read back. It must offer every command and option the
// program's own help lists and nothing else, and for restore the backups
// that the program lists (history --ids) in the files folder in use.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_util.h"

using namespace clitest;

namespace {

const char kBashCompletion[] = "/usr/share/bash-completion/bash_completion";

std::string SourcePath(const std::string& relative) { return std::string(ALDRABM_TEST_DATA_DIR) + "/../../" + relative; }

std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.insert(line);
  return lines;
}

// The options and subcommands a --help lists (long and short names; a
// -q,--quiet line gives both).
std::set<std::string> HelpEntries(const std::string& help, const std::string& section) {
  std::set<std::string> entries;
  const size_t start = help.find("\n" + section + ":\n");
  if (start == std::string::npos) return entries;
  const size_t end = help.find("\n\n", start + 1);
  const std::string list = help.substr(start, end == std::string::npos ? std::string::npos : end - start);
  static const std::regex entry(R"(\n  (-[a-z],)?(--?[a-z-]+|[a-z]+))");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), entry); it != std::sregex_iterator(); ++it) {
    if ((*it)[1].matched) entries.insert((*it)[1].str().substr(0, 2));
    entries.insert((*it)[2].str());
  }
  return entries;
}

class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kBashCompletion)) GTEST_SKIP() << "bash-completion is not installed";
    // Words come in as the script's arguments, so that nothing is quoted twice.
    WriteText(driver_, std::string("source ") + kBashCompletion + "\n" + "source '" +
                           SourcePath("packaging/aldrabm-cli.bash-completion") + "'\n" +
                           "COMP_WORDS=(\"$@\")\n"
                           "COMP_CWORD=$(($# - 1))\n"
                           "COMP_LINE=\"$*\"\n"
                           "COMP_POINT=${#COMP_LINE}\n"
                           "_aldrabm_cli \"$1\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                           "printf '%s\\n' \"${COMPREPLY[@]}\"\n");
  }

  // What the completion offers for the last word of `words` (after the
  // program's name), run against the files folder `home`.
  std::set<std::string> Complete(const std::vector<std::string>& words, const TempHome& home) {
    std::string command = "env -u ALDRABM_PORT ALDRABM_HOME='" + home.path + "' LC_ALL=C bash '" + driver_ + "' '" +
                          ALDRABM_CLI_PATH + "'";
    for (const std::string& w : words) command += " '" + w + "'";
    command += " 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      pclose(p);
    }
    return Lines(out);
  }
  std::string Help(const std::vector<std::string>& command) {
    std::vector<std::string> args = command;
    args.push_back("--help");
    RunResult r = RunCli(args, home_.path);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }

  TempHome home_;
  const std::string driver_ = home_.File("complete.sh");
};

TEST_F(Completion, OffersEveryCommandAndOptionTheProgramKnowsAndNothingElse) {
  const std::string top = Help({});
  const std::set<std::string> topOptions = HelpEntries(top, "Options");
  ASSERT_TRUE(topOptions.count("--port") && topOptions.count("-q")) << top;
  EXPECT_EQ(Complete({""}, home_), HelpEntries(top, "Subcommands"));
  EXPECT_EQ(Complete({"-"}, home_), topOptions);

  // After a command: its own options and the global ones, which may follow
  // it; --version only stands alone.
  std::set<std::string> global = topOptions;
  global.erase("--version");
  size_t commands = 0;
  for (const std::string& command : HelpEntries(top, "Subcommands")) {
    std::vector<std::vector<std::string>> lines = {{command}};
    const std::set<std::string> subs = HelpEntries(Help({command}), "Subcommands");
    if (!subs.empty()) {
      EXPECT_EQ(Complete({command, ""}, home_), subs) << command;
      lines.clear();
      for (const std::string& sub : subs) lines.push_back({command, sub});
    }
    for (std::vector<std::string> words : lines) {
      std::set<std::string> expected = HelpEntries(Help(words), "Options");
      expected.insert(global.begin(), global.end());
      std::string name;
      for (const std::string& w : words) name += " " + w;
      words.push_back("-");
      EXPECT_EQ(Complete(words, home_), expected) << "aldrabm-cli" << name;
      // Option values in front of the command do not count as the command.
      words.insert(words.begin(), {"--board", "aldra-pro", "--port", "378"});
      EXPECT_EQ(Complete(words, home_), expected) << "aldrabm-cli --board aldra-pro --port 378" << name;
      ++commands;
    }
  }
  EXPECT_GE(commands, 13u);
}

class BackupCompletion : public Completion {
 protected:
  // Two writes to a virtual board in `home`: two backups, what each replaced.
  void KeepTwoBackups(const TempHome& home) {
    const std::string sim = "sim:aldra-pro:" + home.File("state.bin");
    for (uint32_t seed : {1u, 2u}) {
      WriteBytes(home.File("image.bin"), BiosImage(kBank, kBank, seed));
      RunResult r = RunCli({"--port-backend", sim, "-q", "write", home.File("image.bin"), "--bank", "1"}, home.path);
      ASSERT_EQ(r.code, 0) << r.err;
    }
  }
  // The backup files history --json lists, newest first.
  static std::vector<std::string> JsonFiles(const TempHome& home) {
    RunResult r = RunCli({"history", "--json"}, home.path);
    std::vector<std::string> files;
    static const std::regex file(R"re("file": "([^"]+)")re");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), file); it != std::sregex_iterator(); ++it)
      files.push_back((*it)[1].str());
    return files;
  }
};

TEST_F(BackupCompletion, HistoryIdsListsTheBackupsFileNamesNewestFirstOneALine) {
  RunResult none = RunCli({"history", "--ids"}, home_.path);
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "");

  KeepTwoBackups(home_);
  const std::vector<std::string> files = JsonFiles(home_);
  ASSERT_EQ(files.size(), 2u);
  RunResult ids = RunCli({"history", "--ids"}, home_.path);
  EXPECT_EQ(ids.code, 0) << ids.err;
  EXPECT_EQ(ids.out, files[0] + "\n" + files[1] + "\n");
  // Each is an ID restore takes: the older one by its name.
  RunResult restore = RunCli({"--port-backend", "sim:aldra-pro:" + home_.File("state.bin"), "-q", "restore", files[1]},
                             home_.path);
  EXPECT_EQ(restore.code, 0) << restore.err;
  // Only the backups of the board model asked for.
  EXPECT_EQ(RunCli({"--board", "orvik-pro", "history", "--ids"}, home_.path).out, "");
}

TEST_F(BackupCompletion, RestoreCompletesTheBackupsTheProgramLists) {
  EXPECT_EQ(Complete({"restore", ""}, home_), std::set<std::string>());
  KeepTwoBackups(home_);
  const std::vector<std::string> files = JsonFiles(home_);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(Complete({"restore", ""}, home_), std::set<std::string>(files.begin(), files.end()));
  EXPECT_EQ(Complete({"--port-backend", "sim:aldra-pro:" + home_.File("state.bin"), "-q", "restore", ""}, home_),
            std::set<std::string>(files.begin(), files.end()));
  // A typed beginning keeps only the names that begin so: the older name but
  // for its ".bin" is its own alone.
  const std::string older = files[1].substr(0, files[1].size() - 4);
  EXPECT_EQ(Complete({"restore", older}, home_), std::set<std::string>{files[1]});
  // Another files folder holds other backups: none here.
  TempHome other;
  EXPECT_EQ(Complete({"restore", ""}, other), std::set<std::string>());
}

}  // namespace
