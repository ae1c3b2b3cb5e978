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

void TProBus::SetAddress(uint32_t address) {
  flasher_.WriteDataPort(static_cast<uint8_t>(address >> 16));
  Strobe(pcAddress16);
  flasher_.WriteDataPort(static_cast<uint8_t>(address >> 8));
  Strobe(pcAddress8);
  flasher_.WriteDataPort(static_cast<uint8_t>(address));
  Strobe(pcAddress0);
  latched_ = address & 0xFFFFFF;
  latchKnown_ = true;
}

void TProBus::Open() {
  flasher_.WriteDataPort(0);
  Strobe(pcIdle);
  SetAddress(0);
}

void TProBus::Close() {
  Strobe(pcClose);
  latchKnown_ = false;
}

uint8_t TProBus::ReadLatched() {
  flasher_.WriteDataPort(1);  // high nibble
  Strobe(pcRead);
  flasher_.ReadStatusPort();  // the first sample is discarded
  const uint8_t high = flasher_.ReadStatusPort();
  flasher_.WriteDataPort(0);  // low nibble
  const uint8_t low = flasher_.ReadStatusPort();
  Strobe(pcIdle);
  return static_cast<uint8_t>(((high * 2) & 0xF0) | ((low >> 3) & 0x0F));
}

uint8_t TProBus::ReadByte(uint32_t address) {
  SetAddress(address);
  return ReadLatched();
}

uint8_t TProBus::ReadNext(uint32_t address) {
  if (!latchKnown_) return ReadByte(address);
  address &= 0xFFFFFF;
  const uint8_t codes[] = {pcAddress16, pcAddress8, pcAddress0};
  for (int k = 0; k < 3; ++k) {
    const int shift = 16 - 8 * k;
    const auto wanted = static_cast<uint8_t>(address >> shift);
    if (static_cast<uint8_t>(latched_ >> shift) == wanted) continue;
    flasher_.WriteDataPort(wanted);
    Strobe(codes[k]);
  }
  latched_ = address;
  return ReadLatched();
}

void TProBus::WriteByte(uint32_t address, uint8_t value) {
  SetAddress(address);
  flasher_.WriteDataPort(value);
  Strobe(pcWrite);
  Strobe(pcIdle);
}

void TProBus::WaitReady(uint32_t address) {
  flasher_.WriteDataPort(1);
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
  flasher_.WriteDataPort(1);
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
void TOrvikProFlasher::WriteByte(uint32_t address, uint8_t value) { bus_.WriteByte(address, value); }
void TOrvikProFlasher::WaitReady(uint32_t address) { bus_.WaitReady(address); }
uint8_t TOrvikProFlasher::PollStatus(uint32_t) { return bus_.PollStatus(); }
uint8_t TOrvikProFlasher::ReadNextByte(uint32_t address) {
  return Framing() == TFraming::Described ? bus_.ReadByte(address) : bus_.ReadNext(address);
}
// WaitReady sent no address: the one the program cycle latched still stands.
uint8_t TOrvikProFlasher::ReadProgrammedByte(uint32_t) { return bus_.ReadLatched(); }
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
