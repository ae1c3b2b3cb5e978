// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The work on a board that both programs do the same way: keeping what a
// write or an erase replaces, the write of a placed image (read first, only
// what differs, or the described sequence), the erase of banks or the chip,
// the read a comparison rests on, and the record of every write that began
// and ended. The front ends choose the files and the options and tell the
// user; what is done to the board, and in which order, is decided here.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chip/uFlasher.h"
#include "chip/uProvenRead.h"
#include "chip/uSmartWrite.h"
#include "jobs/uBackupStore.h"
#include "jobs/uJobHost.h"
#include "jobs/uPlacement.h"

namespace aldrabm {

class TBiosDictionary;

// What a smart write did, for its result line: "3 of 16 sectors erased,
// 1,024 bytes programmed, 1,047,552 bytes already right".
std::string SmartWriteSummary(TAldraFlasher& board, const TSmartWriteCounts& counts);

// [Backup] Enabled= of aldrabm.ini: backups are kept unless it is 0 (the
// default is 1). Any other value counts as missing.
bool BackupsEnabled();

// A range of flash addresses: where it starts, how many bytes.
using TFlashRange = std::pair<uint32_t, uint32_t>;

// The ranges of banks (numbers from 1), sorted, one range per run of
// adjacent banks; the whole flash when banks is empty.
std::vector<TFlashRange> RangesOfBanks(std::vector<int> banks, uint32_t flashSize);

// The backups one command keeps. Its backups count as written (pruning need
// spare them no more) only once MarkWritten says the command succeeded.
class TBackupKeeper {
 public:
  explicit TBackupKeeper(IJobHost& host);
  ~TBackupKeeper();
  TBackupKeeper(const TBackupKeeper&) = delete;
  TBackupKeeper& operator=(const TBackupKeeper&) = delete;

  // Stores before, the board's contents from flash address first on, proven
  // already, as a backup of `command` writing `source`. EAldraError of kind
  // fkFile saying why when it cannot be stored: the board must then not be
  // touched.
  const TBackupEntry& Keep(TAldraFlasher& board, const std::vector<uint8_t>& before, uint32_t first,
                           const std::string& command, const std::string& source);
  // Reads each range proven (its framing chosen by the host) and keeps it.
  void KeepRanges(TAldraFlasher& board, const std::vector<TFlashRange>& ranges, const std::string& command,
                  const std::string& source, const TReadProof& proof);
  // The command succeeded: each backup kept is marked written. A failure
  // to mark is only a warning.
  void MarkWritten();

  const std::vector<TBackupEntry>& Kept() const { return kept_; }
  const std::string& Dir() const { return dir_; }

 private:
  IJobHost& host_;
  std::string dir_;
  std::vector<TBackupEntry> kept_;
  // The dictionary the banks are named from, read once for all backups.
  std::unique_ptr<TBiosDictionary> dictionary_;
};

// The record of one write to the board in the index: begun before the board
// is first changed, ended when the write has succeeded. A record that cannot
// be stored stops the write when a backup is kept in the same folder, and
// is only a warning when none is.
class TWriteRecorder {
 public:
  explicit TWriteRecorder(IJobHost& host) : host_(host) {}
  void Begin(TAldraFlasher& board, uint32_t first, uint32_t count, const std::string& command,
             const std::string& source, const std::string& backup, bool required);
  void End();
  bool Begun() const { return begun_; }

 private:
  IJobHost& host_;
  TWriteRecord record_;
  bool begun_ = false;
};

// The records of a change of several ranges at once (an erase of banks, a
// Flash of runs of banks): one per range, each naming the backup the keeper
// kept of it, so a stopped change offers to restore each range from its own.
class TWriteRecords {
 public:
  explicit TWriteRecords(IJobHost& host) : host_(host) {}
  // ranges in the order the keeper kept them (when it kept any).
  void Begin(TAldraFlasher& board, const std::vector<TFlashRange>& ranges, const std::string& command,
             const std::string& source, const TBackupKeeper& keeper, bool required);
  void End();

 private:
  IJobHost& host_;
  std::vector<TWriteRecorder> records_;
};

// How a write runs.
struct TWriteSettings {
  bool plain = false;          // the described sequence: erase and program the whole range, no first read
  bool keepBackup = true;      // keep what the range held (a plain write then reads it first)
  bool singleRead = false;     // plain with a backup: one pass, then the range read again to prove it
                               // (a smart write always reads once and the changing sectors again)
  bool acceptUniform = false;  // a flash that reads one value throughout is taken as it is
  bool verifyAfter = true;     // plain: the caller verifies the whole range after the write (a smart
                               // write reads every byte after its last change itself)
  std::string rescueFile;      // for a bank of a board that erases only its whole chip: "" keeps none
};

// What a write did.
struct TWriteOutcome {
  std::vector<uint8_t> image;  // what the range holds now
  uint32_t address = 0;        // the range written: the whole flash when spliced
  bool changed = true;         // something was erased or programmed
  bool smart = false;
  TSmartWriteCounts counts;    // smart write only
  std::string rescue;          // the rescue file saved, "" for none
};

// Writes placement to board: the plan, the backup and the rescue file (before
// anything changes), the write record, then the smart write (every programmed
// byte read back) or the plain sequence. Returns what was done; the caller
// verifies, when it verifies, then calls FinishWrite.
TWriteOutcome WritePlaced(IJobHost& host, TAldraFlasher& board, TPlacement& placement,
                          const TWriteSettings& settings, TBackupKeeper& keeper, TWriteRecorder& recorder,
                          const std::string& command, const std::string& source);

// After a write succeeded (and was verified when asked): its rescue file goes,
// a rescue the whole flash now settles is cleared, the write's record ends,
// and its backups count as written.
void FinishWrite(IJobHost& host, TAldraFlasher& board, TWriteOutcome& outcome, TBackupKeeper& keeper,
                 TWriteRecorder& recorder);

// What the board holds at [address, address + count), read whole in the
// framing the host chooses, against expected: a byte that differs is read
// again until three reads agree before it counts, and bytes that still
// differ because a data line is stuck are a bad cable, not a difference
// (unless acceptUniform). With ownProgress the read sets its own status and
// maximum; else it only steps the observer's.
std::vector<uint8_t> ReadForCompare(IJobHost& host, TAldraFlasher& board, const uint8_t* expected, uint32_t address,
                                    uint32_t count, bool acceptUniform, bool ownProgress = true);

// The banks (numbers from 1) an erase may clear on board: EAldraError of kind
// fkUsage naming the banks it has, or saying that the board erases only its
// whole chip.
void CheckEraseBanks(TAldraFlasher& board, const std::vector<int>& banks);

// Erases banks (the whole chip when empty) of board, after keeping their
// contents unless keepBackup, then checks that they read blank; records the
// erase as a write. Progress: maximum the bytes erased. Returns what was
// erased, as "the whole chip" or "banks 2,3".
std::string EraseWithBackup(IJobHost& host, TAldraFlasher& board, const std::vector<int>& banks, bool keepBackup,
                            TBackupKeeper& keeper);

}  // namespace aldrabm
