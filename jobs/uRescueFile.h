// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The rescue file of a bank write on a board that erases only the whole chip:
// from the chip erase on, the other banks exist only in the program's memory,
// so the whole flash as it is meant to be is saved beside the bank's file
// before the erase. It outlives a kill or a power cut, and it is never
// replaced: while it exists, a bank write for that file is refused, because a
// second attempt would read the half-written board as "the other banks". The
// board keeps a record of it in the data folder too, so that a bank write of
// any other file to that board is refused as well.
#include <cstdint>
#include <string>
#include <vector>

namespace aldrabm {

// `file` as an absolute name (without resolving links), as the rescue
// record keeps it: the next command may run from another folder.
std::string AbsoluteName(const std::string& file);

// FILE.whole-flash.bin for the bank file FILE.
std::string RescueFileOf(const std::string& file);

// Saves the whole flash (atomically, flushed to disk) before the chip erase,
// then the board's rescue record; a failure propagates, so nothing is erased
// without both. `command` is what the record gives for writing it back.
void SaveRescueFile(const std::string& boardKey, const std::string& rescue, const std::vector<uint8_t>& image,
                    const std::string& command);

// After a successful write of the whole flash: a rescue that stood for the
// board is done when what the board now holds is what the rescue file held.
void ClearRescueWrittenBack(const std::string& boardKey, const std::vector<uint8_t>& flash);

// After a verified success: the file this run wrote goes again, and the
// board's record with it.
void RemoveRescueFile(const std::string& boardKey, const std::string& rescue);

}  // namespace aldrabm
