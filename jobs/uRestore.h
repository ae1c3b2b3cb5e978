// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a restore of a backup checks before it writes, shared by both
// programs: the backup must be what its index line (or, for a file alone,
// its name) says, made on this board model with this flash size, and start
// where a bank starts.
#include <cstdint>
#include <string>
#include <vector>

#include "jobs/uBackupStore.h"
#include "jobs/uPlacement.h"

namespace aldrabm {

// What --check and the History window find wrong with a backup's file: ""
// for a backup whose file is what its index line (or its name) says.
std::string BackupDamage(const std::string& dir, const TBackupEntry& entry);

// The bytes of the backup entry in dir, checked: EAldraError of kind fkFile
// when they are not what the entry says.
std::vector<uint8_t> ReadBackupForRestore(const std::string& dir, const TBackupEntry& entry);

// EAldraError of kind fkUsage when entry was made on another board model or
// flash size than board (unless force), naming both.
void CheckBackupFitsBoard(const TBackupEntry& entry, TAldraFlasher& board, bool force);

// Where the backup's bytes go on board: back to the addresses they were read
// from. EAldraError of kind fkFile for a backup that does not start at a
// bank or does not fit the board's flash.
void PlaceBackup(const TBackupEntry& entry, std::vector<uint8_t> bytes, TAldraFlasher& board, TPlacement& placement);

// "kept from the aldra-pro before 'write' wrote x.bin", as the restore says it.
std::string BackupOrigin(const TBackupEntry& entry);

}  // namespace aldrabm
