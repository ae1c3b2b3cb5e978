// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The proof that a board follows the fast framing, and the choice of the
// framing that every read whose bytes are kept or compared is made with.
//
// A fast read on a Pro board latches only the address bytes that changed
// since the last cycle: within a run of addresses the low byte alone, at a
// 256-byte boundary the low and the middle one, at a 64 KB boundary all
// three. A board that does not keep its latches as the fast read assumes
// reads another address in some of these patterns, and which patterns
// depends on the board. So the proof reads, in both framings, runs that
// straddle 256-byte and 64 KB boundaries and counts a pattern as proven
// only where the bytes that depend on it hold more than one value: a board
// that reads elsewhere then reads a different byte unless the image repeats
// itself there. Images hold long stretches of one value (0xFF, 0x00), so the
// proof looks further through the range for runs that vary, within a budget,
// before it gives up on a pattern.
#include <cstdint>
#include <string>
#include <vector>

#include "chip/uFlasher.h"
#include "chip/uSmartWrite.h"

namespace aldrabm {

// The two framings read side by side.
struct TFramingComparison {
  uint32_t compared = 0;       // bytes read both ways, the device code's two included
  bool same = true;            // every byte read alike
  bool varied = false;         // the sample held more than one byte value
  uint32_t firstDifference = 0;  // flash address of the first byte that differed
  uint8_t described = 0, fast = 0;  // that byte, read both ways
  bool idDiffers = false;      // the difference was in the device code
};

// The address bytes a fast read latches, by the bytes that differ from the
// address before it.
enum TLatchPattern : uint8_t {
  lpLow,     // the low byte alone: the next byte of a run
  lpMiddle,  // the low and the middle byte: a 256-byte boundary
  lpAll,     // all three: a 64 KB boundary
  lpCount,
};
// "the low address byte alone", "the low and the middle address byte",
// "all three address bytes".
const char* LatchPatternText(TLatchPattern pattern);
// The pattern of a fast read at address after one at previous; lpCount for
// any other set of bytes (a jump between the proof's runs).
TLatchPattern PatternOf(uint32_t previous, uint32_t address);

// What the proof found over a range.
struct TFramingProof {
  TFramingComparison comparison;
  bool needed[lpCount] = {};  // the patterns a fast read of the range uses
  uint32_t shown[lpCount] = {};  // reads of each pattern whose dependent bytes vary
  uint32_t runs = 0;          // runs of the sample
  std::vector<uint32_t> starts;  // where they start, in the order read
  // The first pattern the range needs that the sample could not show, or
  // lpCount when it showed every one.
  TLatchPattern Unshown() const;
  bool Proven() const { return comparison.same && comparison.varied && Unshown() == lpCount; }
};

// Reads of a pattern whose dependent bytes vary that make it proven.
constexpr uint32_t kShowingsNeeded = 2;
// The sample: at least this many runs of 256 bytes (4 KB), at most the
// second figure (16 KB) while a pattern is still unshown.
constexpr uint32_t kProofRunsAtLeast = 16;
constexpr uint32_t kProofRunsAtMost = 64;

// Proves the fast framing over [address, address + count): the device code
// and the sample read in the described framing, the sample grown where a
// pattern is unshown, then all of it read again in the fast framing in the
// same order. Leaves the board opened again in the framing it had; a
// misframed fast read's bad sync is neither shown nor aborted for.
TFramingProof ProveFastFraming(TAldraFlasher& board, uint32_t address, uint32_t count);

// The runs ProveFastFraming would read over [address, address + count) of a
// flash that holds bytes there (bytes[0] at address): a write that proves the
// framing as it goes programs these first.
std::vector<TFlashSpan> ProofSampleOf(const uint8_t* bytes, uint32_t address, uint32_t count);

// ProveFastFraming once more, within a write that has programmed the sample
// (ProofSampleOf) in the described framing: sets the board's framing to Fast
// when it proves it, and leaves it as it was otherwise. Returns whether it did.
bool ProveFastFramingAgain(TAldraFlasher& board, uint32_t address, uint32_t count);

// How the framing is chosen: proven (auto), or forced either way.
enum class TFramingChoice { Auto, Described, Fast };
// "auto", "described", "fast" (any letter case); false for anything else.
bool ParseFramingChoice(const std::string& text, TFramingChoice& choice);
// The Framing setting of aldrabm.ini ([System] Framing=); Auto when it is
// missing or cannot be read: a setting nobody can read is no licence to
// skip the proof.
TFramingChoice FramingChoiceSetting();

// The framing a command reads with, and why not the fast one when the proof
// kept the described framing.
struct TFramingDecision {
  TFraming framing = TFraming::Described;
  // One sentence without its end, e.g. "The Aldra Pro does not prove the
  // fast framing (the byte at 0x012345 reads 0x00 instead of 0xFF in the
  // fast framing)"; each program ends it with what it does instead. Empty
  // when there is nothing to say.
  std::string reason;
};

// Sets the board's framing for [address, address + count): the described
// framing; forced fast, fast reads only (FastReads); with Auto the fast
// framing of reads and writes (Fast) only where ProveFastFraming proves it.
TFramingDecision DecideFraming(TAldraFlasher& board, TFramingChoice choice, uint32_t address, uint32_t count);

// The framing errors the virtual board of the current port session counted
// during this process's proofs: a board that does not follow the fast
// framing sees the proof's fast cycles as misframed, which is what the proof
// is for, not a fault of the program's own cycles.
uint64_t ProofFramingErrors();

}  // namespace aldrabm
