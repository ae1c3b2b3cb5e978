// SPDX-License-Identifier: GPL-3.0-or-later
// The command line is described in three places besides the program itself:
// its --help (from which the manual page is made), the list of commands the
// manual page walks through, and the shell completion. Each is held here to
// the program and to the virtual boards' tables, so that an option, a command
// or a fault added to one cannot be missing from another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "cli_test_util.h"
#include "sim/uSimHelp.h"

using namespace aldrabm;
using namespace clitest;

namespace {

std::string SourceFile(const std::string& relative) {
  std::ifstream in(std::string(ALDRABM_TEST_DATA_DIR) + "/../../" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> Words(const std::string& text) {
  std::set<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.insert(w);
  return words;
}

// The long options a --help lists under "Options:" (not -h/--help, which
// every command has and the completion offers globally).
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> options;
  const size_t start = help.find("\nOptions:\n");
  if (start == std::string::npos) return options;
  const size_t end = help.find("\n\n", start + 10);
  const std::string section = help.substr(start, end == std::string::npos ? std::string::npos : end - start);
  static const std::regex option(R"(\n  (-[a-z],)?(--[a-z-]+))");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), option); it != std::sregex_iterator(); ++it) {
    if ((*it)[1].matched) options.insert((*it)[1].str().substr(0, 2));
    options.insert((*it)[2].str());
  }
  options.erase("--help");
  options.erase("-h");
  return options;
}

// The subcommands a --help lists.
std::set<std::string> HelpSubcommands(const std::string& help) {
  std::set<std::string> names;
  const size_t start = help.find("\nSubcommands:\n");
  if (start == std::string::npos) return names;
  static const std::regex line(R"(\n  ([a-z]+) )");
  const size_t end = help.find("\n\n", start + 1);
  const std::string section = help.substr(start, end == std::string::npos ? std::string::npos : end - start);
  for (auto it = std::sregex_iterator(section.begin(), section.end(), line); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1].str());
  return names;
}

struct TCompletion {
  std::set<std::string> faults, simOptions, commands, dictCommands, global;
  std::map<std::string, std::set<std::string>> options;  // "write", "dict list", ...
};

// What the completion script offers, read from its variables and its cases.
TCompletion ReadCompletion(const std::string& script) {
  TCompletion c;
  std::smatch m;
  if (std::regex_search(script, m, std::regex(R"(_aldrabm_cli_faults="([^"]*)\")"))) c.faults = Words(m[1]);
  if (std::regex_search(script, m, std::regex(R"(-W "(base=[^"]*)\")"))) c.simOptions = Words(m[1]);
  if (std::regex_search(script, m, std::regex(R"(local global="([^"]*)\")"))) c.global = Words(m[1]);
  if (std::regex_search(script, m, std::regex(R"(global\+=" ([^"]*)\")"))) c.global.merge(Words(m[1]));
  if (std::regex_search(script, m, std::regex(R"(compgen -W "(detect [^"]*)\")"))) c.commands = Words(m[1]);
  if (std::regex_search(script, m, std::regex(R"(compgen -W "(list [^"]*)\")"))) c.dictCommands = Words(m[1]);
  // In the case over the command, each label's options="..." belongs to it;
  // inside dict's own case, to "dict LABEL".
  const size_t from = script.find("case $command in");
  std::istringstream lines(script.substr(from));
  std::string label, line;
  bool inDict = false;
  static const std::regex labelLine(R"re(^\s*"?([a-z]*)"?\)(.*)$)re");
  static const std::regex optionsText(R"(options="([^"]*)\")");
  while (std::getline(lines, line)) {
    if (line.find("case $sub in") != std::string::npos) inDict = true;
    if (std::regex_match(line, m, labelLine)) {
      label = m[1].str();
      if (inDict && !label.empty()) label = "dict " + label;
      if (!label.empty() && label != "dict") c.options[label];
    }
    if (std::regex_search(line, m, optionsText) && !label.empty()) c.options[label] = Words(m[1]);
    if (line == "  esac") break;
  }
  c.options.erase("dict");
  return c;
}

class HelpTables : public ::testing::Test {
 protected:
  std::string Help(const std::vector<std::string>& command) {
    std::vector<std::string> args = command;
    args.push_back("--help");
    RunResult r = RunCli(args, home_.path);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }
  TempHome home_;
};

TEST_F(HelpTables, HelpListsEveryVirtualBoardOptionAndFault) {
  const std::string help = Help({});
  for (const auto* table : {&SimOptionTable(), &SimFaultTable()})
    for (const TSimHelpEntry& e : *table) {
      EXPECT_NE(help.find(std::string("  ") + e.syntax), std::string::npos) << e.syntax;
      EXPECT_NE(help.find(std::string(e.help).substr(0, 20)), std::string::npos) << e.help;
    }
}

TEST_F(HelpTables, CompletionOffersEveryVirtualBoardOptionAndFault) {
  const TCompletion c = ReadCompletion(SourceFile("packaging/aldrabm-cli.bash-completion"));
  std::set<std::string> faults, options;
  // A fault that cannot stand without an argument is offered with its "/".
  for (const TSimHelpEntry& e : SimFaultTable())
    faults.insert(std::string(e.name) + (e.syntax[std::strlen(e.name)] == '/' ? "/" : ""));
  for (const TSimHelpEntry& e : SimOptionTable()) options.insert(std::string(e.name) + "=");
  EXPECT_EQ(c.faults, faults);
  EXPECT_EQ(c.simOptions, options);
}

TEST_F(HelpTables, CompletionAndManualPageKnowEveryCommandAndItsOptions) {
  const TCompletion c = ReadCompletion(SourceFile("packaging/aldrabm-cli.bash-completion"));
  const std::string top = Help({});
  std::set<std::string> global = HelpOptions(top);
  global.insert({"--help", "-h"});
  EXPECT_EQ(c.global, global);
  EXPECT_EQ(c.commands, HelpSubcommands(top));
  EXPECT_EQ(c.dictCommands, HelpSubcommands(Help({"dict"})));

  // Every command and dictionary command, with the options its own --help lists.
  std::set<std::string> all;
  for (const std::string& command : HelpSubcommands(top)) {
    if (command == "dict") {
      for (const std::string& sub : HelpSubcommands(Help({"dict"}))) all.insert("dict " + sub);
    } else {
      all.insert(command);
    }
  }
  std::set<std::string> completed;
  for (const auto& [command, options] : c.options) completed.insert(command);
  EXPECT_EQ(completed, all);
  for (const std::string& command : all) {
    std::vector<std::string> words;
    std::istringstream in(command);
    for (std::string w; in >> w;) words.push_back(w);
    EXPECT_EQ(c.options.count(command) ? c.options.at(command) : std::set<std::string>(), HelpOptions(Help(words)))
        << "aldrabm-cli " << command;
  }

  // The manual page walks through the same commands.
  std::smatch m;
  const std::string manual = SourceFile("packaging/cli-commands.cmake");
  ASSERT_TRUE(std::regex_search(manual, m, std::regex(R"(set\(_commands ([^)]*)\))")));
  std::set<std::string> listed;
  const std::string list = m[1].str();
  static const std::regex quoted(R"re("([^"]*)")re");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted); it != std::sregex_iterator(); ++it)
    listed.insert((*it)[1].str());
  EXPECT_EQ(listed, all);
}

// Every command's name as words: "" (the program itself), "write", "dict
// set", ... from the program's own help.
std::vector<std::vector<std::string>> EveryCommand(const std::function<std::string(std::vector<std::string>)>& help) {
  std::vector<std::vector<std::string>> commands = {{}};
  for (const std::string& command : HelpSubcommands(help({}))) {
    commands.push_back({command});
    for (const std::string& sub : HelpSubcommands(help({command}))) commands.push_back({command, sub});
  }
  return commands;
}

// A help reads as written for a person: each entry of its lists is the
// option's names and the name of its value (a positional's name once), then,
// on the same line, its description, whose further lines stand at the
// description's column. Nothing of the parser's own notation shows: value
// types, validators' ranges and choices, REQUIRED, Excludes.
TEST_F(HelpTables, EveryHelpReadsClean) {
  const std::regex entry(R"(^(  ((-[a-z],)?--[a-z-]+( [A-Z]+)?|[A-Z]+|[a-z]+))( {2,})\S.*$)");
  const std::regex continuation(R"(^ {20,}\S.*$)");
  size_t checked = 0;
  for (const std::vector<std::string>& command : EveryCommand([&](std::vector<std::string> c) { return Help(c); })) {
    std::string name = "aldrabm-cli";
    for (const std::string& w : command) name += " " + w;
    const std::string help = Help(command);
    for (const char* leftover : {"REQUIRED", "Excludes:", "Needs:", ":{", "in [1 - "})
      EXPECT_EQ(help.find(leftover), std::string::npos) << name << " --help shows \"" << leftover << "\":\n" << help;
    std::istringstream lines(help);
    bool inList = false;
    size_t column = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line == "Options:" || line == "Positionals:" || line == "Subcommands:") {
        inList = true;
        continue;
      }
      if (line.empty()) {
        inList = false;
        continue;
      }
      if (!inList) continue;
      std::smatch m;
      if (std::regex_match(line, m, entry)) {
        ++checked;
        const size_t at = m[1].length() + m[5].length();
        if (column == 0) column = at;
        EXPECT_EQ(at, column) << name << ": a description out of its column: " << line;
      } else {
        EXPECT_TRUE(std::regex_match(line, continuation))
            << name << ": neither an option with its description nor a description's further line: \"" << line
            << "\"\n" << help;
        EXPECT_EQ(line.find_first_not_of(' '), column) << name << ": " << line;
      }
    }
  }
  EXPECT_GT(checked, 40u);
}

// What the help no longer spells in the parser's notation it says in words.
TEST_F(HelpTables, DescriptionsSayTheChoicesAndConflicts) {
  const std::string top = Help({});
  const size_t board = top.find("  --board BOARD");
  ASSERT_NE(board, std::string::npos) << top;
  const std::string boardText = top.substr(board, top.find("\n  --", board + 1) - board);
  for (const char* name : {"auto", "orvik-pro", "aldra-pro", "aldra-lite"})
    EXPECT_NE(boardText.find(name), std::string::npos) << name << " in " << boardText;
  const std::string write = Help({"write"});
  EXPECT_NE(write.find("--no-backup                 Keep no backup of what the write replaces (not with --backup)"),
            std::string::npos)
      << write;
  EXPECT_NE(write.find("(not with\n                              --no-backup)"), std::string::npos) << write;
  const std::string history = Help({"history"});
  EXPECT_NE(history.find("(not with --json or --check)"), std::string::npos) << history;
  // And the parser still holds the conflicts it no longer prints.
  for (const std::vector<std::string>& refused : std::vector<std::vector<std::string>>{
           {"write", "x.bin", "--backup", "--no-backup"}, {"history", "--ids", "--json"}, {"history", "--ids", "--check"}}) {
    std::vector<std::string> args = refused;
    if (args[0] == "write") {
      args[1] = home_.File("x.bin");
      WriteText(args[1], "x");
    }
    RunResult r = RunCli(args, home_.path);
    EXPECT_EQ(r.code, 1) << args[0] << " " << args[2] << " " << args[3];
    EXPECT_TRUE(r.err.find("excludes") != std::string::npos) << r.err;
  }
}

}  // namespace
