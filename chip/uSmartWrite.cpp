// SPDX-License-Identifier: GPL-3.0-or-later
#include "chip/uSmartWrite.h"

#include "base/uAbort.h"
#include "base/uFormat.h"
#include "chip/uFramingProof.h"
#include "chip/uProvenRead.h"

namespace aldrabm {

namespace {

constexpr uint32_t kBlockSize = 256;  // progress and abort checks go by blocks of this size
constexpr uint32_t kSectorSize = 0x10000;

std::string RangeStatus(const char* verb, uint32_t count, uint32_t address) {
  return Format("%s %0.0nKB at 0x%0.6x...", {verb, static_cast<double>(count) / 1024.0, address});
}

// Starts a step of its own on the progress display.
void BeginStep(TAldraFlasher& board, const std::string& status, uint32_t max) {
  IFlashObserver& observer = board.Observer();
  observer.SetPosition(0);
  observer.SetMax(static_cast<int32_t>(max));
  observer.SetStatus(status);
}

enum class TUnitPlan : uint8_t { Same, Program, Erase };

}  // namespace

void ReadRange(TAldraFlasher& board, uint32_t address, uint32_t count, std::vector<uint8_t>& out,
               const std::string& status) {
  BeginStep(board, status.empty() ? RangeStatus("Reading", count, address) : status, count);
  out.assign(count, 0xFF);
  board.Open();
  for (uint32_t offset = 0; offset < count; offset += kBlockSize) {
    board.Observer().CheckAbort();
    const uint32_t n = count - offset < kBlockSize ? count - offset : kBlockSize;
    for (uint32_t j = 0; j < n; ++j) out[offset + j] = board.ReadNextByte(address + offset + j);
    board.Observer().StepBy(static_cast<int32_t>(n));
  }
  if (count != 0) board.ConfirmStillDetected();
}

TSmartWriteCounts SmartWrite(TAldraFlasher& board, const uint8_t* wanted, const uint8_t* current, uint32_t address,
                             uint32_t count, const TBeforeChange& beforeChange) {
  TSmartWriteCounts counts;
  if (count == 0) return counts;
  const bool sectors = board.SupportsSectorErase();
  const auto flashSize = static_cast<uint32_t>(board.FlashSize());
  // An erase unit is a 64 KB sector, or the whole range where the board can
  // erase only the whole chip.
  const uint32_t unitSize = sectors ? kSectorSize : count;
  const uint32_t firstUnit = sectors ? address / kSectorSize : 0;
  const uint32_t lastUnit = sectors ? (address + count - 1) / kSectorSize : 0;
  auto unitOf = [&](uint32_t at) { return sectors ? at / kSectorSize - firstUnit : 0; };

  // The plan, from the bytes read: a unit whose bytes are all reached by
  // clearing bits needs only programming; one bit that must go from 0 back
  // to 1 needs an erase.
  std::vector<TUnitPlan> plan;
  auto makePlan = [&] {
    plan.assign(lastUnit - firstUnit + 1, TUnitPlan::Same);
    for (uint32_t i = 0; i < count; ++i) {
      if (wanted[i] == current[i]) continue;
      TUnitPlan& unit = plan[unitOf(address + i)];
      if (wanted[i] & ~current[i])
        unit = TUnitPlan::Erase;
      else if (unit == TUnitPlan::Same)
        unit = TUnitPlan::Program;
    }
  };
  makePlan();
  counts.units = static_cast<uint32_t>(plan.size());
  if (beforeChange) {
    // The 64 KB sectors whose contents the write changes: every one under an
    // erase, else those with a byte that differs.
    std::vector<TFlashSpan> changing;
    const uint32_t end = address + count;
    for (uint32_t s = address / kSectorSize * kSectorSize; s < end; s += kSectorSize) {
      const uint32_t from = s < address ? address : s;
      const uint32_t to = s + kSectorSize < end ? s + kSectorSize : end;
      bool changes = plan[unitOf(from)] == TUnitPlan::Erase;
      for (uint32_t at = from; !changes && at < to; ++at) changes = wanted[at - address] != current[at - address];
      if (changes) changing.push_back({from, to - from});
    }
    if (!changing.empty()) {
      beforeChange(changing);
      makePlan();
    }
  }
  for (uint32_t u = 0; u < plan.size(); ++u) {
    if (plan[u] != TUnitPlan::Erase) continue;
    ++counts.unitsErased;
    if (!sectors && (address != 0 || count != flashSize))
      throw EAldraError("The " + board.GetChipName() +
                        " erases only the whole chip: a write that needs an erase must cover the whole flash",
                        fkUsage);
    const uint32_t start = (firstUnit + u) * kSectorSize;
    if (sectors && (start < address || start + kSectorSize > address + count))
      throw EAldraError(Format("The sector at 0x%0.6x needs an erase but reaches outside the range written", {start}),
                        fkUsage);
  }

  if (counts.unitsErased != 0) {
    BeginStep(board, "Erasing...", counts.unitsErased * unitSize);
    if (sectors && address == 0 && count == flashSize && counts.unitsErased == counts.units) {
      // Every sector of the chip: one chip erase does the same in less time
      // than the sectors one by one (25 s against 32 s on the 16 Mbit part).
      board.EraseRange(0, flashSize);
    } else {
      for (uint32_t u = 0; u < plan.size(); ++u) {
        if (plan[u] != TUnitPlan::Erase) continue;
        if (sectors)
          board.EraseRange((firstUnit + u) * kSectorSize, kSectorSize);
        else
          board.EraseRange(0, flashSize);
      }
    }
  }

  bool programs = counts.unitsErased != 0;
  for (TUnitPlan p : plan) programs = programs || p == TUnitPlan::Program;
  if (!programs) {
    counts.unchanged = count;
    return counts;
  }

  // In address order, so the first byte that cannot be made right is the
  // one reported (but for the sample below, which goes first).
  BeginStep(board, RangeStatus("Programming", count, address), count);
  bool inBypass = false;
  auto leaveBypass = [&] {
    if (!inBypass) return;
    inBypass = false;
    board.ExitUnlockBypass();
  };
  // Each programmed byte: the chip's confirmation (Data# polling), then one
  // read-back, compared here; a byte that differs is read until it settles
  // (CheckByte) before it counts. before: what the byte holds now (0xFF
  // after an erase).
  auto program = [&](uint32_t at, uint8_t value, uint8_t before) {
    if (board.UnlockBypass() == TUnlockBypass::Unknown) {
      // The first byte tries unlock bypass: a chip without it ignores the
      // sequence and the byte reads back as it was.
      board.EnterUnlockBypass();
      inBypass = true;
      uint8_t read = board.ProgramBypassedPolled(at, value);
      if (read != value && read != before) read = SettleByte(board, at, {read});
      if (read == value) {
        board.SetUnlockBypass(TUnlockBypass::Present);
        return;
      }
      if (read != before) {
        // The chip did program, and the byte did not take.
        leaveBypass();
        board.CheckByte(at, read, value);
      }
      inBypass = false;
      board.SetUnlockBypass(TUnlockBypass::Absent);
      board.ExitIdMode();  // the reset command: reading again
      board.CheckByte(at, board.ProgramPolled(at, value), value);
      return;
    }
    if (!inBypass) {
      if (board.UnlockBypass() != TUnlockBypass::Present) {
        board.CheckByte(at, board.ProgramPolled(at, value), value);
        return;
      }
      board.EnterUnlockBypass();
      inBypass = true;
    }
    const uint8_t read = board.ProgramBypassedPolled(at, value);
    if (read != value) {
      // A flaky line must neither fail a byte that took nor pass one that
      // did not: the byte is read until it settles.
      leaveBypass();
      board.CheckByte(at, read, value);
    }
  };
  // One byte of the range: programmed, proven blank, or left alone.
  auto writeByte = [&](uint32_t i) {
    const uint32_t at = address + i;
    if (plan[unitOf(at)] == TUnitPlan::Erase) {
      if (wanted[i] != 0xFF) {
        program(at, wanted[i], 0xFF);
        ++counts.programmed;
        return;
      }
      // An erase can end as if it had worked on a protected sector: every
      // byte it was to leave at 0xFF is read once after it, here. The
      // bypass mode reads the array as the standard one does.
      ++counts.provenBlank;
      const uint8_t read = board.ReadNextByte(at);
      if (read != 0xFF) {
        // Left before the settling reads: they are whole read cycles.
        leaveBypass();
        board.CheckByte(at, read, 0xFF);
      }
    } else if (wanted[i] != current[i]) {
      program(at, wanted[i], current[i]);  // clears bits only
      ++counts.programmed;
    } else {
      // Already right: it agreed with the file in the first read (and, in a
      // sector the write changes, in the second), and no erase of its sector
      // followed. Reading it again would prove nothing more.
      ++counts.unchanged;
    }
  };
  // A board whose proof kept the described framing for want of bytes that
  // vary (blank, or one value throughout) proves it on the bytes the write
  // puts there: the proof's sample is programmed first, each byte read back
  // in the described framing, then the proof reads it in both framings as
  // it reads any flash. Only a write large enough to repay the sample does.
  std::vector<bool> done;
  uint32_t toProgram = 0;
  for (uint32_t i = 0; i < count; ++i)
    toProgram += plan[unitOf(address + i)] == TUnitPlan::Erase ? wanted[i] != 0xFF : wanted[i] != current[i];
  const bool proveAsWeGo = board.FramingProvableByWrite() && board.Framing() == TFraming::Described &&
                           toProgram >= kSectorSize;
  try {
    if (proveAsWeGo) {
      done.assign(count, false);
      for (const TFlashSpan& run : ProofSampleOf(wanted, address, count)) {
        board.Observer().CheckAbort();
        for (uint32_t at = run.address; at < run.address + run.count; ++at) {
          writeByte(at - address);
          done[at - address] = true;
        }
      }
      // The proof enters identification mode, which the bypass mode ignores.
      leaveBypass();
      counts.framingProvenByWrite = ProveFastFramingAgain(board, address, count);
    }
    for (uint32_t offset = 0; offset < count; offset += kBlockSize) {
      const uint32_t n = count - offset < kBlockSize ? count - offset : kBlockSize;
      for (uint32_t j = 0; j < n; ++j)
        if (done.empty() || !done[offset + j]) writeByte(offset + j);
      board.Observer().StepBy(static_cast<int32_t>(n));
      board.Observer().CheckAbort();
    }
    leaveBypass();
  } catch (...) {
    // A chip left in the mode would not answer the identification that
    // every later operation starts with.
    if (inBypass) {
      inBypass = false;
      try {
        board.ExitUnlockBypass();
      } catch (...) {
        // The first failure is the one to report.
      }
    }
    throw;
  }
  board.ConfirmStillDetected();
  return counts;
}

void VerifyRange(TAldraFlasher& board, const uint8_t* wanted, uint32_t address, uint32_t count) {
  BeginStep(board, RangeStatus("Verifying", count, address), count);
  board.Open();
  board.CompareRun(wanted, address, count);
  if (count != 0) board.ConfirmStillDetected();
}

}  // namespace aldrabm
