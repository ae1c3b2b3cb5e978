// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads whose bytes are kept or written back are proven before anything
// relies on them: a flaky cable flips a bit now and then, and a data line
// stuck at one level reads as a plausible image. A wrong byte taken as read
// would be saved as a backup, or programmed into another bank.
//
// The rule: the range is read twice and compared; each byte whose two reads
// differ is read again until three of its reads agree. A byte that never
// settles fails the read at its address. Then the line check: over a range
// of 64 KB or more every data bit must be seen at both levels. A range that
// reads 0xFF throughout is an erased flash and passes, and so does one erased
// but for fewer than 64 bytes (too few to show a line stuck at 1); any other
// single value throughout fails unless the caller accepts it; a bit seen at
// one level only while others change means a stuck line and always fails.
//
// Failures are shown as the drivers show theirs (error box, then the silent
// abort), with texts that name a bad cable.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "chip/uFlasher.h"

namespace aldrabm {

struct TReadProof {
  bool singlePass = false;    // one pass only, no comparison (the line check still runs)
  bool acceptUniform = false; // a range of one value other than 0xFF is taken as it reads
  std::string status;          // of the first pass; empty: "Reading NKB at ADDRESS..."
};

// The smallest range the line check looks at: below it a real image may well
// leave a bit at one level.
constexpr uint32_t kLineCheckMinimum = 0x10000;

// Opens the board and reads count bytes from address into out, proven as
// above, inside one operation of the board's driver. Returns the number of
// bytes that had to be read again. Confirms that the board still answers.
uint32_t ProvenRead(TAldraFlasher& board, uint32_t address, uint32_t count, std::vector<uint8_t>& out,
                    const TReadProof& proof);

// A byte whose reads disagreed (seen, in the order read): read again with
// whole read cycles until the last three reads agree, and that value
// returned. Fails, naming the address, when no three in a row agree within a
// dozen reads.
uint8_t SettleByte(TAldraFlasher& board, uint32_t address, std::initializer_list<uint8_t> seen);

// The line check alone over bytes read from address; nothing for a range
// below kLineCheckMinimum.
void CheckDataLines(const uint8_t* bytes, uint32_t address, uint32_t count, bool acceptUniform);

// A comparison's rule: each of count bytes read from address that differs
// from what was expected is read again (SettleByte) until three reads agree,
// and read takes the settled value. A byte whose reads never agree fails as
// SettleByte fails. Returns the number of bytes read again; aborts checks
// go by every 256 of them.
uint32_t SettleDifferences(TAldraFlasher& board, uint8_t* read, const uint8_t* expected, uint32_t address,
                           uint32_t count);

// The lines a board may have stuck although it answered with its device
// code (manufacturer in bits 15-8): a line stuck at 0 where both code bytes
// have the bit at 0, at 1 where both have it at 1. Any other stuck line
// would have spoiled the code.
struct TPossibleStuck {
  uint8_t atZero = 0xFF, atOne = 0xFF;
};
TPossibleStuck PossibleStuckLines(int32_t deviceCode);

// After a comparison found bytes that differ (settled): whether the reads
// show a stuck data line instead of a real difference. Over a range of
// kLineCheckMinimum or more, a bit that reads at one level in every byte
// while the expected bytes have it at the other level in some, and that the
// device code leaves possible, is a stuck line and fails as CheckDataLines
// fails; so does a range that reads one value other than 0xFF throughout
// against expected bytes that vary, unless the caller accepts a uniform
// range. Against one expected value (a blank check) a range of one value is
// a stuck line only where every other bit reads as that value has it. A
// range that reads erased (as CheckDataLines takes it) is a blank flash, a
// real difference; so is anything else. Returns when the difference is real.
void CheckLinesAgainst(const uint8_t* read, const uint8_t* expected, uint32_t address, uint32_t count,
                       const TPossibleStuck& possible, bool acceptUniform = false);

// A byte that settled on `read` where `expected` was asked (a read-back),
// and count bytes read around it from address: when a bit in which the two
// differ reads as in `read` in every byte around (kLineCheckMinimum or more)
// and the device code leaves that line possible, its line is stuck and it
// fails as CheckDataLines fails. Bytes around that read erased say nothing
// (a cell that did not take leaves them so too), nor do bytes of one value
// with a bit at 0 that no stuck line explains (a sector that kept its
// contents). Returns when the byte is a real difference.
void CheckLinesAround(const uint8_t* bytes, uint32_t address, uint32_t count, uint8_t read, uint8_t expected,
                      const TPossibleStuck& possible);

}  // namespace aldrabm
