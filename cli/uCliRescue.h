#pragma once
// The rescue file of a bank write on a board that erases only the whole chip:
// from the chip erase on, the other banks exist only in the program's memory,
// so the whole flash as it is meant to be is saved beside the bank's file
// before the erase. It outlives a kill or a power cut, and it is never
// replaced: while it exists, a bank write for that file is refused, because a
// second attempt would read the half-written board as "the other banks".
#include <cstdint>
#include <string>
#include <vector>

#include "chip/uFlasher.h"
#include "cli/uCliOptions.h"

namespace aldrabm {

// FILE.whole-flash.bin for the bank file FILE.
std::string RescueFileOf(const std::string& file);

// The command line that writes the rescue file back whole: the back end,
// port and board of this run, shell-quoted where needed.
std::string RescueCommand(const TCliOptions& options, TAldraFlasher* board, const std::string& rescue);

// ECliExit(fkUsage) when a rescue file from a stopped write is there; the
// message tells what it holds and how to write it back.
void RefuseOverRescueFile(const TCliOptions& options);

// Saves the whole flash (atomically, flushed to disk) before the chip erase;
// a failure propagates, so nothing is erased without it.
void SaveRescueFile(const std::string& rescue, const std::vector<uint8_t>& image);

// After a verified success: the file this run wrote goes again.
void RemoveRescueFile(const std::string& rescue);

}  // namespace aldrabm
