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

void CheckDataLines(const uint8_t* bytes, uint32_t address, uint32_t count, bool acceptUniform) {
  if (count < kLineCheckMinimum) return;
  uint8_t seenHigh = 0, seenLow = 0;
  uint32_t programmed = 0;  // bytes that are not 0xFF
  for (uint32_t i = 0; i < count; ++i) {
    seenHigh = static_cast<uint8_t>(seenHigh | bytes[i]);
    seenLow = static_cast<uint8_t>(seenLow | ~bytes[i]);
    programmed += bytes[i] != 0xFF;
  }
  // A flash erased but for a few bytes (a write stopped just after its
  // erase) may well have a bit at 1 in all of them: that says nothing about
  // a line. Too few bytes are programmed to tell; a bit never seen at 1 is
  // still a stuck line, as erased bytes show every bit at 1.
  if (programmed != 0 && programmed < kFewProgrammedBytes) seenLow = 0xFF;
  const uint8_t fixed = static_cast<uint8_t>(~(seenHigh & seenLow));
  if (fixed == 0) return;
  const uint32_t last = address + count - 1;
  // Every bit at one level: one value throughout.
  if (fixed == 0xFF) {
    if (bytes[0] == 0xFF || acceptUniform) return;
    Fail(Format("Every byte from 0x%0.6x to 0x%0.6x read as %0.2x: a data line may be stuck.",
                {address, last, bytes[0]}));
  }
  int bit = 0;
  while (!(fixed & (1u << bit))) ++bit;
  Fail(Format("Data bit %d read only as %d from 0x%0.6x to 0x%0.6x: its line is stuck.",
              {bit, (seenHigh >> bit) & 1, address, last}));
}

}  // namespace aldrabm
