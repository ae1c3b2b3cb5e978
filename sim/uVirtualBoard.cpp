// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/uVirtualBoard.h"

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"

namespace aldrabm {

// The port path below runs for every access the drivers make, hundreds of
// millions of them in a test that writes a whole chip. Under the undefined-
// behaviour sanitizer every member access there would first check the dynamic
// type of `this` (-fsanitize=vptr), which costs more than the board's own
// work; the virtual call into In/Out has already settled that type, and the
// address sanitizer still checks every access. Other checks stay on.
#if defined(__has_attribute)
#if __has_attribute(no_sanitize)
#define ALDRABM_PORT_PATH __attribute__((no_sanitize("vptr")))
#endif
#endif
#ifndef ALDRABM_PORT_PATH
#define ALDRABM_PORT_PATH
#endif

namespace {

constexpr uint32_t kSectorSize = 0x10000;

// A sector erase begins once no further (sector, 30) has come for this long.
constexpr uint64_t kSectorEraseTimeoutMicros = 50;
// While the chip is busy its file's clock pair is refreshed this often (in
// port accesses): one read of the wall clock per so many, never per access.
constexpr uint64_t kClockPairAccesses = 4096;

// The head of a board file's record.
constexpr char kRecordMagic[16] = "aldrabm chip\n";
constexpr uint32_t kRecordVersion = 1;

// Status bits 6-3 carry a nibble; everything else reads 0 on an attached board.
constexpr uint8_t NibbleToStatus(uint8_t nibble) { return static_cast<uint8_t>((nibble & 0x0F) << 3); }

// LPC clock numbers within a cycle (the clock a rising edge ends).
constexpr int kLpcStart = 1, kLpcType = 2, kLpcLastAddress = 10, kLpcLast = 17;
// Read cycle.
constexpr int kReadTar1 = 12, kReadSync = 13, kReadDataLow = 14, kReadDataHigh = 15, kReadTarBack = 16;
// Write cycle.
constexpr int kWriteDataLow = 11, kWriteDataHigh = 12, kWriteTar1 = 14, kWriteSync = 15, kWriteTarBack = 16;

const char* const kFramingNames[] = {
    "strobe with unknown code 0",
    "strobe code not set up before the strobe",
    "strobe code changed while the strobe was low",
    "cycle not ended before the next strobe",
    "data register changed under a latch or write strobe",
    "host drove LAD while the board drove it",
    "host drove LAD in the second turnaround clock",
    "LFRAME# asserted while a cycle ran",
    "write cycle cut short before its data phase ended",
    "LFRAME# with a start nibble for another device",
    "unknown LPC cycle type",
};
static_assert(sizeof(kFramingNames) / sizeof(kFramingNames[0]) == static_cast<size_t>(TFramingError::Count));

}  // namespace

uint32_t BoardFlashSize(TBoardKind kind) {
  if (const TBoardFacts* board = FindBoard(kind)) return board->flashSize;
  uint32_t smallest = LargestFlashSize();
  for (const TBoardFacts& b : Boards()) smallest = std::min(smallest, b.flashSize);
  return smallest;
}

uint16_t BoardDeviceCode(TBoardKind kind) {
  const TBoardFacts* board = FindBoard(kind);
  return board ? board->deviceCode : 0;
}

uint64_t BoardChipEraseMicros(TBoardKind kind) { return kind == TBoardKind::OrvikPro ? 25000000u : 16000000u; }

const char* FramingErrorName(TFramingError kind) {
  auto i = static_cast<size_t>(kind);
  return i < static_cast<size_t>(TFramingError::Count) ? kFramingNames[i] : "";
}

TVirtualBoard::TVirtualBoard(TBoardKind kind, uint16_t base, uint32_t seed)
    : kind_(kind),
      base_(base),
      seed_(seed),
      rng_(0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(seed) * 0xD1B54A32D192ED03ull + 1)),
      flash_(BoardFlashSize(kind), 0xFF),
      addressMask_(BoardFlashSize(kind) - 1) {
  randomWeakAddress_ = NextRandom() & addressMask_;
  timing_.chipEraseMicros = BoardChipEraseMicros(kind);
}

TVirtualBoard::~TVirtualBoard() {
  try {
    Close();
  } catch (...) {
    // The owner calls Close() itself to see a failed write; a destructor must not throw.
  }
}

ALDRABM_PORT_PATH uint32_t TVirtualBoard::NextRandom() {
  // xorshift64*: small, fast and the same on every platform, so a seed repeats.
  rng_ ^= rng_ >> 12;
  rng_ ^= rng_ << 25;
  rng_ ^= rng_ >> 27;
  return static_cast<uint32_t>((rng_ * 0x2545F4914F6CDD1Dull) >> 32);
}

ALDRABM_PORT_PATH bool TVirtualBoard::Attached() {
  return kind_ != TBoardKind::None && !faults_.noBoard && !fileFailed_ &&
         (faults_.unplugAfter == 0 || accesses_ <= faults_.unplugAfter);
}

ALDRABM_PORT_PATH void TVirtualBoard::Framing(TFramingError kind) {
  ++framing_[static_cast<int>(kind)];
  if (kind != TFramingError::LpcBadStart) lastFraming_ = static_cast<int>(kind);
}

uint64_t TVirtualBoard::FramingErrors() const {
  uint64_t total = 0;
  for (int k = 0; k < static_cast<int>(TFramingError::Count); ++k)
    if (k != static_cast<int>(TFramingError::LpcBadStart)) total += framing_[k];
  return total;
}

const char* TVirtualBoard::LastFramingError() const {
  return lastFraming_ < 0 ? "" : kFramingNames[lastFraming_];
}

void TVirtualBoard::ResetCounters() {
  std::fill(std::begin(framing_), std::end(framing_), 0);
  lastFraming_ = -1;
  accesses_ = chipReads_ = chipWrites_ = programs_ = chipErases_ = sectorErases_ = 0;
  nextRefresh_ = 0;  // counted from the new start
  writesWhileBusy_ = boardResets_ = failedPrograms_ = 0;
}

// ---------------------------------------------------------------- port access

ALDRABM_PORT_PATH void TVirtualBoard::Pace() {
  const uint64_t wall = paceClock_ ? paceClock_() : IPortBackend::NowMicroseconds();
  if (paceStart_ == 0) paceStart_ = wall - clockMicros_;
  const uint64_t real = wall - paceStart_;
  // Time passes on a real board while nobody drives its port (a program
  // that waits on its user, a slow machine): the clock follows, so a chip
  // busy meanwhile is as far on as a real one, and an erase begun later
  // takes its whole time rather than catching up on the idle time.
  if (real > clockMicros_) {
    clockMicros_ = real;
    return;
  }
  // A few milliseconds ahead before it sleeps: a sleep per access would cost
  // far more than the access it paces.
  if (clockMicros_ > real + 2000) std::this_thread::sleep_for(std::chrono::microseconds(clockMicros_ - real));
}

ALDRABM_PORT_PATH uint8_t TVirtualBoard::In(uint16_t port) {
  clockMicros_ += timing_.accessMicros;
  if (timing_.pace) Pace();
  const uint16_t offset = static_cast<uint16_t>(port - base_);
  if (offset > 2) return 0xFF;
  ++accesses_;
  uint8_t value = 0xFF;
  if (Attached()) {
    switch (offset) {
      case 0: value = data_; break;
      case 1: value = kind_ == TBoardKind::AldraLite ? LpcStatus() : ProStatus(); break;
      default: value = control_; break;
    }
  }
  if (accesses_ >= nextRefresh_) ClockPairTick();
  if (accesses_ == faults_.killAt) KillSelf();
  return value;
}

ALDRABM_PORT_PATH void TVirtualBoard::Out(uint16_t port, uint8_t value) {
  clockMicros_ += timing_.accessMicros;
  if (timing_.pace) Pace();
  const uint16_t offset = static_cast<uint16_t>(port - base_);
  if (offset > 2) return;
  ++accesses_;
  const bool attached = Attached();
  if (offset == 0) {
    data_ = value;
    if (attached) {
      if (kind_ == TBoardKind::AldraLite)
        LpcData(value);
      else
        ProData(value);
    }
  } else if (offset == 2) {  // the status register (1) takes no writes
    control_ = value;
    if (value & 0x08) restingControl_ = value;
    // The Pro boards see the control lines; the Lite has none wired.
    if (attached && kind_ != TBoardKind::AldraLite) ProControl(value);
  }
  if (accesses_ >= nextRefresh_) ClockPairTick();
  if (accesses_ == faults_.killAt) KillSelf();
}

ALDRABM_PORT_PATH uint8_t TVirtualBoard::StatusLines(uint8_t nibble) {
  uint8_t status = NibbleToStatus(nibble);
  if (faults_.stuckLine >= 3 && faults_.stuckLine <= 6) {
    const uint8_t bit = static_cast<uint8_t>(1u << faults_.stuckLine);
    status = faults_.stuckLevel ? static_cast<uint8_t>(status | bit) : static_cast<uint8_t>(status & ~bit);
  }
  if (faults_.flakyPpm != 0 && NextRandom() % 1000000u < faults_.flakyPpm)
    status ^= static_cast<uint8_t>(0x08u << (NextRandom() & 3u));
  return status;
}

// ---------------------------------------------------------------- Pro framing

ALDRABM_PORT_PATH void TVirtualBoard::ProControl(uint8_t value) {
  const bool wasLow = !(proSeenControl_ & 0x08);
  const uint8_t previous = proSeenControl_;
  proSeenControl_ = value;
  const bool low = !(value & 0x08);
  const uint8_t code = value & 0x07;
  if (wasLow) {
    // Inside a strobe the code lines must hold still until the strobe has risen.
    if (code != proStrobeCode_) Framing(TFramingError::ProStrobeHold);
    return;
  }
  if (!low) return;  // a resting value (cycle code or bank mode) changes nothing on the bus

  // Falling strobe: the decoder acts on the code standing on the lines.
  if ((previous & 0x07) != code) Framing(TFramingError::ProStrobeSetup);
  proStrobeCode_ = code;
  proStrobeData_ = data_;
  switch (code) {
    case 0:
      Framing(TFramingError::ProUnknownCode);
      break;
    case 1:
      if (proCycle_ != TProCycle::Idle) Framing(TFramingError::ProCycleNotEnded);
      proSample_ = ChipRead(proAddress_ & addressMask_);
      proCycle_ = TProCycle::Reading;
      break;
    case 2:
      if (proCycle_ != TProCycle::Idle) Framing(TFramingError::ProCycleNotEnded);
      // A flash ignores WE# while its outputs are enabled.
      if (proCycle_ != TProCycle::Reading) ChipWrite(proAddress_ & addressMask_, data_);
      proCycle_ = TProCycle::Written;
      break;
    case 3:
    case 4:
      proCycle_ = TProCycle::Idle;
      break;
    default: {  // 5, 6, 7: address latches
      if (proCycle_ != TProCycle::Idle) Framing(TFramingError::ProCycleNotEnded);
      if (faults_.noFastLatch) {
        proAddress_ = ((proAddress_ << 8) | data_) & 0xFFFFFFu;
        break;
      }
      const int shift = (7 - code) * 8;
      proAddress_ = (proAddress_ & ~(0xFFu << shift)) | (static_cast<uint32_t>(data_) << shift);
      break;
    }
  }
}

ALDRABM_PORT_PATH void TVirtualBoard::ProData(uint8_t value) {
  // Latches and the flash take the data lines while the strobe is low.
  const bool strobeLow = !(proSeenControl_ & 0x08);
  if (strobeLow && (proStrobeCode_ == 2 || proStrobeCode_ >= 5) && value != proStrobeData_)
    Framing(TFramingError::ProDataUnderStrobe);
}

ALDRABM_PORT_PATH uint8_t TVirtualBoard::ProStatus() {
  // Outside a read cycle the flash's outputs are off and the pulled-up bus reads 1111.
  uint8_t nibble = 0x0F;
  if (proCycle_ == TProCycle::Reading) nibble = (data_ & 0x01) ? (proSample_ >> 4) : (proSample_ & 0x0F);
  return StatusLines(nibble);
}

// ---------------------------------------------------------------- LPC framing

ALDRABM_PORT_PATH void TVirtualBoard::LpcData(uint8_t value) {
  const uint8_t previous = lpcSeenData_;
  lpcSeenData_ = value;
  const bool hostDrives = !(value & 0x80);
  if (hostDrives && !lpcContended_) {
    if (lpcDrive_) {
      Framing(TFramingError::LpcContention);
      lpcContended_ = true;
    } else if (lpcMustRelease_) {
      Framing(TFramingError::LpcTurnaround);
      lpcContended_ = true;
    }
  }
  if ((previous & 0x40) && !(value & 0x40)) lpcFallLines_ = previous;
  if (!(previous & 0x40) && (value & 0x40))
    LpcRisingEdge(faults_.threeWriteClock ? static_cast<uint8_t>(lpcFallLines_ | 0x40) : value);
}

ALDRABM_PORT_PATH void TVirtualBoard::LpcRisingEdge(uint8_t value) {
  // What this edge samples belongs to the clock it ends; what the board drives
  // next starts now.
  lpcDrive_ = false;
  lpcMustRelease_ = false;
  lpcContended_ = false;

  if (!(value & 0x10)) {  // LRESET# low
    if (!lpcInReset_) ++boardResets_;
    lpcInReset_ = true;
    lpcPhase_ = 0;
    ChipReset();
    return;
  }
  lpcInReset_ = false;

  const uint8_t lad = (value & 0x80) ? 0x0F : (value & 0x0F);  // a released bus is pulled up
  if (!(value & 0x20)) {  // LFRAME# low
    if (lpcPhase_ >= kLpcStart + 1) {
      if (lpcWrite_ && lpcPhase_ < kWriteDataHigh)
        Framing(TFramingError::LpcWriteIncomplete);
      else
        Framing(TFramingError::LpcCycleCutShort);
    }
    if (lad == 0x0)
      lpcPhase_ = kLpcStart;
    else {
      if (lad != 0x0F) Framing(TFramingError::LpcBadStart);  // 1111 is a legitimate abort
      lpcPhase_ = 0;
    }
    return;
  }
  if (lpcPhase_ == 0) return;  // idle clock

  const int clock = lpcPhase_ + 1;
  if (clock == kLpcType) {
    if (lad == 0x4)
      lpcWrite_ = false;
    else if (lad == 0x6)
      lpcWrite_ = true;
    else {
      Framing(TFramingError::LpcBadCycleType);
      lpcPhase_ = 0;
      return;
    }
    lpcAddress_ = 0;
  } else if (clock <= kLpcLastAddress) {
    lpcAddress_ = (lpcAddress_ << 4) | lad;
    if (clock == kLpcLastAddress && !lpcWrite_) lpcData_ = ChipRead(lpcAddress_ & addressMask_);
  } else if (lpcWrite_ && clock == kWriteDataLow) {
    lpcData_ = lad;
  } else if (lpcWrite_ && clock == kWriteDataHigh) {
    lpcData_ = static_cast<uint8_t>(lpcData_ | (lad << 4));
    ChipWrite(lpcAddress_ & addressMask_, lpcData_);
  }

  lpcPhase_ = clock == kLpcLast ? 0 : clock;
  const int next = clock + 1;
  const uint8_t sync = faults_.syncNibble >= 0 ? static_cast<uint8_t>(faults_.syncNibble & 0x0F) : 0x0;
  if (!lpcWrite_) {
    if (next == kReadTar1) lpcMustRelease_ = true;
    else if (next == kReadSync) lpcDrive_ = true, lpcDriveNibble_ = sync;
    else if (next == kReadDataLow) lpcDrive_ = true, lpcDriveNibble_ = lpcData_ & 0x0F;
    else if (next == kReadDataHigh) lpcDrive_ = true, lpcDriveNibble_ = lpcData_ >> 4;
    else if (next == kReadTarBack) lpcDrive_ = true, lpcDriveNibble_ = 0x0F;
  } else {
    if (next == kWriteTar1) lpcMustRelease_ = true;
    else if (next == kWriteSync) lpcDrive_ = true, lpcDriveNibble_ = sync;
    else if (next == kWriteTarBack) lpcDrive_ = true, lpcDriveNibble_ = 0x0F;
  }
  if (lpcPhase_ == 0) lpcDrive_ = lpcMustRelease_ = false;
  // The write that made this edge may already drive LAD into the board's clock.
  if (lpcDrive_ && !(value & 0x80)) {
    Framing(TFramingError::LpcContention);
    lpcContended_ = true;
  }
}

ALDRABM_PORT_PATH uint8_t TVirtualBoard::LpcStatus() {
  const bool hostDrives = !(lpcSeenData_ & 0x80);
  uint8_t nibble = 0x0F;  // undriven lines read 1
  if (hostDrives) nibble = lpcSeenData_ & 0x0F;
  if (lpcDrive_) nibble &= lpcDriveNibble_;  // a fight between drivers: the low side wins
  return StatusLines(nibble);
}

// ---------------------------------------------------------------- flash chip

ALDRABM_PORT_PATH bool TVirtualBoard::SectorProtected(uint32_t address) const {
  const uint32_t sector = (address & addressMask_) / kSectorSize;
  return sector < 32 && ((faults_.protectedSectors >> sector) & 1u);
}

std::vector<uint8_t>& TVirtualBoard::Flash() {
  (void)StillBusy();
  return flash_;
}

ALDRABM_PORT_PATH void TVirtualBoard::RefreshClockPair() {
  pairClock_ = clockMicros_;
  pairWall_ = wallClock_();
  pairDirty_ = true;
}

ALDRABM_PORT_PATH void TVirtualBoard::ClockPairTick() {
  // Only a busy chip's future depends on the clock; an idle one's file is
  // left alone.
  if (op_ == TOp::None) {
    nextRefresh_ = UINT64_MAX;
    return;
  }
  nextRefresh_ = accesses_ + kClockPairAccesses;
  RefreshClockPair();
  Publish();
}

ALDRABM_PORT_PATH void TVirtualBoard::StartBusy(TOp op, uint64_t micros, uint8_t dq7) {
  op_ = op;
  stuck_ = faults_.stuckBusy;
  opStart_ = eraseBegins_ = clockMicros_;
  opEnd_ = clockMicros_ + micros;
  busyDq7_ = static_cast<uint8_t>(dq7 & 0x80);
  eraseSectors_ = eraseSelected_ = erasedSectors_ = 0;
  // A stuck operation looks at its fault at every access.
  nextEvent_ = stuck_ ? 0 : opEnd_;
  // The operation's times are on the board's clock; the next run goes on
  // from them by the wall time that passed.
  RefreshClockPair();
  nextRefresh_ = accesses_ + kClockPairAccesses;
}

ALDRABM_PORT_PATH void TVirtualBoard::StartErase(TOp op, uint32_t sectors, uint32_t selected, uint64_t micros) {
  if (op == TOp::ChipErase) {
    StartBusy(op, micros, 0);
  } else {
    // A sector erase takes its time per sector given; it begins once the
    // time-out for more sectors has run out, its time counted from the last
    // (sector, 30).
    StartBusy(op, micros * static_cast<uint64_t>(std::popcount(selected)), 0);
    eraseBegins_ = clockMicros_ + std::min(kSectorEraseTimeoutMicros, micros);
  }
  eraseSectors_ = sectors;
  eraseSelected_ = selected;
  if (!stuck_ && sectors != 0) nextEvent_ = std::min(opEnd_, SectorDoneAt(0));
}

ALDRABM_PORT_PATH uint64_t TVirtualBoard::SectorDoneAt(uint32_t k) const {
  const auto n = static_cast<uint64_t>(std::popcount(eraseSectors_));
  return eraseBegins_ + (k + 1) * (opEnd_ - eraseBegins_) / n;
}

ALDRABM_PORT_PATH void TVirtualBoard::EraseSectorNow(uint32_t sector) {
  const uint32_t start = sector * kSectorSize;
  if (start >= flash_.size() || SectorProtected(start)) return;
  std::fill_n(flash_.begin() + start, kSectorSize, 0xFF);
  WriteThrough(start, kSectorSize);
}

ALDRABM_PORT_PATH void TVirtualBoard::EndOperation() {
  op_ = TOp::None;
  stuck_ = false;
  opStart_ = eraseBegins_ = opEnd_ = 0;
  eraseSectors_ = eraseSelected_ = erasedSectors_ = 0;
  busyDq7_ = 0;
  nextEvent_ = UINT64_MAX;
}

ALDRABM_PORT_PATH void TVirtualBoard::Progress() {
  // A failed program toggles until the reset command, whatever the time.
  if (failed_) {
    nextEvent_ = UINT64_MAX;
    return;
  }
  auto nthSector = [this](uint32_t k) {
    for (uint32_t s = 0; s < 32; ++s)
      if (((eraseSectors_ >> s) & 1u) && k-- == 0) return s;
    return 32u;
  };
  const auto n = static_cast<uint32_t>(std::popcount(eraseSectors_));
  if (stuck_) {
    if (faults_.stuckBusy) return;
    // The fault lifted: the operation ends now, whole.
    for (; erasedSectors_ < n; ++erasedSectors_) EraseSectorNow(nthSector(erasedSectors_));
    EndOperation();
    Publish();
    return;
  }
  bool changed = false;
  for (; erasedSectors_ < n && clockMicros_ >= SectorDoneAt(erasedSectors_); ++erasedSectors_) {
    EraseSectorNow(nthSector(erasedSectors_));
    changed = true;
  }
  if (clockMicros_ >= opEnd_) {
    EndOperation();
    changed = true;
  } else {
    nextEvent_ = erasedSectors_ < n ? std::min(opEnd_, SectorDoneAt(erasedSectors_)) : opEnd_;
  }
  if (changed) Publish();
}

ALDRABM_PORT_PATH void TVirtualBoard::ChipReset() {
  // The reset line stops an erase where it stands: what it finished stays
  // erased, the rest as it was.
  seq_ = TSeq::Read;
  idMode_ = false;
  bypassMode_ = false;
  failed_ = false;
  EndOperation();
  Publish();
}

void TVirtualBoard::RestChip() {
  seq_ = TSeq::Read;
  idMode_ = false;
  bypassMode_ = false;
  failed_ = false;
  toggle_ = dq2_ = false;
  EndOperation();
}

ALDRABM_PORT_PATH uint8_t TVirtualBoard::ChipRead(uint32_t address) {
  ++chipReads_;
  if (StillBusy()) {
    toggle_ = !toggle_;
    auto status = static_cast<uint8_t>(busyDq7_ | (toggle_ ? 0x40 : 0x00) | (failed_ ? 0x20 : 0x00));
    if (op_ != TOp::Program) {
      if (clockMicros_ >= eraseBegins_) status |= 0x08;
      if ((eraseSectors_ >> ((address & addressMask_) / kSectorSize)) & 1u) dq2_ = !dq2_;
    }
    if (dq2_) status |= 0x04;
    Publish();
    return status;
  }
  if (idMode_) {
    const uint16_t id = faults_.idCode >= 0 ? static_cast<uint16_t>(faults_.idCode) : BoardDeviceCode(kind_);
    switch (address & 0x03) {
      case 0: return static_cast<uint8_t>(id >> 8);
      case 1: return static_cast<uint8_t>(id & 0xFF);
      case 2: return SectorProtected(address) ? 0x01 : 0x00;
      default: return 0x00;
    }
  }
  return flash_[address];
}

ALDRABM_PORT_PATH void TVirtualBoard::ProgramCell(uint32_t address, uint8_t data) {
  ++programs_;
  uint8_t& cell = flash_[address];
  bool fails = false;
  // A protected sector ignores the program altogether.
  if (!SectorProtected(address)) {
    const int64_t weak = faults_.weakAddress == TSimFaults::kRandomAddress ? randomWeakAddress_ : faults_.weakAddress;
    fails = (data & ~cell) != 0 ||
            (faults_.failAddress >= 0 && static_cast<uint32_t>(faults_.failAddress & addressMask_) == address);
    if (weak >= 0 && static_cast<uint32_t>(weak & addressMask_) == address)
      cell = faults_.weakResult;
    else
      cell &= data;
    WriteThrough(address, 1);
  }
  StartBusy(TOp::Program, timing_.programMicros, static_cast<uint8_t>(~data));
  if (fails) {
    ++failedPrograms_;
    failed_ = true;
    nextEvent_ = UINT64_MAX;
  }
}

ALDRABM_PORT_PATH void TVirtualBoard::ChipWrite(uint32_t address, uint8_t data) {
  ++chipWrites_;
  ChipDecode(address, data);
  // An operation of no time is over before the next access.
  (void)StillBusy();
  Publish();
}

ALDRABM_PORT_PATH void TVirtualBoard::ChipDecode(uint32_t address, uint8_t data) {
  if (failed_) {
    // Only the reset command ends a failed operation.
    if (data == 0xF0) {
      const bool bypass = bypassMode_;
      ChipReset();
      bypassMode_ = bypass;  // the reset ends the failure, not the mode
      return;
    }
    ++writesWhileBusy_;
    return;
  }
  if (StillBusy()) {
    if (op_ == TOp::SectorErase && clockMicros_ < eraseBegins_) {
      // The time-out after a sector erase command: one more sector, or the
      // end of the erase before it began.
      if (data == 0x30) {
        ++sectorErases_;
        const uint32_t bit = 1u << ((address & addressMask_) / kSectorSize);
        const uint32_t selected = eraseSelected_ | bit;
        const uint32_t sectors = SectorProtected(address) ? eraseSectors_ : eraseSectors_ | bit;
        const bool stuck = stuck_;
        StartErase(TOp::SectorErase, sectors, selected, timing_.sectorEraseMicros);
        stuck_ = stuck;
        if (stuck_) nextEvent_ = 0;
      } else {
        EndOperation();
        seq_ = TSeq::Read;
        idMode_ = false;
      }
      return;
    }
    ++writesWhileBusy_;
    return;
  }
  if (bypassMode_) {
    // Only the bypass program and the way out are decoded here.
    switch (seq_) {
      case TSeq::BypassProgram:
        seq_ = TSeq::Read;
        ProgramCell(address, data);
        return;
      case TSeq::BypassLeave:
        seq_ = TSeq::Read;
        if (data == 0x00) bypassMode_ = false;
        return;
      default:
        if (data == 0xA0)
          seq_ = TSeq::BypassProgram;
        else if (data == 0x90)
          seq_ = TSeq::BypassLeave;
        else
          seq_ = TSeq::Read;
        return;
    }
  }
  const uint32_t a15 = address & 0x7FFF;  // the command decoder sees A14-A0
  const bool at5555 = a15 == 0x5555, at2AAA = a15 == 0x2AAA;
  auto broken = [this] {
    seq_ = TSeq::Read;
    idMode_ = false;
  };
  if (data == 0xF0 && seq_ != TSeq::Program) {  // reset from anywhere in a sequence
    broken();
    return;
  }
  switch (seq_) {
    case TSeq::Read:
      if (at5555 && data == 0xAA)
        seq_ = TSeq::Unlock1;
      else
        broken();
      return;
    case TSeq::Unlock1:
      if (at2AAA && data == 0x55)
        seq_ = TSeq::Unlock2;
      else
        broken();
      return;
    case TSeq::Unlock2:
      if (at5555 && data == 0xA0) {
        seq_ = TSeq::Program;
      } else if (at5555 && data == 0x80) {
        seq_ = TSeq::Erase;
      } else if (at5555 && data == 0x90) {
        seq_ = TSeq::Read;
        idMode_ = true;
      } else if (at5555 && data == 0x20 && unlockBypass_) {
        seq_ = TSeq::Read;
        bypassMode_ = true;
        ++bypassEntries_;
      } else {
        broken();
      }
      return;
    case TSeq::Program:
      broken();
      ProgramCell(address, data);
      return;
    case TSeq::Erase:
      if (at5555 && data == 0xAA)
        seq_ = TSeq::EraseUnlock1;
      else
        broken();
      return;
    case TSeq::EraseUnlock1:
      if (at2AAA && data == 0x55)
        seq_ = TSeq::EraseUnlock2;
      else
        broken();
      return;
    case TSeq::BypassProgram:
    case TSeq::BypassLeave:  // decoded above, in the mode
      broken();
      return;
    case TSeq::EraseUnlock2:
      if (at5555 && data == 0x10) {
        broken();
        ++chipErases_;
        uint32_t sectors = 0, all = 0;
        for (uint32_t s = 0; s * kSectorSize < flash_.size(); ++s) {
          all |= 1u << s;
          if (!SectorProtected(s * kSectorSize)) sectors |= 1u << s;
        }
        StartErase(TOp::ChipErase, sectors, all, timing_.chipEraseMicros);
      } else if (data == 0x30) {
        broken();
        ++sectorErases_;
        const uint32_t bit = 1u << ((address & addressMask_) / kSectorSize);
        StartErase(TOp::SectorErase, SectorProtected(address) ? 0 : bit, bit, timing_.sectorEraseMicros);
      } else {
        broken();
      }
      return;
  }
}
// ---------------------------------------------------------------- persistence

uint64_t BoardFileSize(TBoardKind kind) { return uint64_t{BoardFlashSize(kind)} + kBoardRecordBytes; }

uint64_t SystemWallMicros() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

TVirtualBoard::TChipState TVirtualBoard::CurrentState() const {
  TChipState st;
  st.seq = static_cast<uint8_t>(seq_);
  st.idMode = idMode_;
  st.bypassMode = bypassMode_;
  st.op = static_cast<uint8_t>(op_);
  st.stuck = stuck_;
  st.failed = failed_;
  st.dq6 = toggle_;
  st.dq2 = dq2_;
  st.busyDq7 = busyDq7_;
  st.eraseSectors = eraseSectors_;
  st.eraseSelected = eraseSelected_;
  st.erasedSectors = erasedSectors_;
  st.opStart = opStart_;
  st.eraseBegins = eraseBegins_;
  st.opEnd = opEnd_;
  return st;
}

void TVirtualBoard::ApplyState(const TChipState& st) {
  seq_ = static_cast<TSeq>(st.seq);
  idMode_ = st.idMode;
  bypassMode_ = st.bypassMode;
  op_ = static_cast<TOp>(st.op);
  stuck_ = st.stuck;
  failed_ = st.failed;
  toggle_ = st.dq6;
  dq2_ = st.dq2;
  busyDq7_ = st.busyDq7;
  eraseSectors_ = st.eraseSectors;
  eraseSelected_ = st.eraseSelected;
  erasedSectors_ = st.erasedSectors;
  opStart_ = st.opStart;
  eraseBegins_ = st.eraseBegins;
  opEnd_ = st.opEnd;
  // The next access brings the operation up to the clock.
  nextEvent_ = op_ == TOp::None ? UINT64_MAX : 0;
  nextRefresh_ = 0;
}

std::vector<uint8_t> TVirtualBoard::RecordBytes() const {
  TRecord record;
  std::memcpy(record.magic, kRecordMagic, sizeof record.magic);
  record.version = kRecordVersion;
  record.flashSize = FlashSize();
  record.recordBytes = kBoardRecordBytes;
  record.active = 0;
  record.slot[0].state = CurrentState();
  record.slot[0].boardClock = clockMicros_;
  record.slot[0].wallMicros = wallClock_();
  std::vector<uint8_t> bytes(kBoardRecordBytes, 0);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

void TVirtualBoard::LoadState(const std::string& path) {
  if (!FileExists(path)) {
    std::fill(flash_.begin(), flash_.end(), 0xFF);
    RestChip();
    published_ = CurrentState();
    return;
  }
  std::vector<uint8_t> bytes = ReadWholeFile(path, flash_.size() + kBoardRecordBytes);
  const size_t flashSize = flash_.size();
  if (bytes.size() != flashSize && bytes.size() != flashSize + kBoardRecordBytes)
    throw EFileError("Virtual board file \"" + path + "\" holds " + std::to_string(bytes.size()) +
                     " bytes; the virtual board " + BoardKindName(kind_) + " needs " + std::to_string(flashSize) +
                     ".");
  if (bytes.size() == flashSize) {
    // A plain image (copied in, or kept before the chip's state was): a chip at rest.
    flash_ = std::move(bytes);
    RestChip();
    published_ = CurrentState();
    return;
  }
  TRecord record;
  std::memcpy(&record, bytes.data() + flashSize, sizeof record);
  const TChipState& st = record.slot[record.active & 1].state;
  const uint32_t sectorMask = flashSize / kSectorSize >= 32 ? UINT32_MAX : (1u << (flashSize / kSectorSize)) - 1;
  const bool valid = std::memcmp(record.magic, kRecordMagic, sizeof record.magic) == 0 &&
                     record.version == kRecordVersion && record.flashSize == flashSize &&
                     record.recordBytes == kBoardRecordBytes && record.active < 2 &&
                     st.seq <= static_cast<uint8_t>(TSeq::BypassLeave) && st.op <= static_cast<uint8_t>(TOp::ChipErase) &&
                     st.idMode <= 1 && st.bypassMode <= 1 && st.stuck <= 1 && st.failed <= 1 && st.dq6 <= 1 &&
                     st.dq2 <= 1 && (st.eraseSectors & ~sectorMask) == 0 && (st.eraseSelected & ~sectorMask) == 0 &&
                     st.erasedSectors <= static_cast<uint32_t>(std::popcount(st.eraseSectors)) &&
                     st.eraseBegins <= st.opEnd;
  if (!valid)
    throw EFileError("Virtual board file \"" + path + "\" holds " + std::to_string(bytes.size()) +
                     " bytes, but its last " + std::to_string(kBoardRecordBytes) +
                     " are no chip state of a virtual board " + BoardKindName(kind_) + ".");
  const TRecordSlot& slot = record.slot[record.active & 1];
  bytes.resize(flashSize);
  flash_ = std::move(bytes);
  ApplyState(st);
  published_ = st;
  // The chip went on while no program ran it: the board's clock by the wall
  // time that passed (none when the wall clock went back), never back.
  const uint64_t wall = wallClock_();
  const uint64_t elapsed = wall > slot.wallMicros ? wall - slot.wallMicros : 0;
  clockMicros_ = std::max(clockMicros_, slot.boardClock + elapsed);
  pairClock_ = clockMicros_;
  pairWall_ = wall;
  pairDirty_ = false;
  paceStart_ = 0;
}

ALDRABM_PORT_PATH bool TVirtualBoard::AtRest() const {
  return op_ == TOp::None && seq_ == TSeq::Read && !idMode_ && !bypassMode_ && !failed_;
}

void TVirtualBoard::SaveState(const std::string& path) const {
  // A chip at rest is what a plain image is: its file is one.
  std::vector<uint8_t> bytes(flash_);
  if (!AtRest()) {
    const std::vector<uint8_t> record = RecordBytes();
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  AtomicWriteFile(path, bytes.data(), bytes.size());
}

void TVirtualBoard::AttachFile(const std::string& path) {
  LoadState(path);
  WriteThroughTo(path);
}

void TVirtualBoard::WriteThroughTo(const std::string& path) {
  CloseStateFile();
  file_ = path;
  closed_ = false;
  writeThroughError_.clear();
  fileFailed_ = false;
}

void TVirtualBoard::DetachFile() {
  CloseStateFile();
  file_.clear();
}

void TVirtualBoard::CloseStateFile() {
  // Unmapped without a sync: the page cache already holds every store, as
  // it does for a process that is killed.
  if (recordPage_) ::munmap(recordPage_, recordPageSize_);
  recordPage_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  fileHasRecord_ = false;
}

void TVirtualBoard::PwriteAll(const void* data, size_t count, uint64_t offset) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (count > 0) {
    const ssize_t n = ::pwrite(fd_, bytes, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw EFileError("Cannot write virtual board file \"" + file_ + "\": " + std::strerror(n < 0 ? errno : EIO));
    bytes += n;
    offset += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
}

bool TVirtualBoard::OpenStateFile() {
  try {
    // Made whole at the first change, never half.
    if (!FileExists(file_)) SaveState(file_);
    // The file the name leads to, its links followed as a save follows them
    // (another user's link in a shared sticky folder is not), and nothing
    // but that regular file of a board file's size. It is written in place:
    // a second name (a hard link) stays the same board, and a user the
    // file's own mode lets write it may, whoever owns it and its folder.
    const std::string target = SaveTarget(file_);
    const int fd = ::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw EFileError("Cannot write virtual board file \"" + file_ + "\": " + std::strerror(errno));
    struct stat st {};
    const uint64_t flashSize = flash_.size();
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (static_cast<uint64_t>(st.st_size) != flashSize && static_cast<uint64_t>(st.st_size) != flashSize + kBoardRecordBytes)) {
      ::close(fd);
      throw EFileError("Virtual board file \"" + file_ + "\" is no longer a regular file of " +
                       std::to_string(flashSize) + " or " + std::to_string(flashSize + kBoardRecordBytes) + " bytes.");
    }
    fd_ = fd;
    fileHasRecord_ = static_cast<uint64_t>(st.st_size) != flashSize;
    if (fileHasRecord_) MapRecord();
    return true;
  } catch (const std::exception& e) {
    FileFailed(e.what());
    CloseStateFile();
    return false;
  }
}

bool TVirtualBoard::AddRecord() {
  try {
    // Written rather than mapped first: the record's blocks then exist, and
    // a full disk fails here, cleanly, not as a fault in a store to the
    // mapped page.
    const std::vector<uint8_t> record = RecordBytes();
    PwriteAll(record.data(), record.size(), flash_.size());
    fileHasRecord_ = true;
    return MapRecord();
  } catch (const std::exception& e) {
    FileFailed(e.what());
    return false;
  }
}

bool TVirtualBoard::MapRecord() {
  const long page = ::sysconf(_SC_PAGESIZE);
  recordPageSize_ = page > 0 ? static_cast<size_t>(page) : 4096u;
  // The flash's size is a whole number of pages: the record starts one.
  void* map = ::mmap(nullptr, recordPageSize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, static_cast<off_t>(flash_.size()));
  if (map == MAP_FAILED)
    throw EFileError("Cannot map virtual board file \"" + file_ + "\": " + std::strerror(errno));
  recordPage_ = map;
  // The pair the stores carry from now on is one of this run's.
  RefreshClockPair();
  auto* record = static_cast<TRecord*>(recordPage_);
  if (std::memcmp(record->magic, kRecordMagic, sizeof record->magic) != 0 || record->version != kRecordVersion ||
      record->flashSize != flash_.size() || record->recordBytes != kBoardRecordBytes || record->active > 1) {
    // Not ours after all (changed since it was read): the record of this board.
    const std::vector<uint8_t> bytes = RecordBytes();
    std::memcpy(recordPage_, bytes.data(), bytes.size());
  }
  return true;
}

ALDRABM_PORT_PATH void TVirtualBoard::Publish() {
  const TChipState state = CurrentState();
  if (state == published_ && !pairDirty_) return;
  published_ = state;
  pairDirty_ = false;
  if (file_.empty() || closed_ || !writeThroughError_.empty()) return;
  if (!recordPage_) {
    if (fd_ < 0 && !OpenStateFile()) return;
    // A file without a record holds a chip at rest: it needs one only
    // once the chip is not.
    if (!recordPage_ && (fileHasRecord_ || AtRest() || !AddRecord())) return;
  }
  // The slot not in force first, then the index: a kill between the two
  // leaves the previous state whole.
  auto* record = static_cast<TRecord*>(recordPage_);
  const uint32_t next = (record->active & 1u) ^ 1u;
  record->slot[next] = TRecordSlot{state, pairClock_, pairWall_};
  __atomic_store_n(&record->active, next, __ATOMIC_RELEASE);
}

ALDRABM_PORT_PATH void TVirtualBoard::WriteThrough(uint32_t offset, uint32_t count) {
  if (file_.empty() || closed_ || !writeThroughError_.empty()) return;
  if (fd_ < 0 && !OpenStateFile()) return;
  try {
    PwriteAll(flash_.data() + offset, count, offset);
  } catch (const std::exception& e) {
    FileFailed(e.what());
  }
}

void TVirtualBoard::FileFailed(const std::string& error) {
  if (writeThroughError_.empty()) writeThroughError_ = error;
  // The file is the board's memory: a board that cannot keep what its chip
  // does is gone, as one that lost its power, rather than one that goes on
  // taking writes the file will never hold. Close() says why.
  fileFailed_ = true;
}

void TVirtualBoard::Flush() {
  if (file_.empty()) return;
  (void)StillBusy();
  if (writeThroughError_.empty() && !closed_) {
    try {
      if (!FileExists(file_)) {
        CloseStateFile();
        SaveState(file_);
      } else {
        // The flash bytes the file does not hold yet (changed through
        // Flash()), in place; a run that only read finds none.
        const std::string target = SaveTarget(file_);
        const int fd = fd_ >= 0 ? fd_ : ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) throw EFileError("Cannot read virtual board file \"" + file_ + "\": " + std::strerror(errno));
        std::vector<uint8_t> chunk(kSectorSize);
        std::vector<uint32_t> differing;
        for (uint32_t at = 0; at < flash_.size(); at += kSectorSize) {
          const ssize_t n = ::pread(fd, chunk.data(), kSectorSize, at);
          if (n != static_cast<ssize_t>(kSectorSize) || std::memcmp(chunk.data(), flash_.data() + at, kSectorSize) != 0)
            differing.push_back(at);
        }
        if (fd != fd_) ::close(fd);
        for (uint32_t at : differing) WriteThrough(at, kSectorSize);
        // A chip left busy: the clock pair of this moment, for the next run.
        if (op_ != TOp::None) RefreshClockPair();
        Publish();
        // A chip this run leaves at rest needs no record: its file is a
        // plain image again (the same file, cut back), as scripts and other
        // tools that take a board file for an image expect.
        if (writeThroughError_.empty() && fd_ >= 0 && fileHasRecord_ && AtRest()) {
          if (recordPage_) ::munmap(recordPage_, recordPageSize_);
          recordPage_ = nullptr;
          if (::ftruncate(fd_, static_cast<off_t>(flash_.size())) != 0)
            throw EFileError("Cannot write virtual board file \"" + file_ + "\": " + std::strerror(errno));
          fileHasRecord_ = false;
        }
      }
    } catch (const std::exception& e) {
      if (writeThroughError_.empty()) writeThroughError_ = e.what();
    }
  }
  if (!writeThroughError_.empty()) throw EFileError(writeThroughError_);
}

void TVirtualBoard::Close() {
  if (closed_ || file_.empty()) return;
  struct TDone {
    TVirtualBoard& board;
    ~TDone() {
      board.closed_ = true;
      board.CloseStateFile();
    }
  } done{*this};
  Flush();
}

void TVirtualBoard::Abandon() {
  closed_ = true;
  CloseStateFile();
}

ALDRABM_PORT_PATH void TVirtualBoard::KillSelf() {
  ::kill(::getpid(), SIGKILL);
  std::abort();  // never reached: SIGKILL cannot be caught
}

}  // namespace aldrabm
