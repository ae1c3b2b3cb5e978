// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Hand-written bus masters for the virtual boards, built from the boards'
// wiring (register bits, strobe codes, LPC clocks), so that the boards are
// checked against the hardware's protocol rather than against our drivers.
#include <cstdint>
#include <vector>

#include "sim/uVirtualBoard.h"

namespace aldrabm::simtest {

// One port access, for literal sequences.
struct TAccess {
  bool out;
  uint16_t offset;  // from the base
  uint8_t value;    // written, or expected from a read (unchecked when out is false and check is false)
};

// Pro boards: control register strobes, address latches, nibble-selected status.
class TProHost {
 public:
  explicit TProHost(TVirtualBoard& board, uint16_t base = 0x378) : board_(board), base_(base) {}

  void Data(uint8_t v) { board_.Out(base_, v); }
  void Control(uint8_t v) { board_.Out(static_cast<uint16_t>(base_ + 2), v); }
  uint8_t Status() { return board_.In(static_cast<uint16_t>(base_ + 1)); }
  void Strobe(uint8_t code) {
    Control(static_cast<uint8_t>(code + 8));
    Control(code);
    Control(static_cast<uint8_t>(code + 8));
  }
  void Latch(uint32_t address) {
    Data(static_cast<uint8_t>(address >> 16));
    Strobe(5);
    Data(static_cast<uint8_t>(address >> 8));
    Strobe(6);
    Data(static_cast<uint8_t>(address));
    Strobe(7);
  }
  void Open() {
    Data(0);
    Strobe(4);
    Latch(0);
  }
  static uint8_t Assemble(uint8_t high, uint8_t low) {
    return static_cast<uint8_t>(((high * 2) & 0xF0) | ((low >> 3) & 0x0F));
  }
  uint8_t Read(uint32_t address) {
    Latch(address);
    Data(1);
    Strobe(1);
    Status();
    const uint8_t high = Status();
    Data(0);
    const uint8_t low = Status();
    Strobe(4);
    return Assemble(high, low);
  }
  void Write(uint32_t address, uint8_t value) {
    Latch(address);
    Data(value);
    Strobe(2);
    Strobe(4);
  }
  // One toggle-bit poll: the high nibble's bit 2 is flash bit 6.
  uint8_t PollToggle() {
    Strobe(1);
    const uint8_t bit = Status() & 0x20;
    Strobe(4);
    return bit;
  }

 private:
  TVirtualBoard& board_;
  uint16_t base_;
};

// Aldra Lite: LPC clocked on the data register, LAD read back on the status register.
class TLpcHost {
 public:
  explicit TLpcHost(TVirtualBoard& board, uint16_t base = 0x378) : board_(board), base_(base) {}

  void Data(uint8_t v) { board_.Out(base_, v); }
  uint8_t Status() { return board_.In(static_cast<uint16_t>(base_ + 1)); }
  static uint8_t Nibble(uint8_t status) { return (status >> 3) & 0x0F; }
  // Clock with the host driving LAD; clock with the bus released.
  void Clock(uint8_t nibble) {
    Data(static_cast<uint8_t>(nibble + 0x70));
    Data(static_cast<uint8_t>(nibble + 0x30));
    Data(static_cast<uint8_t>(nibble + 0x70));
  }
  void ClockReleased(uint8_t nibble) {
    Data(static_cast<uint8_t>(nibble + 0xF0));
    Data(static_cast<uint8_t>(nibble + 0xB0));
    Data(static_cast<uint8_t>(nibble + 0xF0));
  }
  void Reset() {
    Data(0x7F);
    Data(0x3F);
    for (int i = 0; i < 10; ++i) Data(0x6F), Data(0x2F);
    for (int i = 0; i < 10; ++i) Data(0x7F), Data(0x3F);
    Data(0x7F);
  }
  void Start() {
    Data(0x50);
    Data(0x10);
    Data(0x50);
  }
  void Address(uint32_t address) {
    for (int shift = 28; shift >= 0; shift -= 4) Clock(static_cast<uint8_t>((address >> shift) & 0x0F));
  }
  void TurnaroundBack() {
    Data(0xFF);
    ClockReleased(0xF);
    Clock(0xF);
    Clock(0xF);
  }
  uint8_t Read(uint32_t address, uint8_t* sync = nullptr) {
    Start();
    Clock(4);
    Address(address);
    Clock(0xF);
    ClockReleased(0xF);
    Data(0xFF);
    Data(0xBF);
    const uint8_t s = Nibble(Status());
    Data(0xFF);
    Data(0xFF);
    Data(0xBF);
    const uint8_t low = Nibble(Status());
    Data(0xFF);
    Data(0xFF);
    Data(0xBF);
    const uint8_t high = Nibble(Status());
    TurnaroundBack();
    if (sync) *sync = s;
    return static_cast<uint8_t>((high << 4) | low);
  }
  uint8_t Write(uint32_t address, uint8_t value) {
    Start();
    Clock(6);
    Address(address);
    Clock(value & 0x0F);
    Clock(value >> 4);
    Clock(0xF);
    ClockReleased(0xF);
    Data(0xFF);
    Data(0xBF);
    const uint8_t s = Nibble(Status());
    TurnaroundBack();
    return s;
  }

 private:
  TVirtualBoard& board_;
  uint16_t base_;
};

// The JEDEC sequences, over any host with Read/Write.
template <class Host>
void Unlock(Host& h) {
  h.Write(0x5555, 0xAA);
  h.Write(0x2AAA, 0x55);
}
template <class Host>
uint16_t ReadId(Host& h) {
  Unlock(h);
  h.Write(0x5555, 0x90);
  const uint8_t m = h.Read(0);
  const uint8_t d = h.Read(1);
  h.Write(0, 0xF0);
  return static_cast<uint16_t>(m * 256 + d);
}
template <class Host>
void Program(Host& h, uint32_t address, uint8_t value) {
  Unlock(h);
  h.Write(0x5555, 0xA0);
  h.Write(address, value);
}
template <class Host>
void EraseSector(Host& h, uint32_t address) {
  Unlock(h);
  h.Write(0x5555, 0x80);
  Unlock(h);
  h.Write(address, 0x30);
}
template <class Host>
void EraseChip(Host& h) {
  Unlock(h);
  h.Write(0x5555, 0x80);
  Unlock(h);
  h.Write(0x5555, 0x10);
}

}  // namespace aldrabm::simtest
