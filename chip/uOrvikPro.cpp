// SPDX-License-Identifier: GPL-3.0-or-later
#include "chip/uOrvikPro.h"

namespace aldrabm {

// ---------------------------------------------------------------------------
// TProBus

void TProBus::Strobe(uint8_t code) {
  const uint16_t control = flasher_.ControlPort();
  PortOut(control, static_cast<uint8_t>(code + 8));
  PortOut(control, code);
  PortOut(control, static_cast<uint8_t>(code + 8));
}

void TProBus::Data(uint8_t value) {
  flasher_.WriteDataPort(value);
  data_ = value;
  dataKnown_ = true;
}

void TProBus::DataFast(uint8_t value) {
  if (dataKnown_ && data_ == value) return;
  Data(value);
}

void TProBus::SetAddress(uint32_t address) {
  Data(static_cast<uint8_t>(address >> 16));
  Strobe(pcAddress16);
  Data(static_cast<uint8_t>(address >> 8));
  Strobe(pcAddress8);
  Data(static_cast<uint8_t>(address));
  Strobe(pcAddress0);
  latched_ = address & 0xFFFFFF;
  latchKnown_ = true;
}

void TProBus::Open() {
  Data(0);
  Strobe(pcIdle);
  SetAddress(0);
}

void TProBus::Close() {
  Strobe(pcClose);
  latchKnown_ = false;
  dataKnown_ = false;
}

uint8_t TProBus::ReadLatched() {
  Data(1);  // high nibble
  Strobe(pcRead);
  flasher_.ReadStatusPort();  // the first sample is discarded
  const uint8_t high = flasher_.ReadStatusPort();
  Data(0);  // low nibble
  const uint8_t low = flasher_.ReadStatusPort();
  Strobe(pcIdle);
  return static_cast<uint8_t>(((high * 2) & 0xF0) | ((low >> 3) & 0x0F));
}

uint8_t TProBus::ReadByte(uint32_t address) {
  SetAddress(address);
  return ReadLatched();
}

void TProBus::LatchChanged(uint32_t address, bool keepHigh) {
  address &= 0xFFFFFF;
  const uint32_t target = keepHigh ? (latched_ & 0xFF0000) | (address & 0xFFFF) : address;
  const uint32_t differ = latched_ ^ target;
  // The proof shows the low byte alone, the low and the middle one, and all
  // three; any other set of changed bytes is sent as the smallest of those
  // that holds it.
  int from = 3;  // the first of high (0), middle (1), low (2) to send
  if (differ & 0xFF0000)
    from = 0;
  else if (differ & 0xFF00)
    from = 1;
  else if (differ & 0xFF)
    from = 2;
  const uint8_t codes[] = {pcAddress16, pcAddress8, pcAddress0};
  for (int k = from; k < 3; ++k) {
    DataFast(static_cast<uint8_t>(target >> (16 - 8 * k)));
    Strobe(codes[k]);
  }
  latched_ = target;
}

uint8_t TProBus::ReadLatchedFast() {
  if (!dataKnown_) Data(1);
  // The data register's bit 0 selects the nibble the read shows first: the
  // address byte latched last is as good a select as a written one.
  const bool highFirst = (data_ & 1) != 0;
  Strobe(pcRead);
  flasher_.ReadStatusPort();  // the first sample is discarded
  const uint8_t first = flasher_.ReadStatusPort();
  Data(highFirst ? 0 : 1);
  const uint8_t second = flasher_.ReadStatusPort();
  Strobe(pcIdle);
  const uint8_t high = highFirst ? first : second, low = highFirst ? second : first;
  return static_cast<uint8_t>(((high * 2) & 0xF0) | ((low >> 3) & 0x0F));
}

uint8_t TProBus::ReadNext(uint32_t address) {
  if (!latchKnown_ || !dataKnown_) return ReadByte(address);
  LatchChanged(address, false);
  return ReadLatchedFast();
}

void TProBus::WriteByte(uint32_t address, uint8_t value) {
  SetAddress(address);
  Data(value);
  Strobe(pcWrite);
  Strobe(pcIdle);
}

void TProBus::WriteNext(TProAddressUse use, uint32_t address, uint8_t value) {
  if (!latchKnown_ || !dataKnown_) return WriteByte(address, value);
  if (use != TProAddressUse::None) LatchChanged(address, use == TProAddressUse::Command);
  DataFast(value);
  Strobe(pcWrite);
  Strobe(pcIdle);
}

void TProBus::Write(TFraming framing, TProAddressUse use, uint32_t address, uint8_t value) {
  if (framing == TFraming::Fast)
    WriteNext(use, address, value);
  else
    WriteByte(address, value);
}

uint8_t TProBus::ReadBack(TFraming framing) {
  return framing == TFraming::Described ? ReadLatched() : ReadLatchedFast();
}

void TProBus::WaitReady(uint32_t address) {
  Data(1);
  Strobe(pcRead);
  TToggleWatch toggle(static_cast<uint8_t>(flasher_.ReadStatusPort() << 1));
  Strobe(pcIdle);
  TAldraFlasher::TBusyWatch watch(flasher_);
  for (;;) {
    Strobe(pcRead);
    const uint8_t status = flasher_.ReadStatusPort();
    Strobe(pcIdle);
    // With the high nibble selected, status bits 5 and 4 are DQ6 and DQ5.
    const TToggleWatch::TVerdict verdict = toggle.Next(static_cast<uint8_t>(status << 1));
    if (verdict == TToggleWatch::Failed) flasher_.ReportChipFailure(address);
    flasher_.Observer().CheckAbort();
    if (verdict == TToggleWatch::Ready) return;
    watch.Check(address);
  }
}

uint8_t TProBus::PollStatus() {
  Data(1);
  Strobe(pcRead);
  const uint8_t status = flasher_.ReadStatusPort();
  Strobe(pcIdle);
  return static_cast<uint8_t>((status << 1) & 0xF0);
}

void TProBus::SelectBankMode(int32_t mode) {
  const TBankMode& bankMode = BankModeOf(mode);
  flasher_.Observer().SetStatus(bankMode.text);
  PortOut(flasher_.ControlPort(), bankMode.control);
  latchKnown_ = false;
}

// ---------------------------------------------------------------------------
// TOrvikProFlasher

void TOrvikProFlasher::Open() { bus_.Open(); }
void TOrvikProFlasher::Close() { bus_.Close(); }
uint8_t TOrvikProFlasher::ReadByte(uint32_t address) { return bus_.ReadByte(address); }
void TOrvikProFlasher::WriteByte(uint32_t address, uint8_t value) {
  bus_.Write(Framing(), TProAddressUse::Whole, address, value);
}
void TOrvikProFlasher::WriteCommand(uint32_t address, uint8_t value) {
  bus_.Write(Framing(), TProAddressUse::Command, address, value);
}
void TOrvikProFlasher::WriteAnyAddress(uint32_t address, uint8_t value) {
  bus_.Write(Framing(), TProAddressUse::None, address, value);
}
void TOrvikProFlasher::WaitReady(uint32_t address) { bus_.WaitReady(address); }
uint8_t TOrvikProFlasher::PollStatus(uint32_t) { return bus_.PollStatus(); }
uint8_t TOrvikProFlasher::ReadNextByte(uint32_t address) {
  return Framing() == TFraming::Described ? bus_.ReadByte(address) : bus_.ReadNext(address);
}
// WaitReady sent no address: the one the program cycle latched still stands.
uint8_t TOrvikProFlasher::ReadProgrammedByte(uint32_t) { return bus_.ReadLatched(); }
// The program cycle latched the byte's address: polls and read-back send
// none. The poll writes its nibble select even where the data byte just
// written selects the high nibble already: one access sooner, the status
// would be read before the 7 us program ends, and a second poll costs seven.
uint8_t TOrvikProFlasher::PollData(uint32_t) { return bus_.PollStatus(); }
uint8_t TOrvikProFlasher::ReadBack(uint32_t) { return bus_.ReadBack(Framing()); }
void TOrvikProFlasher::EraseRange(uint32_t address, uint32_t size) { EraseSectors(address, size); }

// The detector hands this byte on as its result, and the main window counts 2
// and 3 as "a board answered". The value names the framing that answered: 2
// for the control-register strobe framing of the two Pro boards, 3 for the LPC
// framing of the Aldra Lite. The device code has already matched when this is
// asked, so there is nothing left to check.
uint8_t TOrvikProFlasher::DetectResult() { return 2; }

void TOrvikProFlasher::SelectBankMode(int32_t mode) { bus_.SelectBankMode(mode); }
int32_t TOrvikProFlasher::GetBankModeRange(int32_t mode, uint32_t& address, uint32_t& size) {
  return BankModeRange(mode, address, size);
}

void TOrvikProFlasher::CheckDetected() {
  if (!AnswersWithItsCode()) NotDetected("Orvik not detected.");
}

bool TOrvikProFlasher::SupportsSectorErase() { return true; }
bool TOrvikProFlasher::CanFlashImage(TFlashImage& image) { return !image.HasEmptyBank(); }

}  // namespace aldrabm
