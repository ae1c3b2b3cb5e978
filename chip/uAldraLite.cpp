// SPDX-License-Identifier: GPL-3.0-or-later
#include "chip/uAldraLite.h"

#include "base/uAbort.h"
#include "base/uFormat.h"
#include "base/uMessages.h"

namespace aldrabm {

namespace {
constexpr uint8_t kMemoryRead = 0x4;   // LPC cycle type
constexpr uint8_t kMemoryWrite = 0x6;  // LPC cycle type
}  // namespace

void TAldraLiteFlasher::ClockNibble(uint8_t nibble) {
  WriteDataPort(static_cast<uint8_t>(nibble + 0x70));
  WriteDataPort(static_cast<uint8_t>(nibble + 0x30));
  WriteDataPort(static_cast<uint8_t>(nibble + 0x70));
}

void TAldraLiteFlasher::ClockNibbleReleased(uint8_t nibble) {
  WriteDataPort(static_cast<uint8_t>(nibble + 0xF0));
  WriteDataPort(static_cast<uint8_t>(nibble + 0xB0));
  WriteDataPort(static_cast<uint8_t>(nibble + 0xF0));
}

void TAldraLiteFlasher::Open() {
  // LAD stays 1111 and frame high throughout.
  WriteDataPort(0x7F);
  WriteDataPort(0x3F);
  for (int i = 0; i < 10; ++i) {  // clocks with reset held low
    WriteDataPort(0x6F);
    WriteDataPort(0x2F);
  }
  for (int i = 0; i < 10; ++i) {  // clocks with reset released
    WriteDataPort(0x7F);
    WriteDataPort(0x3F);
  }
  WriteDataPort(0x7F);
}

void TAldraLiteFlasher::Close() {}

void TAldraLiteFlasher::StartCycle(uint8_t cycleType, uint32_t address) {
  WriteDataPort(0x50);
  WriteDataPort(0x10);
  WriteDataPort(0x50);
  ClockNibble(cycleType);
  for (int shift = 28; shift >= 0; shift -= 4) ClockNibble(static_cast<uint8_t>((address >> shift) & 0x0F));
}

uint8_t TAldraLiteFlasher::TurnaroundAndSync() {
  ClockNibble(0xF);
  ClockNibbleReleased(0xF);
  WriteDataPort(0xFF);
  WriteDataPort(0xBF);
  return (ReadStatusPort() >> 3) & 0x0F;
}

uint8_t TAldraLiteFlasher::SampleDataClock() {
  WriteDataPort(0xFF);
  WriteDataPort(0xFF);
  WriteDataPort(0xBF);
  return ReadStatusPort();
}

void TAldraLiteFlasher::TurnaroundBack() {
  WriteDataPort(0xFF);
  ClockNibbleReleased(0xF);
  ClockNibble(0xF);
  ClockNibble(0xF);
}

void TAldraLiteFlasher::CheckSync(uint8_t sync) {
  if (sync == 0) return;
  Observer().SetStatus(Format("Error: SYNC=0x%0.2x", {sync}));
  if (Quiet()) return;
  MessageDialog(Format("Error: SYNC=0x%0.2x\r\nThis is usually caused by a bad parallel cable.", {sync}), mkWarning,
                mbsOK);
  SilentAbort(fkBadCable);
}

uint8_t TAldraLiteFlasher::ReadByte(uint32_t address) {
  StartCycle(kMemoryRead, address);
  const uint8_t sync = TurnaroundAndSync();
  const uint8_t low = (SampleDataClock() >> 3) & 0x0F;
  const uint8_t high = (SampleDataClock() * 2) & 0xF0;
  TurnaroundBack();
  CheckSync(sync);
  return static_cast<uint8_t>(high | low);
}

void TAldraLiteFlasher::FastClock(uint8_t lines) {
  // Clock low with the host's nibble, then high: the rising edge samples it.
  WriteDataPort(static_cast<uint8_t>(lines & ~0x40));
  WriteDataPort(static_cast<uint8_t>(lines | 0x40));
}

void TAldraLiteFlasher::FastStartCycle(uint8_t cycleType, uint32_t address) {
  FastClock(0x10);  // start: frame low, LAD 0000
  FastClock(static_cast<uint8_t>(0x30 | cycleType));
  for (int shift = 28; shift >= 0; shift -= 4) FastClock(static_cast<uint8_t>(0x30 | ((address >> shift) & 0x0F)));
}

uint8_t TAldraLiteFlasher::ReadNextByte(uint32_t address) {
  if (Framing() == TFraming::Described) return ReadByte(address);
  FastStartCycle(kMemoryRead, address);
  FastClock(0x3F);  // first turnaround clock: the host drives 1111
  FastClock(0xBF);  // second: the host lets go
  uint8_t samples[3];  // sync, data low, data high: the board drives
  for (uint8_t& sample : samples) {
    WriteDataPort(0xBF);
    sample = ReadStatusPort();
    WriteDataPort(0xFF);
  }
  FastClock(0xBF);  // turnaround back: the board drives 1111
  FastClock(0x3F);  // the host takes the bus again
  const uint8_t sync = (samples[0] >> 3) & 0x0F;
  const uint8_t low = (samples[1] >> 3) & 0x0F;
  const uint8_t high = (samples[2] * 2) & 0xF0;
  CheckSync(sync);
  return static_cast<uint8_t>(high | low);
}

void TAldraLiteFlasher::WriteByte(uint32_t address, uint8_t value) {
  if (Framing() == TFraming::Fast) {
    FastStartCycle(kMemoryWrite, address);
    FastClock(static_cast<uint8_t>(0x30 | (value & 0x0F)));
    FastClock(static_cast<uint8_t>(0x30 | (value >> 4)));
    FastClock(0x3F);  // turnaround: the host drives 1111, then lets go
    FastClock(0xBF);
    WriteDataPort(0xBF);  // sync: the board drives
    const uint8_t sync = (ReadStatusPort() >> 3) & 0x0F;
    WriteDataPort(0xFF);
    FastClock(0xBF);  // turnaround back: the board drives 1111
    FastClock(0x3F);  // the host takes the bus again
    CheckSync(sync);
    return;
  }
  StartCycle(kMemoryWrite, address);
  ClockNibble(value & 0x0F);
  ClockNibble(value >> 4);
  const uint8_t sync = TurnaroundAndSync();
  TurnaroundBack();
  CheckSync(sync);
}

void TAldraLiteFlasher::WaitReady(uint32_t address) {
  TToggleWatch toggle(ReadByte(address));
  TBusyWatch watch(*this);
  for (;;) {
    const uint8_t byte = ReadByte(address);
    const TToggleWatch::TVerdict verdict = toggle.Next(byte);
    if (verdict == TToggleWatch::Failed) ReportChipFailure(address);
    lastPoll_ = byte;
    Observer().CheckAbort();
    if (verdict == TToggleWatch::Ready) return;
    watch.Check(address);
  }
}

uint8_t TAldraLiteFlasher::PollStatus(uint32_t address) { return ReadByte(address); }

// The wait ends only on a poll that equals the one before, and the chip
// stops toggling for good once it has finished, so that poll came after the
// end: it holds the byte as programmed.
uint8_t TAldraLiteFlasher::ReadProgrammedByte(uint32_t) { return lastPoll_; }

void TAldraLiteFlasher::EraseRange(uint32_t address, uint32_t size) {
  // Only the whole chip can be erased; the callers always ask for (0, FlashSize).
  if (address != 0) return;
  EraseWholeChip(size);
}

// 3: the LPC framing answered (the Pro framings give 2, see
// TOrvikProFlasher::DetectResult).
uint8_t TAldraLiteFlasher::DetectResult() { return 3; }

void TAldraLiteFlasher::SelectBankMode(int32_t) {}

int32_t TAldraLiteFlasher::GetBankModeRange(int32_t, uint32_t&, uint32_t&) { return -1; }

void TAldraLiteFlasher::CheckDetected() {
  if (!AnswersWithItsCode()) NotDetected("Aldra Lite not detected.");
}

bool TAldraLiteFlasher::CanFlashImage(TFlashImage& image) {
  if (image.HasEmptyBank()) return false;
  for (int i = 0; i + 1 < image.BankCount(); ++i) {
    if (image.GetBank(i).SizeClass() != bs256K) continue;
    const int slot = image.SlotOfBank(i);
    if ((slot == 1 || slot == 3) && image.GetBank(i).GetDigest() != image.GetBank(i + 1).GetDigest()) return false;
  }
  return true;
}

}  // namespace aldrabm
