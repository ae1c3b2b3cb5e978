// SPDX-License-Identifier: GPL-3.0-or-later
#include "chip/uProvenRead.h"

#include "base/uAbort.h"
#include "base/uFormat.h"
#include "base/uMessages.h"
#include "chip/uSmartWrite.h"

namespace aldrabm {

namespace {

// Reads of one byte, the two passes included, before it counts as never
// settling. A flaky line that flips one read in thousands settles at once;
// one that flips most reads is a cable that cannot be trusted at all.
constexpr int kMaxReadsOfOneByte = 12;
constexpr int kAgreeing = 3;
constexpr uint32_t kAbortEvery = 256;
// Below this many bytes other than 0xFF, a bit never seen at 0 is no evidence
// of a line stuck at 1: 64 bytes of an image all with one bit at 1 happen by
// chance about once in 2^64.
constexpr uint32_t kFewProgrammedBytes = 64;

[[noreturn]] void Fail(const std::string& text) {
  BringApplicationToFront();
  MessageDialog(text + "\r\nThis is usually caused by a bad parallel cable.", mkError, mbsCancel);
  SilentAbort(fkBadCable);
}

}  // namespace

uint8_t SettleByte(TAldraFlasher& board, uint32_t address, std::initializer_list<uint8_t> seen) {
  uint8_t reads[kMaxReadsOfOneByte] = {};
  int n = 0;
  for (uint8_t value : seen)
    if (n < kMaxReadsOfOneByte) reads[n++] = value;
  auto agreed = [&] { return n >= kAgreeing && reads[n - 1] == reads[n - 2] && reads[n - 2] == reads[n - 3]; };
  while (!agreed()) {
    if (n == kMaxReadsOfOneByte)
      Fail(Format("Reads of flash address 0x%0.6x never agreed: %d reads gave no three equal bytes in a row.",
                  {address, kMaxReadsOfOneByte}));
    reads[n++] = board.ReadByte(address);
  }
  return reads[n - 1];
}

uint32_t ProvenRead(TAldraFlasher& board, uint32_t address, uint32_t count, std::vector<uint8_t>& out,
                    const TReadProof& proof) {
  ReadRange(board, address, count, out, proof.status);
  uint32_t reread = 0;
  if (!proof.singlePass && count != 0) {
    std::vector<uint8_t> again;
    ReadRange(board, address, count, again,
              Format("Reading %0.0nKB at 0x%0.6x again to compare...", {static_cast<double>(count) / 1024.0, address}));
    for (uint32_t i = 0; i < count; ++i) {
      if (out[i] == again[i]) continue;
      out[i] = SettleByte(board, address + i, {out[i], again[i]});
      if (++reread % kAbortEvery == 0) board.Observer().CheckAbort();
    }
    if (reread != 0) board.ConfirmStillDetected();
  }
  CheckDataLines(out.data(), address, count, proof.acceptUniform);
  return reread;
}

namespace {

// The levels each data bit was seen at over count bytes.
struct TBitLevels {
  uint8_t high = 0, low = 0;  // bit k set: some byte had bit k at 1 (high) or at 0 (low)
  uint32_t programmed = 0;    // bytes that are not 0xFF
};

TBitLevels LevelsOf(const uint8_t* bytes, uint32_t count) {
  TBitLevels levels;
  for (uint32_t i = 0; i < count; ++i) {
    levels.high = static_cast<uint8_t>(levels.high | bytes[i]);
    levels.low = static_cast<uint8_t>(levels.low | ~bytes[i]);
    levels.programmed += bytes[i] != 0xFF;
  }
  return levels;
}

// The bits seen at one level only over bytes read. A flash erased but for a
// few bytes (a write stopped just after its erase) may well have a bit at 1
// in all of them: that says nothing about a line. Too few bytes are
// programmed to tell; a bit never seen at 1 is still a stuck line, as erased
// bytes show every bit at 1.
uint8_t FixedBits(TBitLevels& read) {
  if (read.programmed != 0 && read.programmed < kFewProgrammedBytes) read.low = 0xFF;
  return static_cast<uint8_t>(~(read.high & read.low));
}

[[noreturn]] void FailUniform(uint32_t address, uint32_t last, uint8_t value) {
  Fail(Format("Every byte from 0x%0.6x to 0x%0.6x read as %0.2x: a data line may be stuck.", {address, last, value}));
}

[[noreturn]] void FailStuckBit(uint8_t bits, const TBitLevels& read, uint32_t address, uint32_t last) {
  int bit = 0;
  while (!(bits & (1u << bit))) ++bit;
  Fail(Format("Data bit %d read only as %d from 0x%0.6x to 0x%0.6x: its line is stuck.",
              {bit, (read.high >> bit) & 1, address, last}));
}

}  // namespace

void CheckDataLines(const uint8_t* bytes, uint32_t address, uint32_t count, bool acceptUniform) {
  if (count < kLineCheckMinimum) return;
  TBitLevels read = LevelsOf(bytes, count);
  const uint8_t fixed = FixedBits(read);
  if (fixed == 0) return;
  const uint32_t last = address + count - 1;
  // Every bit at one level: one value throughout.
  if (fixed == 0xFF) {
    if (bytes[0] == 0xFF || acceptUniform) return;
    FailUniform(address, last, bytes[0]);
  }
  FailStuckBit(fixed, read, address, last);
}

uint32_t SettleDifferences(TAldraFlasher& board, uint8_t* read, const uint8_t* expected, uint32_t address,
                           uint32_t count) {
  uint32_t reread = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (read[i] == expected[i]) continue;
    read[i] = SettleByte(board, address + i, {read[i]});
    if (++reread % kAbortEvery == 0) board.Observer().CheckAbort();
  }
  return reread;
}

TPossibleStuck PossibleStuckLines(int32_t deviceCode) {
  const auto manufacturer = static_cast<uint8_t>(deviceCode >> 8), device = static_cast<uint8_t>(deviceCode);
  return {static_cast<uint8_t>(~(manufacturer | device)), static_cast<uint8_t>(manufacturer & device)};
}

namespace {

// Of the bits fixed over bytes read (at the level levels.high shows), those
// whose line the device code leaves possible at that level.
uint8_t PossiblyStuck(uint8_t fixed, const TBitLevels& levels, const TPossibleStuck& possible) {
  return static_cast<uint8_t>(fixed & ((levels.high & possible.atOne) | (~levels.high & possible.atZero)));
}

// One value throughout: stuck lines only where all its other bits are at 1,
// as an erased flash read through those lines would be.
bool ErasedThrough(uint8_t value, uint8_t stuck) { return static_cast<uint8_t>(value | stuck) == 0xFF; }

}  // namespace

void CheckLinesAgainst(const uint8_t* read, const uint8_t* expected, uint32_t address, uint32_t count,
                       const TPossibleStuck& possible, bool acceptUniform) {
  if (count < kLineCheckMinimum) return;
  TBitLevels levels = LevelsOf(read, count);
  const TBitLevels wanted = LevelsOf(expected, count);
  const uint8_t fixed = FixedBits(levels);
  if (fixed == 0) return;
  // An erased flash where something else was expected is a real difference:
  // a line stuck at 1 on a blank chip cannot be told from it.
  if (fixed == 0xFF && read[0] == 0xFF) return;
  // The stuck bits that explain a difference: at one level in every byte
  // read, at the other in some byte expected.
  const uint8_t explain = static_cast<uint8_t>(PossiblyStuck(fixed, levels, possible) &
                                               ((levels.high & wanted.low) | (levels.low & wanted.high)));
  if (explain == 0) return;
  const uint32_t last = address + count - 1;
  // One value throughout, against bytes that vary: which line is stuck (if
  // any is) cannot be told. Against one expected value (a blank check) the
  // bits that differ are the lines.
  const bool expectedUniform = (wanted.high & wanted.low) == 0;
  if (fixed == 0xFF && !expectedUniform) {
    if (acceptUniform) return;
    FailUniform(address, last, read[0]);
  }
  if (fixed == 0xFF && !ErasedThrough(read[0], explain)) return;
  FailStuckBit(explain, levels, address, last);
}

void CheckLinesAround(const uint8_t* bytes, uint32_t address, uint32_t count, uint8_t read, uint8_t expected,
                      const TPossibleStuck& possible) {
  if (count < kLineCheckMinimum) return;
  TBitLevels levels = LevelsOf(bytes, count);
  const uint8_t fixed = FixedBits(levels);
  if (fixed == 0 || (fixed == 0xFF && bytes[0] == 0xFF)) return;
  // Fixed bits hold one level over the bytes around: the one levels.high shows.
  const uint8_t stuck =
      static_cast<uint8_t>(PossiblyStuck(fixed, levels, possible) & (read ^ expected) & ~(levels.high ^ read));
  if (stuck == 0 || (fixed == 0xFF && !ErasedThrough(bytes[0], stuck))) return;
  FailStuckBit(stuck, levels, address, address + count - 1);
}

}  // namespace aldrabm
