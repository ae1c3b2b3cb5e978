// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the work on a board asks of the program that runs it. The command line
// and the desktop program run the same writes, erases, restores and compares
// (jobs/uBoardJobs.h); only how they tell the user, choose the framing and
// name the command that undoes a write differs, and that is this interface.
#include <cstdint>
#include <string>

#include "chip/uFlasher.h"

namespace aldrabm {

struct TBackupEntry;

class IJobHost {
 public:
  virtual ~IJobHost() = default;

  // A line the user should read while the work goes on (the command line: on
  // stderr unless --quiet; the desktop program: the status line).
  virtual void Note(const std::string& text) = 0;
  // Something went wrong that does not stop the work.
  virtual void Warn(const std::string& text) = 0;
  // The framing to read (and on the Aldra Lite write) [address, address +
  // count) with; sets it on the board.
  virtual TFraming ChooseFraming(TAldraFlasher& board, uint32_t address, uint32_t count) = 0;
  // The board's key among the rescue records and write records; "" for none.
  virtual std::string BoardKey() const = 0;

  // While set, a stop may leave the board partly erased or programmed.
  virtual void SetChangingBoard(bool) {}
  // What the user must be told after a stop from here on ("" for nothing).
  virtual void SetStopNote(const std::string&) {}

  // A backup was kept in dir; `command` is what it was kept for.
  virtual void BackupKept(const TBackupEntry& entry, const std::string& dir) = 0;
  // How to go on without a backup, after "No backup ... could be stored":
  // a sentence with its full stop, or "".
  virtual std::string WithoutBackupHint(const std::string& command) const = 0;
  // The command that writes the rescue file back whole.
  virtual std::string RescueCommand(TAldraFlasher& board, const std::string& rescue) const = 0;
};

}  // namespace aldrabm
