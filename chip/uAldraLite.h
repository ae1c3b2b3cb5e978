// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Aldra Lite board (1 MB flash, device code 0x01D5) on an LPC bus. The
// driver produces every LPC clock and nibble itself on the data register and
// reads what the flash drives back through the status register; the control
// register is never touched. Each ReadByte is one LPC memory read cycle, each
// WriteByte one LPC memory write cycle, and a sync nibble other than 0 is
// reported as a cable fault. The board holds no bank smaller than 512 KB and
// erases only the whole chip.
//
// Data register bits: 3-0 the nibble the host drives (LAD3-LAD0); 4 reset,
// active low, 0 only during the reset clocks of Open; 5 frame, active low, 0
// only during the start clock; 6 the clock, every clock written as 1, 0, 1;
// 7 bus release, 1 in the clocks where the host does not drive LAD.
// Status register bits 6-3 carry LAD3-LAD0 as driven by the board.
#include <cstdint>
#include <string>

#include "chip/uFlasher.h"

namespace aldrabm {

class TAldraLiteFlasher final : public TAldraFlasher {
 public:
  TAldraLiteFlasher() : TAldraFlasher(TBoardKind::AldraLite) {}
  // Board-level operations.
  // One clock with the host driving nibble n: n + 0x70, n + 0x30, n + 0x70.
  void ClockNibble(uint8_t nibble);
  // One clock with the bus released: n + 0xF0, n + 0xB0, n + 0xF0.
  void ClockNibbleReleased(uint8_t nibble);

  // The name, sizes and device code (from the board's row) and
  // SupportsSectorErase are the base class's.
  void Open() override;
  void Close() override;
  // 57 port accesses.
  uint8_t ReadByte(uint32_t address) override;
  // 55 port accesses; with the Fast framing the same cycle with each clock
  // written as two accesses, as ReadNextByte does (35).
  void WriteByte(uint32_t address, uint8_t value) override;
  // The same LPC memory read cycle as ReadByte, with each clock written as
  // two accesses instead of three: the host's nibble goes out with the
  // falling edge (the board samples on the rising one), and the status is
  // sampled after the falling edge of the board's clocks as ReadByte does.
  // 37 port accesses; the data register is left at 0x7F. The described
  // framing's ReadByte when the framing is Described.
  uint8_t ReadNextByte(uint32_t address) override;
  // Polls the byte at address, each poll a full read cycle; data bit 5 of
  // the same byte is the chip's failure flag.
  void WaitReady(uint32_t address) override;
  // A whole read cycle at address.
  uint8_t PollStatus(uint32_t address) override;
  // Does nothing unless address is 0; then checks the board, resets it, shows
  // "Erasing..." and, when size is the whole flash, erases the whole chip.
  void EraseRange(uint32_t address, uint32_t size) override;
  uint8_t DetectResult() override;
  // Does nothing: no status text, no port access.
  void SelectBankMode(int32_t mode) override;
  // The board has no bank modes: -1 for every number, outputs untouched.
  int32_t GetBankModeRange(int32_t mode, uint32_t& address, uint32_t& size) override;
  void CheckDetected() override;
  // No empty bank, and a 256 KB bank that starts one of the two 512 KB halves
  // of the flash is followed by an identical copy of itself.
  bool CanFlashImage(TFlashImage& image) override;

 private:
  // One clock of the two-write framing: the lines with the clock low, then high.
  void FastClock(uint8_t lines);
  // Start, cycle type and address in the two-write framing.
  void FastStartCycle(uint8_t cycleType, uint32_t address);
  // Start clock (frame low, LAD 0000), cycle type, eight address nibbles from bits 31-28 down.
  void StartCycle(uint8_t cycleType, uint32_t address);
  // The two turnaround clocks and the sync clock; returns the sync nibble.
  uint8_t TurnaroundAndSync();
  // One clock the board drives; returns the status register sampled in it.
  uint8_t SampleDataClock();
  // Hands the bus back to the host; leaves the data register at 0x7F.
  void TurnaroundBack();
  // After every cycle: a sync other than 0 is a cable fault.
  void CheckSync(uint8_t sync);

 protected:
  // The last poll of WaitReady read the byte at its address after the chip
  // had finished: that is the byte, with no further cycle.
  uint8_t ReadProgrammedByte(uint32_t address) override;

 private:
  uint8_t lastPoll_ = 0;
};

}  // namespace aldrabm
