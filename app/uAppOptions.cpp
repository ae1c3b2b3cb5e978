// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/uAppOptions.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/uProgramDir.h"
#include "base/uVersion.h"
#include "sim/uSimHelp.h"

namespace aldrabm {

namespace {

const char kHelp[] =
    "Usage: aldrabm [OPTIONS]\n"
    "\n"
    "Orvik BIOS Manager: prepares and programs the BIOS flash of an Orvik Pro, Aldra Pro or\n"
    "Aldra Lite board on the parallel (LPT) port. It edits a BIOS image split into banks,\n"
    "identifies each bank by its MD5 digest in the dictionary bios.ini, detects the board\n"
    "and reads, erases, flashes and verifies it. The command-line front end is aldrabm-cli;\n"
    "'aldrabm-cli doctor' explains why a board on a real port is not found.\n"
    "\n"
    "Options:\n"
    "  --port-backend SPEC  How the parallel port is reached: auto, direct, ppdev or\n"
    "                       sim:BOARD[:FILE] (default: $ALDRABM_PORT, else auto)\n"
    "  --demo               Run on a virtual Aldra Pro board whose flash is kept in\n"
    "                       board-aldra-pro.bin in the folder of the settings (below), as\n"
    "                       the desktop entry's \"Try on a virtual board\" does; not\n"
    "                       together with --port-backend\n"
    "  --trace FILE         Record every port access of the run in FILE (gzip-compressed\n"
    "                       when its name ends in .gz)\n"
    "  -debug               Write the detection log debug_log.txt when the program ends\n"
    "                       (also /debug, any letter case)\n"
    "  -h, --help           Print this help and exit\n"
    "  --version            Print the version and exit\n"
    "\n"
    "The toolkit's own options (-platform NAME, -style NAME, ...) are accepted too.\n"
    "\n"
    "Port back ends:\n"
    "  auto                 direct port access if permitted, else ppdev, else none (default);\n"
    "                       with none the program says \"Port driver not available.\" and ends\n"
    "  direct               ioperm + inb/outb (x86 Linux, needs root or CAP_SYS_RAWIO)\n"
    "  ppdev                /dev/parportN whose base address matches the port box (group lp)\n"
    "%SIM%"
    "\n"
    "Files:\n"
    "  aldrabm.ini          the settings: port, board model, dictionary update address\n"
    "  bios.ini             the BIOS dictionary: MD5 digests and their descriptions\n"
    "  debug_log.txt        the detection log, written at the end when started with -debug\n"
    "They live in $ALDRABM_HOME when that is set; else an installed program keeps them in\n"
    "$XDG_CONFIG_HOME/aldrabm (~/.config/aldrabm), and a program run from its build tree\n"
    "beside itself.\n";

// Every option that takes the next argument as its value.
bool TakesValue(const char* arg) { return std::strcmp(arg, "--port-backend") == 0 || std::strcmp(arg, "--trace") == 0; }

}  // namespace

bool AnswerInformationOptions(int argc, const char* const* argv, int& exitCode) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!arg) continue;
    if (TakesValue(arg)) {
      ++i;  // its value, whatever it reads
      continue;
    }
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      std::string help = kHelp;
      help.replace(help.find("%SIM%"), 5, SimBackendHelp());
      std::fputs(help.c_str(), stdout);
    } else if (std::strcmp(arg, "--version") == 0) {
      std::printf("aldrabm %s\n", ALDRABM_VERSION);
    } else {
      continue;
    }
    std::fflush(stdout);
    exitCode = 0;
    return true;
  }
  return false;
}

bool DemoRequested(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!arg) continue;
    if (TakesValue(arg))
      ++i;
    else if (std::strcmp(arg, "--demo") == 0)
      return true;
  }
  return false;
}

std::string DemoPortSpec() { return "sim:aldra-pro:" + ProgramDir() + "board-aldra-pro.bin"; }

}  // namespace aldrabm
