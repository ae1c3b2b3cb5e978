// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/uCliOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/uBoards.h"
#include "base/uFormat.h"
#include "base/uVersion.h"
#include "image/uSettings.h"
#include "sim/uSimHelp.h"

namespace aldrabm {

namespace {

// Describes the whole command line to CLI11 and turns argv into a TCliOptions. Options are bound
// by reference to the fields of that one object, so several commands share a field, and its
// meaning then follows from the command chosen. Parsing checks the form of the values, and a
// callback for the chosen command records it; no board is touched. Help, version and errors are
// printed on the spot and come back as an exit code with nothing to run. Help texts shared by
// several commands are kept as constants and joined into their footers.
const char kAutoBoard[] = "auto";

// What --board takes: auto, then every board's name in the board table's order.
std::vector<std::string> BoardChoices() {
  // The list feeds both --board options, the global one and that of identify, and the help text of
  // the global one, so a board added to the table is accepted and shown without a change here.
  std::vector<std::string> choices{kAutoBoard};
  for (const TBoardFacts& b : Boards()) choices.push_back(b.cliName);
  return choices;
}

const char* kDescription =
    "aldrabm-cli: read, write, verify and erase the BIOS flash of an Orvik Pro, Aldra Pro or\n"
    "Aldra Lite board on the parallel port; show the banks of an image file; edit the BIOS\n"
    "dictionary (bios.ini).";

// %SIM% is a marker that the footer callback in ParseCommandLine replaces with the help of the
// simulated back ends. It must stay in the text: without it find() gives npos, and replace() would
// throw std::out_of_range when the help is printed.
const char* kFooter =
    "Port back ends (--port-backend or $ALDRABM_PORT):\n"
    "  auto                 direct port access if permitted, else ppdev, else none (default)\n"
    "  direct               ioperm + inb/outb (x86 Linux, needs root or CAP_SYS_RAWIO)\n"
    "  ppdev                /dev/parportN whose base address matches --port (group lp)\n"
    "%SIM%"
    "\n"
    "One board serves one program at a time: a run holds the board (the port's address, or a\n"
    "virtual board's FILE) from its first to its last access; a second run on it refuses with\n"
    "exit code 2 unless --wait gives it time.\n"
    "\n"
    "Files: aldrabm.ini (the Port setting) and bios.ini live in $ALDRABM_HOME when that is\n"
    "set; else an installed program keeps them in $XDG_CONFIG_HOME/aldrabm (~/.config/aldrabm),\n"
    "and a program run from its build tree beside itself.\n"
    "Backups of what each write replaced go to backups/ in $ALDRABM_HOME or the build tree;\n"
    "an installed program keeps them in $XDG_DATA_HOME/aldrabm/backups (~/.local/share/...).\n"
    "\n"
    "Progress and messages go to stderr: a bar on a terminal, one line per 10 % otherwise,\n"
    "nothing with --quiet.\n"
    "\n"
    "Signals: Ctrl+C (SIGINT) and SIGTERM stop a running operation at its next abort check (exit\n"
    "code 4); a board being written or erased may then be left partly erased or programmed, and\n"
    "the message says where the rescue file is. A hang-up (SIGHUP: the terminal or ssh session\n"
    "closed) or a closed output (SIGPIPE, a pipe whose reader ended) never stops an operation:\n"
    "the program stops printing, finishes the command, appends its outcome to debug_log.txt in\n"
    "the files folder and exits with the operation's code, or 1 when the operation succeeded\n"
    "but its output could not be written. Any output that cannot be written is an error (1).\n"
    "\n"
    "Run 'aldrabm-cli COMMAND --help' for the options of a command.\n";

// Appended last to the program's footer and to that of each command. It starts with a line break,
// so a footer that ends its last line gets a blank line before this table.
const char* kExitCodes =
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  usage, file or other error\n"
    "  2  port unavailable, board not detected, or board in use by another program\n"
    "  3  verify mismatch (the message names the flash address and both bytes), or not blank\n"
    "     (blank: the message names the first address that is not 0xFF and how many are not)\n"
    "  4  stopped by the user (Ctrl+C)\n"
    "  5  bad cable: a wrong sync nibble, reads that never agreed, a stuck data line, or a chip\n"
    "     that stayed busy past twice its datasheet maximum (the message names the\n"
    "     operation and the flash address)\n"
    "  6  chip failure: the chip reported a failed program or erase (its DQ5 flag; the message\n"
    "     names the flash address and what the reset command did)";

// Ends without a line break, so the footers that use it add one. Bank N starts at (N - 1) *
// 0x40000: the two places for a 1 MB image are therefore 0x0 and 0x100000, and a 512 KB image
// starts at a multiple of 0x80000.
const char* kBankPlacement =
    "Placement with --bank N (banks are the 256 KB slots of the flash, numbered from 1):\n"
    "  a 1 MB image only at bank 1 or 5, a 512 KB image only at an odd bank; on a board whose\n"
    "  smallest bank is 512 KB (Aldra Lite) a 256 KB image is doubled to 512 KB first. The\n"
    "  image must be 32, 64 or 128 KB (filled to a 256 KB bank, see --fill) or a multiple of\n"
    "  256 KB, and fit into the flash from bank N on.";

// Belongs in the footers of the commands that call AddReadProofOptions (read, write, blank and
// identify), since it explains the two flags added there.
const char* kReadProof =
    "Every read whose bytes are kept is read twice and compared; a byte whose reads differ\n"
    "is read again until three reads in a row agree, else the command fails with exit code 5\n"
    "and names its address (--single-read: one pass). Over 64 KB or more every data bit must be\n"
    "seen at both levels, else a line is stuck (exit 5). A range of 0xFF throughout (or but for\n"
    "fewer than 64 bytes) is an erased flash; one other value throughout fails the same way\n"
    "unless --force is given.\n";

const char* kRescue =
    "Before the Aldra Lite's chip erase, a bank write saves the whole flash as it is meant to be\n"
    "in FILE.whole-flash.bin, and removes it after the write succeeded. Left behind by a stopped\n"
    "or failed write, it is the only copy of the other banks: while it exists, a bank write of\n"
    "FILE is refused, and the message gives the command that writes it back.\n";

// Goes with the --force flag of dict set and dict update, the two dictionary commands that save
// the file.
const char* kDictionaryCheck =
    "A --dict file that holds bytes no text file has, or yields no entry at all, is refused\n"
    "before anything is written (exit 1); one with lines that are no entries is edited only\n"
    "with --force, as saving drops those lines. A missing or empty file is fine.\n";

// The force field filled here is also the one behind --force in dict set, dict update and restore,
// where it allows something else. Code that reads it has to know which command runs.
void AddReadProofOptions(CLI::App& command, TCliOptions& o) {
  command.add_flag("--single-read", o.singleRead, "Read once, without the comparing second read");
  command.add_flag("--force", o.force, "Take a range that reads as one value other than 0xFF as it reads");
}
// For the commands that read an image. The read command leaves it out: there --format chooses what
// is written, and the name's suffix decides by default.
const char* kImageFormats =
    "FILE may be raw bytes, Intel HEX or Motorola S-record, known from its content (a text\n"
    "file whose lines all start with ':' or 'S'); --format forces one. Addresses no record\n"
    "gives read 0xFF; a bad checksum, a malformed line, an unsupported record type or an\n"
    "address beyond the flash is refused naming its line.\n";

// The caller gives the help text because the option works both ways: read picks the output format
// with it, the other commands the format of their input. The names are matched exactly, so BIN is
// refused. The empty validator description keeps the list of names out of CLI11's own texts.
void AddFormatOption(CLI::App& command, TCliOptions& o, const char* what) {
  command.add_option("--format", o.format, what)
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"auto", "bin", "ihex", "srec"}).description(""));
}

// Added to the commands that take an image as input. ReadCliImage looks at the value only when it
// fills a bank and the decoded image is one that does so; for an image of any other size the
// option changes nothing.
void AddFillOption(CLI::App& command, TCliOptions& o) {
  command.add_option("--fill", o.fill,
                     "How a 32, 64 or 128 KB image fills its 256 KB bank: repeat (the default)\n"
                     "repeats it to the end of the bank, top places it at the top with 0xFF below")
      ->type_name("HOW")
      ->check(CLI::IsMember({"repeat", "top"}).description(""));
}

// The two default limits are plain text here and do not follow the settings code: a change of the
// defaults there needs a change here.
const char* kBackupText =
    "Before the first erase or program, what the range held (the first read, and the sectors\n"
    "the write changes read a second time and compared with it) is kept as a backup\n"
    "(see 'history' and 'restore'); a write whose backup\n"
    "cannot be stored does not start. A write that changes nothing keeps none; --plain keeps one\n"
    "only with --backup. [Backup] Keep= (default 64) and MaxMB= (default 256) in aldrabm.ini\n"
    "limit how many are kept; the oldest go first, never the newest, nor what a board held before\n"
    "a write of a range that failed or stopped, until a later write of that range succeeds. Bytes\n"
    "the folder already holds for the same board and range are not stored again.\n";

// An existing-file check whose text does not clutter the help; "-" is the
// standard input.
CLI::Validator ExistingFileQuiet() {
  // A CLI11 validator returns an empty string for a good value and the error text for a bad one.
  // Only the exact name "-" skips the file check, which matches IsStandardStream; a real file of
  // that name can still be reached as ./-.
  CLI::Validator v(
      [](std::string& name) { return name == "-" ? std::string() : CLI::ExistingFile(name); }, "");
  return v;
}

// The --json flag of a command whose object is the run's report.
void AddReportJson(CLI::App& command, TCliOptions& o) {
  // Fills the same field as the --json flags of detect, info, identify, dict list, history and
  // diff. Those print objects or arrays of their own and so declare the flag themselves, with
  // their own text.
  command.add_flag("--json", o.json,
                   "Print one JSON object at the end (command, outcome, exit_code, error, board, file,\n"
                   "address, size, counts, first_not_blank, wall_seconds, real_port_seconds, backups,\n"
                   "framing); stdout then carries nothing else");
}

// The help's option lines: an option's name and the name of its value, and
// nothing of what the parser knows besides (value types, validators' texts,
// REQUIRED, the options it excludes): the descriptions say what matters of
// those in words. A positional is named once. A description always begins on
// its option's line, however long the name, and each of its lines goes on at
// the description column.
class THelpFormatter : public CLI::Formatter {
 public:
  // A positional gets no value name appended, because its own name already says it: FILE would
  // otherwise be shown as FILE FILE.
  std::string make_option(const CLI::Option* opt, bool isPositional) const override {
    std::string left = "  " + make_option_name(opt, isPositional);
    if (!isPositional) left += make_option_opts(opt);
    return Columns(left, make_option_desc(opt));
  }
  std::string make_option_opts(const CLI::Option* opt) const override {
    // A type size of 0 marks a flag, which takes no value and so has none to show.
    if (opt->get_type_size() == 0) return std::string();
    // The type name the option was given, before the validators' texts
    // CLI11 appends to it after a ':'.
    std::string type = opt->get_type_name();
    // A type name of BOARD followed by a colon and the list of choices is cut to BOARD. Without a
    // colon find() gives npos, and substr() keeps the whole name.
    type = type.substr(0, type.find(':'));
    return type.empty() ? std::string() : " " + type;
  }
  std::string make_subcommand(const CLI::App* sub) const override {
    return Columns("  " + sub->get_display_name(true), sub->get_description());
  }

 private:
  // Lays out one help entry, for options and subcommands alike, and always ends it with a line
  // break. An entry without a description is just its left part, with no trailing blanks.
  std::string Columns(const std::string& left, const std::string& description) const {
    std::string out = left;
    if (!description.empty()) {
      const size_t column = get_column_width();
      // At least two blanks separate the name from its description. With a column of 30, a left
      // part of 12 characters gets 18 blanks and one of 28 gets 2; one of 29 no longer fits, gets
      // 2 as well, and its description starts one place further right.
      out += left.size() + 2 <= column ? std::string(column - left.size(), ' ') : std::string(2, ' ');
      for (char c : description) {
        out += c;
        // Pads the next line to the description column, which is why the descriptions in this code
        // carry bare line breaks and no indentation. A description that ended in a line break
        // would leave a line of blanks.
        if (c == '\n') out += std::string(column, ' ');
      }
    }
    return out + "\n";
  }
};

// Runs CLI11's own formatting of errors, but with our exit codes.
int ExitCodeOf(const CLI::Error& e) { return e.get_exit_code() == 0 ? 0 : 1; }

}  // namespace

// Gives 0 when the lookup finds no row for the name, so callers have to treat 0 as "no particular
// model" and not as a flash type.
int BoardModelOf(const std::string& board) {
  const TBoardFacts* row = BoardOfCliName(board);
  return row ? row->flashType : 0;
}

bool ParsePortAddress(const std::string& text, int& address) {
  // The desktop program reads the Port setting by the same rule.
  int32_t port = 0;
  // The number goes into a local first, so address keeps its old value when the text is refused.
  if (!ParsePortText(text, port)) return false;
  address = port;
  return true;
}

// Catches a port address typed in decimal, and returns an empty string when there is nothing to
// warn about. For 888 the address is read as 0x888, which is no usual port, while 888 in decimal
// is 0x378: the note names both and suggests --port 378. In the same way 632 points to 0x278 and
// 956 to 0x3BC. It only builds the text; printing it is left to the caller.
std::string PortDecimalNote(const std::string& text) {
  static const int kUsual[] = {0x378, 0x278, 0x3BC};
  int address = 0;
  if (!ParsePortAddress(text, address)) return std::string();
  // This test comes before the decimal reading, so that 378, which is 0x378 when read as
  // hexadecimal, never gives a warning.
  for (int usual : kUsual)
    if (address == usual) return std::string();
  // Only digits: a prefix or a hexadecimal letter says the user meant hexadecimal.
  const size_t first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
  // Blanks and tabs around the number are cut off, as they would fail the digit test below. The
  // test for npos covers a text with nothing else in it.
  const std::string digits = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  // 3BC, 0x888 and $888 all end here without a note: the letter or the prefix shows that
  // hexadecimal was meant.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::string();
  const int decimal = std::stoi(digits);
  for (int usual : kUsual)
    if (decimal == usual)
      return Format("Warning: --port %s is read as hexadecimal 0x%x; the usual port 0x%x is %d in decimal: give "
                    "--port %x for it (or --port 0x%x to keep 0x%x without this warning).",
                    {digits, address, usual, decimal, usual, address, address});
  return std::string();
}

// Builds the parser, runs it and says whether there is a command to run. Values land directly in
// o, also those read before an error turns up, so o is of use only when the result has run set.
// The global options and the parser's settings come first, then the commands, each with its
// options, footer and callback; app.parse near the end fills the fields and calls the callback of
// the command given. The callbacks refer to locals of this function, so the parser must not
// outlive it.
TParseResult ParseCommandLine(int argc, const char* const* argv, TCliOptions& o) {
  CLI::App app{kDescription, "aldrabm-cli"};
  // Formatted only when the help is printed, not on every run.
  app.footer([] {
    std::string footer = kFooter;
    // The 5 is the length of %SIM%; a longer or shorter marker needs the count changed with it.
    footer.replace(footer.find("%SIM%"), 5, SimBackendHelp());
    return footer + kExitCodes;
  });
  // Set before the subcommands are added: each takes its parent's formatter.
  app.formatter(std::make_shared<THelpFormatter>());
  // Exactly one command must be given. A parse that succeeds has therefore gone through the
  // callback of a command, and o.command is set by then.
  app.require_subcommand(1);
  // Set before the commands are added, because a CLI11 subcommand takes this setting from its
  // parent when it is created. It lets "read x.bin --port 278" work: the read command does not
  // know --port and hands it up to the program's options.
  app.fallthrough();  // global options may also follow the command

  // No check is attached, so any SPEC gets through the parser, and a wrong one is not reported as
  // a parse error.
  app.add_option("--port-backend", o.portBackend,
                 "How the parallel port is reached: auto, direct, ppdev or sim:BOARD[:FILE]\n"
                 "(default: $ALDRABM_PORT, else auto)")
      ->type_name("SPEC");
  // The value is kept as the text the user typed, and the check only tries whether it parses.
  // PortDecimalNote depends on that text: from the number alone it could not tell 888 from 0x888.
  app.add_option("--port", o.port,
                 "Base address of the parallel port in hexadecimal, e.g. 378, 278, 3BC, also\n"
                 "written 0x378 or $378 (default: the Port setting of aldrabm.ini, else 378)")
      ->type_name("HEX")
      ->check([](const std::string& text) {
        int address;
        return ParsePortAddress(text, address) ? std::string() : "not a hexadecimal port address: " + text;
      });
  std::string boardNames;
  // Joins the names with ", " between them: the separator is left out while the string is still
  // empty, that is, before the first name.
  for (const std::string& name : BoardChoices()) boardNames += (boardNames.empty() ? "" : ", ") + name;
  app.add_option("--board", o.board,
                 "The board model: " + boardNames + "; auto probes Aldra Pro,\n"
                 "Orvik Pro, Aldra Lite in that order (default: auto)")
      ->type_name("BOARD")
      ->check(CLI::IsMember(BoardChoices()));
  app.add_option("--trace", o.trace,
                 "Record every port access of the run in FILE (gzip-compressed when its name\n"
                 "ends in .gz)")
      ->type_name("FILE");
  // The lambda only judges the text; CLI11 converts it for o.wait by itself afterwards.
  app.add_option("--wait", o.wait,
                 "When another program uses the board, wait up to SECONDS for it instead of\n"
                 "refusing at once (default: 0)")
      ->type_name("SECONDS")
      ->check([](const std::string& text) {
        // A range check lets "nan" through: it is neither below nor above.
        double value = 0;
        try {
          size_t used = 0;
          value = std::stod(text, &used);
          // stod stops at the first character that does not belong to the number, so the count it
          // reports has to cover the whole text: for 5s it is 1 of 2 characters, and the value is
          // refused.
          if (used != text.size()) return "not a number of seconds: " + text;
        } catch (const std::exception&) {
          // stod throws for a text without a number, such as an empty one, and for a value too
          // large for a double, such as 1e999. Both become an ordinary usage message.
          return "not a number of seconds: " + text;
        }
        // stod also accepts "inf" and "nan", which isfinite turns away. The limit of 86400 seconds
        // is one day, and 0 is allowed.
        if (!std::isfinite(value) || value < 0 || value > 86400)
          return "SECONDS must be from 0 to 86400: " + text;
        return std::string();
      });
  // Upper and lower case are both accepted, unlike with --board and --format. A CLI11 check does
  // not rewrite the value it tests, so FAST is stored as typed, and code that compares this field
  // has to ignore case as well.
  app.add_option("--framing", o.framing,
                 "How reads and writes drive the board: described (every cycle as the description\n"
                 "gives it), fast (reads in the faster framings without a proof: Pro boards latch\n"
                 "only the address bytes that changed, the Aldra Lite clocks with two writes;\n"
                 "writes stay described, as a misframed write would program another address) or\n"
                 "auto (reads and writes fast once the board has read a sample alike both ways,\n"
                 "or, blank, once the first bytes written read alike) (default: the Framing\n"
                 "setting of aldrabm.ini, else auto)")
      ->type_name("MODE")
      ->check(CLI::IsMember({"auto", "described", "fast"}, CLI::ignore_case));
  // TCliJobHost::Note obeys this flag while its Warn does not, which is what the help means by
  // messages that still appear.
  app.add_flag("--quiet,-q", o.quiet, "No progress and no status texts on stderr (messages still appear)");
  app.add_flag("--yes,-y", o.yes, "Answer questions with Yes instead of the safe No/Cancel");
  app.set_version_flag("--version", std::string("aldrabm-cli ") + ALDRABM_VERSION, "Print the version and exit");

  auto* detect = app.add_subcommand("detect", "Find out which board is attached and print its device code");
  detect->add_flag("--json", o.json,
                   "Print {\"detected\": ..., \"board\": ..., \"device_code\": ..., \"unfinished\": [...]},\n"
                   "also when detection fails; detected is true only for a board that may be used,\n"
                   "device_code null when no probe got an answer; unfinished lists the writes to the\n"
                   "board that began and never ended (time, board, first, last, command, source,\n"
                   "backup and backup_time or null, text)");
  detect->footer(std::string("Prints e.g. 'Aldra Pro detected, device code 0x01D5', or\n"
                             "'no board detected, last device code 0x0000' and exits with 2.\n"
                             "A write to the board found that began and never ended (stopped, failed, killed)\n"
                             "is named on stderr: the board may be partly written.\n") +
                 kExitCodes);
  // Like the callbacks of the other commands, this runs inside app.parse and only records the
  // choice. The work starts later, when RunCommand maps the value to a function.
  detect->callback([&] { o.command = TCliCommand::Detect; });

  auto* read = app.add_subcommand("read", "Read the whole flash of the board into FILE");
  // Has no existing-file check, since this is the one FILE that is written and may not exist yet.
  // Whether it can be opened is found out by TImageOutput.
  read->add_option("FILE", o.file,
                   "The file to write; it is replaced only after a complete read; - is standard\n"
                   "output")
      ->required()
      ->type_name("FILE");
  AddReadProofOptions(*read, o);
  AddFormatOption(*read, o,
                  "Write FILE as bin, ihex (Intel HEX) or srec (Motorola S-record); by default by\n"
                  "its suffix: .hex/.ihx Intel HEX, .s19/.s28/.s37/.srec/.mot S-record, else raw\n"
                  "(- too)");
  AddReportJson(*read, o);
  read->footer(std::string("FILE is replaced only after the whole flash was read; a stopped or failed read leaves\n"
                           "it as it was. A FILE that is no regular file (- for standard output, a pipe, a FIFO)\n"
                           "is written straight through once the whole read is proven; a terminal is refused raw\n"
                           "bytes (exit 1), as they would only garble it, and takes --format ihex or srec. The\n"
                           "result line then goes to stderr.\n"
                           "A write to it that fails (a reader that quit early) is an error (exit 1). Not - with\n"
                           "--json: both would go to standard output.\n") + kReadProof +
               kExitCodes);
  read->callback([&] { o.command = TCliCommand::Read; });

  auto* write = app.add_subcommand("write", "Write FILE to the board (erase, program, verify)");
  // Checked for existence while parsing, so a mistyped name ends the run as a usage error before a
  // session is built. With "-" there is nothing to check yet.
  write->add_option("FILE", o.file,
                    "The image to write; without --bank exactly as large as the flash\n"
                    "(1 MB on the Aldra boards, 2 MB on the Orvik Pro); - reads it whole from\n"
                    "standard input before the board is touched")
      ->required()
      ->check(ExistingFileQuiet())
      ->type_name("FILE");
  // The field holds a list because erase takes several banks. Here the Throw policy makes a second
  // --bank an error, where otherwise two banks could reach a command meant for one. The range
  // bounds just the number: a 1 MB flash has 4 banks, yet bank 5 gets through here, as the parser
  // does not know the board.
  write->add_option("--bank", o.banks, "Write FILE at bank N only; every other bank is kept")
      ->type_name("N")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->check(CLI::Range(1, 16));
  AddFormatOption(*write, o,
                  "Read FILE as bin, ihex (Intel HEX) or srec (Motorola S-record) instead of by\n"
                  "its content");
  AddFillOption(*write, o);
  write->add_flag("--no-verify", o.noVerify,
                  "With --plain: no final pass comparing the range (the smart write reads every byte\n"
                  "back as it goes, and then only says nothing of it)");
  // CliKeepsBackup is told about a plain write: this mode does not read the board first, so by
  // default it has nothing to keep.
  write->add_flag("--plain", o.plain,
                  "Erase the whole range and program every byte, as the desktop program does,\n"
                  "instead of reading first and skipping what is already right; every cycle in\n"
                  "the described framing, whatever --framing says");
  AddReadProofOptions(*write, o);
  // The pointer is kept so that --backup below can name this option as the one it excludes.
  auto* noBackup =
      write->add_flag("--no-backup", o.noBackup, "Keep no backup of what the write replaces (not with --backup)");
  // The exclusion works in both directions in CLI11, whichever flag comes first. A write that gets
  // past the parser thus has at most one of the two set, and the order in which CliKeepsBackup
  // tests them does not matter for it.
  write->add_flag("--backup", o.backup, "With --plain: read the range first and keep a backup of it (not with\n"
                  "--no-backup)")
      ->excludes(noBackup);
  AddReportJson(*write, o);
  // The sum has to start with a std::string, because two plain character pointers cannot be added.
  // The same holds for the other joined footers.
  write->footer(std::string(kBankPlacement) + "\n" + kImageFormats + kReadProof + kRescue +
                "\nThe range is read first, once, and the 64 KB sectors the write changes a second time\n"
                "before they change: only sectors (the whole chip on the Aldra Lite) that hold a bit that\n"
                "must go from 0 back to 1 are erased, and only bytes that differ are programmed; an image\n"
                "the board already holds is only read. Every programmed byte is confirmed by the chip and\n"
                "read back once, every byte an erase leaves at 0xFF is read: no final pass follows (with\n"
                "--plain a final pass compares the whole range, unless --no-verify). --single-read\n"
                "matters to a write only with --plain --backup.\n"
                "A board that erases only the whole chip (Aldra Lite) is read whole, FILE is spliced in,\n"
                "and the chip is erased and programmed whole when it must be, so no other bank is lost.\n" +
                kBackupText + kExitCodes);
  write->callback([&] { o.command = TCliCommand::Write; });

  auto* verify = app.add_subcommand("verify", "Compare the board's flash with FILE");
  verify->add_option("FILE", o.file,
                     "The image to compare with; without --bank as large as the flash; - is\n"
                     "standard input")
      ->required()
      ->check(ExistingFileQuiet())
      ->type_name("FILE");
  verify->add_option("--bank", o.banks, "Compare FILE with the flash from bank N on")
      ->type_name("N")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->check(CLI::Range(1, 16));
  AddFormatOption(*verify, o,
                  "Read FILE as bin, ihex (Intel HEX) or srec (Motorola S-record) instead of by\n"
                  "its content");
  AddFillOption(*verify, o);
  // Sets a field of its own and leaves the command as Verify; it is not a shortcut to the diff
  // command, which has its own entry in RunCommand.
  verify->add_flag("--diff", o.diff, "When the board differs, show every range where it does (as 'diff' does)");
  AddReportJson(*verify, o);
  verify->footer(std::string(kBankPlacement) + "\n" + kImageFormats +
                 "\nThe first differing byte is named with its flash address and both bytes, then how many\n"
                 "bytes differ in all; exit code 3.\n" +
                 kExitCodes);
  verify->callback([&] { o.command = TCliCommand::Verify; });

  auto* erase = app.add_subcommand("erase", "Erase the whole chip, or chosen 256 KB banks");
  // TakeAll collects each use of the option, while expected(1) lets one use take a single number:
  // "--bank 1 --bank 3" gives the list 1, 3. Bank 3 starts at 2 * 0x40000 = 0x80000. An empty list
  // means the whole chip, so leaving the option out asks for the most, not the least. A number
  // given twice is in the list twice.
  erase->add_option("--bank", o.banks,
                    "Erase bank N (256 KB); repeat for more banks. Refused on a board that\n"
                    "erases only the whole chip (Aldra Lite)")
      ->type_name("N")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::Range(1, 16));
  // There is no --backup to match it here: keeping one is the default unless the setting in
  // aldrabm.ini turns it off.
  erase->add_flag("--no-backup", o.noBackup, "Keep no backup of what the erase clears");
  AddReportJson(*erase, o);
  erase->footer(std::string("Without --bank the whole chip is erased. Bank N is the 256 KB at flash address\n"
                            "(N - 1) * 0x40000. What is erased is read first and kept as a backup, as a write\n"
                            "keeps one (unless --no-backup).\n") +
                kExitCodes);
  erase->callback([&] { o.command = TCliCommand::Erase; });

  auto* blank = app.add_subcommand("blank", "Check that the flash, or a 256 KB bank, is blank (every byte 0xFF)");
  blank->add_option("--bank", o.banks, "Check bank N (256 KB) only")
      ->type_name("N")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->check(CLI::Range(1, 16));
  // The answer rests on the bytes read just as a kept image does, so blank takes the same two
  // flags as read.
  AddReadProofOptions(*blank, o);
  AddReportJson(*blank, o);
  blank->footer(std::string("The range is read as every read whose result counts (below). Exit code 0 when every\n"
                            "byte is 0xFF; 3 when not, naming how many bytes differ from 0xFF and the first of\n"
                            "them. Bank N is the 256 KB at flash address (N - 1) * 0x40000.\n") +
                kReadProof + kExitCodes);
  blank->callback([&] { o.command = TCliCommand::Blank; });

  auto* info = app.add_subcommand("info", "Show the banks of an image file, as the desktop program's Open splits it");
  // This command works on a file alone. The global --board still matters, as it gives the flash
  // size the banks are filled up to.
  info->add_option("FILE", o.file, "The image file; - is standard input")->required()->check(ExistingFileQuiet())->type_name("FILE");
  // Declared here and not through AddReportJson, because the output is an array of banks and not
  // the report of a run.
  info->add_flag("--json", o.json,
                 "Print an array of objects with the keys bank, slots, class, size, md5,\n"
                 "description, file");
  info->add_option("--dict", o.dict, "The dictionary to describe the banks with (default: bios.ini)")
      ->type_name("FILE");
  AddFormatOption(*info, o,
                  "Read FILE as bin, ihex (Intel HEX) or srec (Motorola S-record) instead of by\n"
                  "its content");
  AddFillOption(*info, o);
  info->footer(
      "The file is split at its BIOS image signatures and filled with empty banks up to the\n"
      "flash size of --board (2 MB for auto). Columns: bank numbers, size class, byte size,\n"
      "MD5 digest, description from the dictionary, source file.\n"
      "JSON: bank is the first bank number, slots the number of 256 KB banks it covers, class one\n"
      "of empty, 256K, 512K, 1M, 2M, 4M, size the byte size (0 for an empty bank), md5 empty for an\n"
      "empty bank.\n"
      "A 32, 64 or 128 KB image fills a 256 KB bank (--fill); the MD5 digests of the file and of\n"
      "the filled bank are shown above the table (JSON: file_md5, filled_md5 and fill on the\n"
      "first bank), and the dictionary names the bank by either.\n" + std::string(kImageFormats) + kExitCodes);
  info->callback([&] { o.command = TCliCommand::Info; });

  auto* identify = app.add_subcommand("identify", "Show what each bank of FILE, or of the board's flash, holds");
  // Not required, unlike FILE in the other commands that take one, because the board's own flash
  // can stand in for it through --board.
  identify->add_option("FILE", o.file, "The image file (not with --board); - is standard input")->check(ExistingFileQuiet())->type_name("FILE");
  std::string identifyModel;  // read by the callback, which runs inside app.parse below
  // With expected(0, 1) the option may stand without a value, and then identifyModel stays empty.
  // It is bound to a local and not to o.board, so that a bare --board does not overwrite the model
  // given by the global option.
  auto* identifyBoard =
      identify->add_option("--board", identifyModel,
                           "Read the board's whole flash instead of a FILE, as read does. BOARD may be\n"
                           "left out: then the global --board's model, else auto")
          ->expected(0, 1)
          ->type_name("BOARD")
          ->check(CLI::IsMember(BoardChoices()));
  // These matter only when the bytes come from a board; with a FILE there is no read to prove.
  AddReadProofOptions(*identify, o);
  identify->add_flag("--json", o.json,
                     "Print info's array of bank objects, each with a contents object (null\n"
                     "where there are no bytes) with the keys source, size, md5, description,\n"
                     "crc32, checksum, sum8_zero, erased, vendor, version, date, option_roms\n"
                     "(offset, size, checksum_valid, vendor_id, device_id) and modules (offset,\n"
                     "method, name, compressed_size, original_size)");
  identify->add_option("--dict", o.dict, "The dictionary to name the digests with (default: bios.ini)")
      ->type_name("FILE");
  AddFormatOption(*identify, o,
                  "Read FILE as bin, ihex (Intel HEX) or srec (Motorola S-record) instead of by\n"
                  "its content");
  AddFillOption(*identify, o);
  identify->footer(
      "Banks are split as info splits them. A bank that split leaves empty (bytes without the\n"
      "boards' image signatures, an erased flash) is looked at through the bytes of its 256 KB\n"
      "slot (source slot; source bank otherwise). For each: the MD5 digest with its dictionary\n"
      "name, the CRC-32, the 16-bit sum of all bytes (the checksum vendors print) and whether\n"
      "their 8-bit sum is zero; the firmware family from its marker strings or structures\n"
      "(Award, AMI, Phoenix, SeaBIOS, coreboot, UEFI, else unknown); the BIOS ID or version\n"
      "string; the date MM/DD/YY at 0xFFF5 of the last 64 KB, shown MM/DD/YYYY (80-99 are the\n"
      "1900s); the option ROMs (0x55 0xAA on a 2 KB boundary) with their size, whether their\n"
      "bytes sum to 0 and the PCI vendor and device ids of their PCIR structure; the modules of\n"
      "an Award image from their LZH headers (method, name, packed and unpacked sizes).\n"
      "Nothing is decompressed; nothing is written to the board.\n" + std::string(kImageFormats) +
      "A 32, 64 or 128 KB image fills a 256 KB bank (--fill), as info fills it.\n" + kReadProof + kExitCodes);
  // The option's pointer is captured by value and the rest by reference, all of it still alive
  // because app.parse runs further down in this function.
  identify->callback([&, identifyBoard] {
    o.command = TCliCommand::Identify;
    // Presence is taken from the count, since an empty model cannot tell a bare --board from none.
    // A global --board in front of the command does not count here: it leaves this false, and FILE
    // is used.
    o.identifyBoard = identifyBoard->count() > 0;
    // The command's own model wins over the global one. With "--board auto identify --board",
    // nothing is copied and the global value stands.
    if (!identifyModel.empty()) o.board = identifyModel;
  });

  auto* dict = app.add_subcommand("dict", "List or edit the BIOS dictionary (MD5 digest -> description)");
  // "dict" alone is an error, which is why it has a footer but no callback: one of its own
  // subcommands always sets the command.
  dict->require_subcommand(1);
  dict->footer(std::string("The dictionary is bios.ini in the program's folder ($ALDRABM_HOME when set) unless\n"
                           "--dict names another file.\n") +
               kExitCodes);
  auto* dictList = dict->add_subcommand("list", "List the entries in file order");
  dictList->add_flag("--json", o.json, "Print [{\"md5\": ..., \"description\": ...}, ...]");
  dictList->add_option("--dict", o.dict, "The dictionary file (default: bios.ini)")->type_name("FILE");
  dictList->footer(std::string("One line per entry: the digest, two blanks, the description.\n") + kExitCodes);
  dictList->callback([&] { o.command = TCliCommand::DictList; });
  auto* dictSet = dict->add_subcommand("set", "Set the description of a digest; an empty TEXT removes the entry");
  // No check is attached, so the form of the digest is not judged while parsing.
  dictSet->add_option("DIGEST", o.digest, "32 hexadecimal digits (an MD5 digest), 0x prefix allowed")
      ->required()
      ->type_name("DIGEST");
  // Required although it may be empty: an entry is removed only by an explicit "", and a forgotten
  // TEXT is a usage error and not a removal.
  dictSet->add_option("TEXT", o.text, "The description; \"\" removes the entry")->required()->type_name("TEXT");
  dictSet->add_option("--dict", o.dict, "The dictionary file (default: bios.ini)")->type_name("FILE");
  // Fills the field that the read-proof --force fills elsewhere; here it accepts the loss of lines
  // that are no entries.
  dictSet->add_flag("--force", o.force, "Edit a dictionary with lines that are no entries; they are lost on saving");
  dictSet->footer(std::string("The dictionary file is saved at once (replaced as a whole, never half-written).\n") +
                  kDictionaryCheck +
                  kExitCodes);
  dictSet->callback([&] { o.command = TCliCommand::DictSet; });
  auto* dictUpdate = dict->add_subcommand("update", "Download a dictionary and add the digests not yet listed");
  // The default named in the help is not filled in here, nor is the scheme of the address checked;
  // the field simply keeps its initial value when the option is left out.
  dictUpdate->add_option("--url", o.url,
                         "Address to download from, http:// or https:// (default: the UpdateURL\n"
                         "setting)")
      ->type_name("URL");
  dictUpdate->add_option("--dict", o.dict, "The dictionary file (default: bios.ini)")->type_name("FILE");
  dictUpdate->add_flag("--force", o.force, "Edit a dictionary with lines that are no entries; they are lost on saving");
  dictUpdate->footer(std::string("http:// and https:// addresses; an https server's certificate must be trusted by\n"
                                 "the system and name the host. No redirect is followed; the answer must carry a\n"
                                 "Content-Length and all of its bytes. Descriptions already in the dictionary are\n"
                                 "kept. The file is saved at once (replaced as a whole) when anything was added.\n") +
                     kDictionaryCheck +
                     kExitCodes);
  dictUpdate->callback([&] { o.command = TCliCommand::DictUpdate; });

  auto* doctor = app.add_subcommand("doctor", "Explain why a board on a real port is or is not found");
  // doctor prints the same kind of report as the commands that work on the flash, so it shares
  // their --json.
  AddReportJson(*doctor, o);
  doctor->footer(std::string("Tells whether direct port I/O is possible, which /dev/parport* devices exist with their\n"
                             "base addresses and whether you may open them, the port address in use and the back end\n"
                             "auto would pick. Where the back end in use reaches a port, it runs a detection at 0x378,\n"
                             "0x278, 0x3BC and every address the kernel lists, and reads the device code of a board\n"
                             "that answered three times more: reads that disagree mean a flaky cable.\n"
                             "Exits with 0 when a board answered, 2 otherwise.\n") +
                 kExitCodes);
  doctor->callback([&] { o.command = TCliCommand::Doctor; });

  auto* history = app.add_subcommand("history", "List the backups of what writes replaced, newest first");
  history->add_flag("--json", o.json,
                    "Print the backups as an array of objects with the keys id, file, time, board,\n"
                    "device_code, flash_size, first, last, command, source, md5, banks (bank, slots,\n"
                    "md5, name), indexed (false for a file no index line names) and, with --check,\n"
                    "damaged (null, or what is wrong); an unfinished write to the board in use is\n"
                    "said on stderr, as a Warning: line");
  // The Throw policy allows one bank per run, as the list then shows the course of that bank
  // alone.
  history->add_option("--bank", o.banks, "Show what bank N held over time")
      ->type_name("N")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->check(CLI::Range(1, 16));
  // Kept in a variable so that --ids can exclude it.
  auto* check = history->add_flag("--check", o.check,
                                  "Read every backup listed and compare it with its MD5 digest and size; a damaged\n"
                                  "one is marked, and the exit code is 1");
  // The output is meant to be fed to restore line by line, so options that would add anything else
  // to it are shut out. Both have to be added before this one: get_option throws when it does not
  // find the name.
  history->add_flag("--ids", o.ids,
                    "Print only the file names of the backups listed, newest first, one a line, which\n"
                    "'restore' takes as its ID; nothing for none (not with --json or --check)")
      ->excludes(history->get_option("--json"))
      ->excludes(check);
  history->footer(std::string("Numbers count from 1, the newest backup; 'restore N' writes one back. Banks show their\n"
                              "dictionary name, or their MD5 digest where the dictionary does not know it.\n"
                              "--board NAME lists only the backups of that board model (with --bank: what bank N\n"
                              "of that model held). A backup file that no index line names is listed from its\n"
                              "name and contents, marked '(no index line)'; lines of index.txt that cannot be\n"
                              "read are counted on stderr and left as they are.\n"
                              "Above the list stand the writes to the board that --port-backend and --port name\n"
                              "that began and never ended (the board may be partly written), with the backup\n"
                              "holding what their range held before; the port is not opened.\n") +
                  kExitCodes);
  history->callback([&] { o.command = TCliCommand::History; });

  auto* restore = app.add_subcommand("restore", "Write a backup back to the range it came from");
  // Kept as text, because it may be a number or a file name. The hints TCliJobHost prints use the
  // file name, as a number stands for another backup once a newer one is added.
  restore->add_option("ID", o.id, "A number from 'history' (1 is the newest) or a backup's file name")
      ->required()
      ->type_name("ID");
  // The same field as the other --force flags, with a third meaning: here it lets a backup go onto
  // a board it was not made on.
  restore->add_flag("--force", o.force, "Write a backup made on another board model or flash size");
  // Read by CliKeepsBackup as it is for a write or an erase. Without the backup a restore cannot
  // be undone in turn.
  restore->add_flag("--no-backup", o.noBackup, "Keep no backup of what the restore replaces");
  restore->add_flag("--no-verify", o.noVerify, "Do not read the written bytes back to compare them");
  AddReportJson(*restore, o);
  restore->footer(std::string("The backup is checked against its MD5 digest in the index, then written as 'write' writes\n"
                              "(read first, only what differs) after the usual board checks. A restore keeps a backup\n"
                              "of its own, so it can be undone the same way.\n") +
                  kExitCodes);
  restore->callback([&] { o.command = TCliCommand::Restore; });

  auto* diff = app.add_subcommand("diff", "Show where the board's flash differs from FILE");
  diff->add_option("FILE", o.file,
                   "The image to compare with; without --bank as large as the flash; - is\n"
                   "standard input")
      ->required()
      ->check(ExistingFileQuiet())
      ->type_name("FILE");
  diff->add_option("--bank", o.banks, "Compare FILE with the flash from bank N on")
      ->type_name("N")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
      ->check(CLI::Range(1, 16));
  AddFormatOption(*diff, o,
                  "Read FILE as bin, ihex (Intel HEX) or srec (Motorola S-record) instead of by\n"
                  "its content");
  AddFillOption(*diff, o);
  // The object describes the differing ranges, so the flag is declared here and not through
  // AddReportJson.
  diff->add_flag("--json", o.json,
                 "Print {\"file\", \"address\", \"size\", \"differing\", \"ranges\": [{\"first\", \"last\",\n"
                 "\"differing\", \"sectors\", \"banks\", \"expected\", \"actual\"}]}");
  diff->footer(std::string(kBankPlacement) + "\n" + kImageFormats +
               "\nDiffering addresses closer than 16 bytes form one range. Each range shows its addresses,\n"
               "how many bytes in it differ, its 64 KB sectors (from 0) and banks (from 1), and the\n"
               "expected and actual bytes of its first 16 addresses. Exit code 0 when the board holds\n"
               "FILE, 3 when it differs.\n" +
               kExitCodes);
  diff->callback([&] { o.command = TCliCommand::Diff; });

  // The early returns below set just the exit code, so run has to start out false: main takes it
  // as the sign that there is a command to run.
  TParseResult result;
  try {
    // Fills the fields of o, runs the checks and then the callbacks. Whatever ends the parse
    // early, a request for help included, arrives as an exception.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // exit() prints the help and returns 0. This handler has to stand before the one for
    // ParseError, which is a base of this exception and would catch it first.
    result.exitCode = app.exit(e);
    return result;
  } catch (const CLI::CallForAllHelp& e) {
    result.exitCode = app.exit(e);
    return result;
  } catch (const CLI::ParseError& e) {
    // Prints the message, but its return value is dropped: CLI11 has its own codes for each kind
    // of error, while this program promises 1 for a usage error. --version arrives here as well,
    // and ExitCodeOf keeps its 0.
    app.exit(e);
    result.exitCode = ExitCodeOf(e);
    return result;
  }
  // Depends on the value of FILE and not just on which options are present, so excludes() cannot
  // express it and it is tested after the parse. Only the exact name "-" is caught; a path such as
  // /dev/stdout passes, and TImageOutput recognises it once it is open.
  if (o.command == TCliCommand::Read && o.file == "-" && o.json) {
    std::fprintf(stderr, "read - --json: the image and the JSON object would both go to standard output; "
                         "give a FILE or leave out --json\n");
    result.exitCode = 1;
    return result;
  }
  // Reached only when the parse and the test above both passed, so a true run also means that o is
  // complete and names a command.
  result.run = true;
  return result;
}

}  // namespace aldrabm
