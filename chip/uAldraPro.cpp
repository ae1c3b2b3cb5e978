// SPDX-License-Identifier: GPL-3.0-or-later
#include "chip/uAldraPro.h"

namespace aldrabm {

void TAldraProFlasher::Open() { bus_.Open(); }
void TAldraProFlasher::Close() { bus_.Close(); }
uint8_t TAldraProFlasher::ReadByte(uint32_t address) { return bus_.ReadByte(address); }
void TAldraProFlasher::WriteByte(uint32_t address, uint8_t value) {
  bus_.Write(Framing(), TProAddressUse::Whole, address, value);
}
void TAldraProFlasher::WriteCommand(uint32_t address, uint8_t value) {
  bus_.Write(Framing(), TProAddressUse::Command, address, value);
}
void TAldraProFlasher::WriteAnyAddress(uint32_t address, uint8_t value) {
  bus_.Write(Framing(), TProAddressUse::None, address, value);
}
void TAldraProFlasher::WaitReady(uint32_t address) { bus_.WaitReady(address); }
uint8_t TAldraProFlasher::PollStatus(uint32_t) { return bus_.PollStatus(); }
uint8_t TAldraProFlasher::ReadNextByte(uint32_t address) {
  return Framing() == TFraming::Described ? bus_.ReadByte(address) : bus_.ReadNext(address);
}
// WaitReady sent no address: the one the program cycle latched still stands.
uint8_t TAldraProFlasher::ReadProgrammedByte(uint32_t) { return bus_.ReadLatched(); }
// The program cycle latched the byte's address: polls and read-back send
// none (the poll's select write: see TOrvikProFlasher::PollData).
uint8_t TAldraProFlasher::PollData(uint32_t) { return bus_.PollStatus(); }
uint8_t TAldraProFlasher::ReadBack(uint32_t) { return bus_.ReadBack(Framing()); }
void TAldraProFlasher::EraseRange(uint32_t address, uint32_t size) { EraseSectors(address, size); }

// 2: the Pro framing answered (see TOrvikProFlasher::DetectResult).
uint8_t TAldraProFlasher::DetectResult() { return 2; }

void TAldraProFlasher::SelectBankMode(int32_t mode) { bus_.SelectBankMode(mode); }
int32_t TAldraProFlasher::GetBankModeRange(int32_t mode, uint32_t& address, uint32_t& size) {
  return BankModeRange(mode, address, size);
}

void TAldraProFlasher::CheckDetected() {
  if (!AnswersWithItsCode()) NotDetected("Aldra Pro not detected.");
}

bool TAldraProFlasher::SupportsSectorErase() { return true; }
// Unlike on the Aldra Lite, a 256 KB bank needs no identical copy after it.
bool TAldraProFlasher::CanFlashImage(TFlashImage& image) { return !image.HasEmptyBank(); }

}  // namespace aldrabm
