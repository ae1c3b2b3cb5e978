// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The write that skips what is already right: it reads the target range
// first, erases only the erase units (64 KB sectors, or the whole chip on a
// board without sector erase) that hold a bit that must go from 0 back to 1
// (with one chip erase where that is every sector of the chip),
// and programs only the bytes that differ. After an erase, bytes that must end
// as 0xFF are not programmed; a read proves them blank. Every programmed byte
// is confirmed by the chip (Data# polling) and read back once
// (TAldraFlasher::ProgramPolled). A program never asks a 0 bit to become 1:
// the chip cannot do that and reports it as a failed program. When it
// returns, every byte of the range has been read after its last change (or,
// left alone, agreed with the file in a read that no erase of its sector
// followed): a verify of the range reads nothing new.
//
// Where the chip accepts unlock bypass, bytes are programmed in that mode: two
// bus cycles a byte instead of four. The first byte to program tries it; a
// chip without the mode ignores the try (the byte reads back as it was), gets
// the reset command and the standard sequence, and the driver keeps the
// answer for the session (TAldraFlasher::UnlockBypass). The mode is left
// before the final board check and on every failure.
//
// All three steps run inside one operation of the board's driver, so reads go
// through ReadNextByte. Each step shows its own status text and progress:
// "Reading ...", "Erasing...", "Programming ...", "Verifying ...".
#include <cstdint>
#include <functional>
#include <vector>

#include "chip/uFlasher.h"

namespace aldrabm {

// What a smart write did.
struct TSmartWriteCounts {
  uint32_t units = 0;        // erase units in the range
  uint32_t unitsErased = 0;  // erase units erased
  uint32_t programmed = 0;   // bytes programmed
  uint32_t provenBlank = 0;  // 0xFF bytes after an erase, proven by a read
  uint32_t unchanged = 0;    // bytes already right, left alone
  bool framingProvenByWrite = false;  // the fast framing proven on bytes the write programmed first
  bool Changed() const { return unitsErased != 0 || programmed != 0; }
};

// Opens the board and reads count bytes from address into out, showing
// status ("Reading NKB at ADDRESS..." when empty).
void ReadRange(TAldraFlasher& board, uint32_t address, uint32_t count, std::vector<uint8_t>& out,
               const std::string& status = "");

// A part of the flash: count bytes from address.
struct TFlashSpan {
  uint32_t address = 0;
  uint32_t count = 0;
};

// Called by SmartWrite once the write is planned and before its first erase
// or program, only when the write changes something, with the 64 KB sectors
// it will change (clipped to the range; every sector where the whole chip is
// erased). It may correct bytes of what was read (the caller's current) in
// those sectors; the plan is then made again from them. It stops the write by
// throwing.
using TBeforeChange = std::function<void(const std::vector<TFlashSpan>& changing)>;

// Writes count bytes of wanted at address, where current holds what
// ReadRange read there in the same operation. On a board without sector
// erase the range must be the whole flash whenever an erase is needed (the
// caller keeps the rest of the flash by splicing); on the others, a sector
// that needs an erase must lie wholly inside the range. Refuses either
// before anything reaches the board. Confirms at the end that the board
// still answers.
TSmartWriteCounts SmartWrite(TAldraFlasher& board, const uint8_t* wanted, const uint8_t* current, uint32_t address,
                             uint32_t count, const TBeforeChange& beforeChange = {});

// Opens the board, compares count bytes of wanted with the flash from
// address (the first difference is reported as VerifyBlock reports one) and
// confirms that the board still answers.
void VerifyRange(TAldraFlasher& board, const uint8_t* wanted, uint32_t address, uint32_t count);

}  // namespace aldrabm
