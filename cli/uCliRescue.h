// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line's side of a bank write's rescue file (jobs/uRescueFile.h):
// the command it gives for writing the file back, and the refusal of a bank
// write while a rescue stands.
#include <string>

#include "chip/uFlasher.h"
#include "cli/uCliOptions.h"
#include "jobs/uRescueFile.h"

namespace aldrabm {

// The rescue file of a bank write of `file`: FILE.whole-flash.bin, and for
// standard input stdin.whole-flash.bin in the current folder, a name that
// neither starts with '-' (read as an option in the command that writes it
// back) nor is lost with the stream.
std::string CliRescueFileOf(const std::string& file);

// The command line that writes the rescue file back whole: the back end,
// port and board of this run, shell-quoted where needed.
std::string RescueCommand(const TCliOptions& options, TAldraFlasher* board, const std::string& rescue);

// The board this run's options name, among the rescue records
// (chip/uRescueRecord.h); "" for a board that keeps nothing, or for a back end
// that does not parse (the session reports that).
std::string RescueBoardKeyOf(const TCliOptions& options, int portAddress);

// ECliExit(fkUsage) for a bank write while the board at `portAddress` has an
// unfinished rescue, whatever FILE is, or when a rescue file from a stopped
// write is there beside FILE; the message tells what it holds and how to
// write it back. A rescue file of another user is named with its owner and
// never suggested for writing.
void RefuseOverRescueFile(const TCliOptions& options, int portAddress);

}  // namespace aldrabm
