#include "sim/uVirtualBoard.h"

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  return kind_ != TBoardKind::None && !faults_.noBoard &&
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
  writesWhileBusy_ = boardResets_ = failedPrograms_ = 0;
}

// ---------------------------------------------------------------- port access

ALDRABM_PORT_PATH void TVirtualBoard::Pace() {
  const uint64_t wall = IPortBackend::NowMicroseconds();
  if (paceStart_ == 0) paceStart_ = wall - clockMicros_;
  const uint64_t real = wall - paceStart_;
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
  if (!Attached()) return 0xFF;
  switch (offset) {
    case 0: return data_;
    case 1:
      if (kind_ == TBoardKind::AldraLite) return LpcStatus();
      return ProStatus();
    default: return control_;
  }
}

ALDRABM_PORT_PATH void TVirtualBoard::Out(uint16_t port, uint8_t value) {
  clockMicros_ += timing_.accessMicros;
  if (timing_.pace) Pace();
  const uint16_t offset = static_cast<uint16_t>(port - base_);
  if (offset > 2) return;
  ++accesses_;
  if (offset == 1) return;  // the status register takes no writes
  const bool attached = Attached();
  if (offset == 0) {
    data_ = value;
    if (!attached) return;
    if (kind_ == TBoardKind::AldraLite)
      LpcData(value);
    else
      ProData(value);
    return;
  }
  control_ = value;
  if (value & 0x08) restingControl_ = value;
  // The Pro boards see the control lines; the Lite has none wired.
  if (attached && kind_ != TBoardKind::AldraLite) ProControl(value);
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

ALDRABM_PORT_PATH void TVirtualBoard::StartBusy(uint64_t micros, uint8_t dq7, bool erasing) {
  busy_ = true;
  stuck_ = faults_.stuckBusy;
  busyUntil_ = clockMicros_ + micros;
  busyStatus_ = static_cast<uint8_t>((dq7 & 0x80) | (erasing ? 0x08 : 0x00));
}

ALDRABM_PORT_PATH bool TVirtualBoard::StillBusy() {
  if (!busy_) return false;
  // A failed operation toggles until the reset command, whatever the faults.
  if (failed_) return true;
  if (stuck_) {
    if (faults_.stuckBusy) return true;
    stuck_ = false;  // fault lifted: the operation ends
    busy_ = false;
    return false;
  }
  if (clockMicros_ < busyUntil_) return true;
  busy_ = false;
  return false;
}

ALDRABM_PORT_PATH void TVirtualBoard::ChipReset() {
  seq_ = TSeq::Read;
  idMode_ = false;
  bypassMode_ = false;
  busy_ = false;
  stuck_ = false;
  failed_ = false;
}

ALDRABM_PORT_PATH uint8_t TVirtualBoard::ChipRead(uint32_t address) {
  ++chipReads_;
  if (StillBusy()) {
    toggle_ = !toggle_;
    return static_cast<uint8_t>(busyStatus_ | (toggle_ ? 0x40 : 0x00) | (failed_ ? 0x20 : 0x00));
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
  StartBusy(timing_.programMicros, static_cast<uint8_t>(~data), false);
  if (fails) {
    ++failedPrograms_;
    failed_ = true;
  }
}

ALDRABM_PORT_PATH void TVirtualBoard::ChipWrite(uint32_t address, uint8_t data) {
  ++chipWrites_;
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
        for (uint32_t s = 0; s < flash_.size(); s += kSectorSize)
          if (!SectorProtected(s)) std::fill_n(flash_.begin() + s, kSectorSize, 0xFF);
        WriteThrough(0, static_cast<uint32_t>(flash_.size()));
        StartBusy(timing_.chipEraseMicros, 0, true);
      } else if (data == 0x30) {
        broken();
        ++sectorErases_;
        const uint32_t start = address & ~(kSectorSize - 1);
        if (!SectorProtected(start)) {
          std::fill_n(flash_.begin() + start, kSectorSize, 0xFF);
          WriteThrough(start, kSectorSize);
        }
        StartBusy(timing_.sectorEraseMicros, 0, true);
      } else {
        broken();
      }
      return;
  }
}

// ---------------------------------------------------------------- persistence

void TVirtualBoard::LoadState(const std::string& path) {
  if (!FileExists(path)) {
    std::fill(flash_.begin(), flash_.end(), 0xFF);
    return;
  }
  std::vector<uint8_t> bytes = ReadWholeFile(path);
  if (bytes.size() != flash_.size())
    throw EFileError("Virtual board file \"" + path + "\" holds " + std::to_string(bytes.size()) +
                     " bytes; the virtual board " + BoardKindName(kind_) + " needs " + std::to_string(flash_.size()) +
                     ".");
  flash_ = std::move(bytes);
}

void TVirtualBoard::SaveState(const std::string& path) const { AtomicWriteFile(path, flash_.data(), flash_.size()); }

void TVirtualBoard::AttachFile(const std::string& path) {
  LoadState(path);
  WriteThroughTo(path);
}

void TVirtualBoard::WriteThroughTo(const std::string& path) {
  CloseStateFile();
  file_ = path;
  closed_ = false;
  writeThroughError_.clear();
}

void TVirtualBoard::DetachFile() {
  CloseStateFile();
  file_.clear();
}

void TVirtualBoard::CloseStateFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TVirtualBoard::OpenStateFile() {
  try {
    // Made whole at the first change, never half: a board file is always
    // the flash's size.
    if (!FileExists(file_)) SaveState(file_);
    // The file the name leads to (a link stays a link, as a save keeps it),
    // and nothing but that regular file of the flash's size.
    char resolved[PATH_MAX];
    if (!::realpath(file_.c_str(), resolved)) throw EFileError(file_ + ": " + std::strerror(errno));
    const int fd = ::open(resolved, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw EFileError(file_ + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != flash_.size()) {
      ::close(fd);
      throw EFileError("Virtual board file \"" + file_ + "\" is no longer a regular file of " +
                       std::to_string(flash_.size()) + " bytes.");
    }
    fd_ = fd;
    return true;
  } catch (const std::exception& e) {
    writeThroughError_ = e.what();
    return false;
  }
}

ALDRABM_PORT_PATH void TVirtualBoard::WriteThrough(uint32_t offset, uint32_t count) {
  if (file_.empty() || closed_ || !writeThroughError_.empty()) return;
  if (fd_ < 0 && !OpenStateFile()) return;
  const uint8_t* bytes = flash_.data() + offset;
  while (count > 0) {
    const ssize_t n = ::pwrite(fd_, bytes, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      writeThroughError_ = "Cannot write virtual board file \"" + file_ + "\": " + std::strerror(n < 0 ? errno : EIO);
      return;
    }
    bytes += n;
    offset += static_cast<uint32_t>(n);
    count -= static_cast<uint32_t>(n);
  }
}

void TVirtualBoard::Close() {
  if (closed_ || file_.empty()) return;
  closed_ = true;
  CloseStateFile();
  if (!writeThroughError_.empty()) throw EFileError(writeThroughError_);
  SaveState(file_);
}

}  // namespace aldrabm
