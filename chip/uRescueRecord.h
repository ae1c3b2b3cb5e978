// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The record that a board holds an unfinished rescue. A bank write on a board
// that erases only the whole chip saves the whole flash first (the rescue
// file); until that file is written back the other banks exist only there,
// and any bank write would read the half-written board as "the other banks",
// whatever file it writes. So the fact is kept in the data folder under the
// board, not beside a file: a real port by its address, a virtual board by
// the device and inode of its file (a hard link to it is the same board).
#include <cstdint>
#include <optional>
#include <string>

#include "chip/uPortBackends.h"

namespace aldrabm {

struct TRescueRecord {
  std::string file;     // the rescue file, an absolute name
  std::string md5;      // of what it held when saved
  std::string command;  // the command line that writes it back whole
};

// The board's name among the records; "" for a board that keeps nothing
// between runs (a virtual board without a file, or whose file is not there
// yet: its flash starts erased, so a stopped write loses nothing of it).
std::string RescueBoardKey(const TPortSpec& spec, uint16_t portAddress);
// The board the program's current port session drives; "" without one.
std::string CurrentRescueBoardKey(uint16_t portAddress);

// Where the record of `key` lives; nothing is made.
std::string RescueRecordPath(const std::string& key);

// The record that stands for the board, if any. EFileError when the data
// folder may not be trusted or the record cannot be read.
std::optional<TRescueRecord> ReadRescueRecord(const std::string& key);
// Kept through the atomic save, in a data folder that must be the user's.
// Nothing for an empty key.
void WriteRescueRecord(const std::string& key, const TRescueRecord& record);
// After the rescue was written back (or made needless): the record goes.
void ClearRescueRecord(const std::string& key);

// Why a bank write to the board is refused while `record` stands: names the
// rescue file and the command that writes it back, or, when the file is gone,
// changed since, or belongs to another user, says that instead of suggesting
// it. Names the record, whose removal gives the rescue up.
std::string RescueRecordRefusal(const std::string& key, const TRescueRecord& record);

}  // namespace aldrabm
