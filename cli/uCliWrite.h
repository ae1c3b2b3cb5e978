// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The write of a placed image, shared by write and restore.
#include <string>

#include "chip/uFlasher.h"
#include "jobs/uPlacement.h"

namespace aldrabm {

class TCliSession;

// Writes placement to board as 'write' does (read first, only what differs,
// unless --plain), keeping a backup of what it replaces unless --no-backup;
// the backup names `command` and `source`, the file written. Returns the
// exit code.
int WritePlacement(TCliSession& session, TAldraFlasher& board, TPlacement& placement, const char* command,
                   const std::string& source);

}  // namespace aldrabm
