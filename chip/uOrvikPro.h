// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Orvik Pro board (2 MB flash, device code 0x01AD: its row of the board
// table, base/uBoards.h), and the port framing
// it shares with the Aldra Pro board.
//
// Framing: the data register carries an address byte before a latch code, the
// data byte of a write cycle, or the nibble select of a read cycle (bit 0: 1
// selects flash data bits 7-4, 0 bits 3-0). The control register carries a
// three-bit cycle code in bits 2-0 with a strobe in bit 3, set at rest and
// cleared only for the middle write of each strobe. The status register
// brings the selected nibble back in bits 6-3, bit 3 the lowest.
#include <cstdint>
#include <string>

#include "chip/uFlasher.h"

namespace aldrabm {

// Cycle codes of the Pro framing, each sent with a strobe.
enum TProCycleCode : uint8_t {
  pcRead = 1,       // start a read cycle: the flash drives its data, status reads follow
  pcWrite = 2,      // the byte in the data register is written to the latched address
  pcClose = 3,      // sent by Close only
  pcIdle = 4,       // end of cycle
  pcAddress16 = 5,  // latch the data register as address bits 23-16
  pcAddress8 = 6,   // latch the data register as address bits 15-8
  pcAddress0 = 7,   // latch the data register as address bits 7-0
};

// What the address of a write cycle is to the chip: all of it (a data byte,
// a sector erase), bits 15-0 only (an unlock or command cycle: the high byte
// may stay as latched), or nothing (the first cycle of an unlock bypass
// program, the bypass reset: no address byte need go out).
enum class TProAddressUse : uint8_t { Whole, Command, None };

// The bus cycles of the Pro framing, on behalf of one driver (its port address,
// its data and status register operations and its observer). Both Pro drivers
// keep one; neither derives from the other.
class TProBus {
 public:
  explicit TProBus(TAldraFlasher& flasher) : flasher_(flasher) {}

  // Control register code + 8, code, code + 8.
  void Strobe(uint8_t code);
  // Bits 23-16 with code 5, 15-8 with code 6, 7-0 with code 7; higher bits are not sent.
  void SetAddress(uint32_t address);
  // Data register 0, end of cycle, address 0.
  void Open();
  void Close();
  // 23 port accesses.
  uint8_t ReadByte(uint32_t address);
  // 19 port accesses.
  void WriteByte(uint32_t address, uint8_t value);
  // Polls status bit 5 (the toggle bit with the high nibble selected) without
  // sending an address: the chip reports on the command in progress. Status
  // bit 4 of the same read is the chip's failure flag (data bit 5); address
  // only names a failure.
  void WaitReady(uint32_t address);
  // One poll as WaitReady makes it, nibble select included: flash data bits
  // 7-4 in bits 7-4 of the result (8 port accesses).
  uint8_t PollStatus();
  // The read cycle alone, at the address the last cycle latched: nibble
  // select, read strobe, the three status samples, end strobe (11 accesses).
  uint8_t ReadLatched();
  // A read cycle that latches only the address bytes that differ from the
  // ones this bus latched last (14 accesses within one 256-byte block); a
  // whole ReadByte while the latches are unknown.
  uint8_t ReadNext(uint32_t address);
  // The fast framing's cycles, used only once the board has proven that it
  // keeps its latches (and its nibble select) as they assume:
  // - only the address bytes that changed are latched, widened to a set the
  //   proof has shown (the low byte, the low and the middle one, all three);
  // - a value the data register holds already is not written again (the
  //   board sees the same lines either way);
  // - a read cycle starts with the nibble the data register selects as it
  //   stands (bit 0 of the address byte just latched), then selects the
  //   other one.
  // A write cycle in the fast framing: 7 accesses plus 4 per address byte
  // latched (3 where the data register holds the byte already); as WriteByte
  // while the latches are unknown.
  void WriteNext(TProAddressUse use, uint32_t address, uint8_t value);
  // WriteNext in the Fast framing, else WriteByte: the described cycle.
  void Write(TFraming framing, TProAddressUse use, uint32_t address, uint8_t value);
  // The read-back at the latched address: ReadLatched in the described
  // framing, ReadLatchedFast in a fast one.
  uint8_t ReadBack(TFraming framing);
  // The read cycle alone at the latched address, in the fast framing
  // (10 accesses when the data register selects a nibble already).
  uint8_t ReadLatchedFast();
  // Shows the mode's text, then writes its control register value.
  void SelectBankMode(int32_t mode);

 private:
  TAldraFlasher& flasher_;
  // The address bytes the board holds, as far as this bus knows: every
  // SetAddress sends all three and makes them known; Close and a bank mode
  // change make them unknown again.
  uint32_t latched_ = 0;
  bool latchKnown_ = false;
  // What the data register holds, as far as this bus knows: every write of
  // it goes through Data(), and an operation starts with Open().
  uint8_t data_ = 0;
  bool dataKnown_ = false;
  // Writes the data register (always).
  void Data(uint8_t value);
  // Writes it unless it holds value already (fast framing only).
  void DataFast(uint8_t value);
  // Latches the address bytes of address that differ from the latched ones,
  // widened to a set the framing proof shows; keepHigh leaves the high byte
  // as latched (a command cycle).
  void LatchChanged(uint32_t address, bool keepHigh);
};

class TOrvikProFlasher final : public TAldraFlasher {
 public:
  TOrvikProFlasher() : TAldraFlasher(TBoardKind::OrvikPro) {}
  // Board-level operations.
  void Strobe(uint8_t code) { bus_.Strobe(code); }
  void SetAddress(uint32_t address) { bus_.SetAddress(address); }
  void SectorErase(uint32_t address) { SendSectorErase(address); }

  void Open() override;
  void Close() override;
  uint8_t ReadByte(uint32_t address) override;
  void WriteByte(uint32_t address, uint8_t value) override;
  void WriteCommand(uint32_t address, uint8_t value) override;
  void WriteAnyAddress(uint32_t address, uint8_t value) override;
  void WaitReady(uint32_t address) override;
  uint8_t PollStatus(uint32_t address) override;
  uint8_t ReadNextByte(uint32_t address) override;
  void EraseRange(uint32_t address, uint32_t size) override;
  uint8_t DetectResult() override;
  void SelectBankMode(int32_t mode) override;
  int32_t GetBankModeRange(int32_t mode, uint32_t& address, uint32_t& size) override;
  void CheckDetected() override;
  bool SupportsSectorErase() override;
  bool CanFlashImage(TFlashImage& image) override;

 protected:
  uint8_t ReadProgrammedByte(uint32_t address) override;
  uint8_t PollData(uint32_t address) override;
  uint8_t ReadBack(uint32_t address) override;

 private:
  TProBus bus_{*this};
};

}  // namespace aldrabm
