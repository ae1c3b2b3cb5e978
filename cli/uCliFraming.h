// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which framing a command-line run reads (and, on the Aldra Lite, writes) the
// board with: --framing, else the Framing setting of aldrabm.ini, else auto,
// which proves the fast framing on the command's own range first
// (DecideFraming) and says once when it keeps the described one (a status
// text: not with --quiet).
#include <cstdint>
#include <string>

#include "chip/uFramingProof.h"

namespace aldrabm {

class TCliSession;

// Sets the board's framing for a command that reads or writes [address,
// address + count).
TFraming ChooseFraming(TCliSession& session, TAldraFlasher& board, uint32_t address, uint32_t count);

}  // namespace aldrabm
