// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Aldra Pro board (1 MB flash, device code 0x01D5: its row of the board
// table, base/uBoards.h). It is driven over the
// parallel port exactly like the Orvik Pro (the Pro framing of uOrvikPro);
// what differs is the flash size, the device code, the name and the message.
#include <cstdint>
#include <string>

#include "chip/uFlasher.h"
#include "chip/uOrvikPro.h"

namespace aldrabm {

class TAldraProFlasher final : public TAldraFlasher {
 public:
  TAldraProFlasher() : TAldraFlasher(TBoardKind::AldraPro) {}
  // Board-level operations.
  void Strobe(uint8_t code) { bus_.Strobe(code); }
  void SetAddress(uint32_t address) { bus_.SetAddress(address); }
  void SectorErase(uint32_t address) { SendSectorErase(address); }

  // The name, sizes and device code are the base class's, from the board's row.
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
