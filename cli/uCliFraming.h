#pragma once
// Which framing a command-line session reads (and, on the Aldra Lite,
// writes) the board with. The fast framings save port accesses in ways a board
// may not follow; a session that would use one first reads the device code
// and a sample of the range both ways, and keeps the described framing when
// any byte differs.
#include <cstdint>
#include <string>

#include "chip/uFramingProof.h"

namespace aldrabm {

class TCliSession;

enum class TFramingChoice { Auto, Described, Fast };

// "auto", "described", "fast" (any letter case); false for anything else.
bool ParseFramingChoice(const std::string& text, TFramingChoice& choice);

// Sets the board's framing for a command that reads or writes [address,
// address + count): described or fast as chosen (--framing, else the
// Framing setting of aldrabm.ini, else auto); auto proves the fast framing
// first and says once when it keeps the described one.
TFraming ChooseFraming(TCliSession& session, TAldraFlasher& board, uint32_t address, uint32_t count);

}  // namespace aldrabm
