// SPDX-License-Identifier: GPL-3.0-or-later
#include "chip/uFlasher.h"

#include <stdexcept>
#include <vector>

#include "base/uAbort.h"
#include "base/uFormat.h"
#include "base/uMessages.h"
#include "chip/uProvenRead.h"

namespace aldrabm {

namespace {

constexpr uint32_t kBlockSize = 256;  // progress and abort checks go by blocks of this size

// The loops go by whole 256-byte blocks and never read past the data they are
// given: a count that is not a whole number of blocks, or that is larger than
// the data, is refused before anything reaches the board.
void CheckBlockCount(const char* operation, uint32_t count) {
  if (count % kBlockSize != 0)
    throw EAldraError(Format("%s: %d bytes is not a whole number of 256-byte blocks", {operation, count}), fkUsage);
}

void CheckDataSize(const char* operation, const uint8_t* data, size_t dataSize, uint32_t count) {
  CheckBlockCount(operation, count);
  if (count > dataSize || (count != 0 && data == nullptr))
    throw EAldraError(
        Format("%s: %d bytes asked for, but only %d bytes of data given", {operation, count, dataSize}), fkUsage);
}

std::string BlockStatus(const char* format, uint32_t count, uint32_t address) {
  return Format(format, {static_cast<double>(count) / 1024.0, address});
}

}  // namespace

// ---------------------------------------------------------------------------
// Busy limits
//
// The maxima of the AMD-command-set 5 V parts the boards carry, from the
// "Erase and Programming Performance" tables of their datasheets (the 8 Mbit
// Am29F080B family, device code D5h, and the 16 Mbit Am29F016B family,
// device code ADh): byte program 300 us, sector erase 8 s. Their chip erase
// has a typical figure only (preprogramming excluded), so its limit is that
// of every 64 KB sector erased at its maximum: 16 x 8 s on the 1 MB part,
// 32 x 8 s on the 2 MB part. A wait gives up at twice the maximum.

uint64_t BusyLimitMicros(TBusyOperation operation, int32_t flashSize) {
  constexpr uint64_t kProgramMax = 300;
  constexpr uint64_t kSectorEraseMax = 8'000'000;
  constexpr uint64_t kSectorSize = 0x10000;
  switch (operation) {
    case TBusyOperation::Program: return 2 * kProgramMax;
    case TBusyOperation::SectorErase: return 2 * kSectorEraseMax;
    case TBusyOperation::ChipErase: break;
  }
  const uint64_t sectors = flashSize > 0 ? static_cast<uint64_t>(flashSize) / kSectorSize : 1;
  return 2 * sectors * kSectorEraseMax;
}

namespace {

const char* BusyOperationName(TBusyOperation operation) {
  switch (operation) {
    case TBusyOperation::Program: return "byte program";
    case TBusyOperation::SectorErase: return "sector erase";
    case TBusyOperation::ChipErase: return "chip erase";
  }
  return "operation";
}

}  // namespace

// ---------------------------------------------------------------------------
// TFlasher

IFlashObserver& TFlasher::Observer() {
  if (!observer_) {
    nullObserver_ = std::make_unique<TNullObserver>();
    observer_ = nullObserver_.get();
  }
  return *observer_;
}

void TFlasher::SetObserver(IFlashObserver* observer) {
  if (observer == observer_) return;
  observer_ = observer;
  // The do-nothing observer lives until another observer replaces it.
  nullObserver_.reset();
}

// ---------------------------------------------------------------------------
// Bank modes

const TBankMode kBankModes[kBankModeCount] = {
    {"1MB Mode", 0x000000, 0x100000, 0x0C},
    {"256KB Mode: Bank 1", 0x000000, 0x040000, 0x08},
    {"256KB Mode: Bank 2", 0x040000, 0x040000, 0x09},
    {"256KB Mode: Bank 3", 0x080000, 0x040000, 0x0A},
    {"256KB Mode: Bank 4", 0x0C0000, 0x040000, 0x0B},
    {"512KB Mode: Bank 1", 0x000000, 0x080000, 0x0E},
    {"512KB Mode: Bank 2", 0x080000, 0x080000, 0x0F},
};

const TBankMode& BankModeOf(int32_t mode) {
  if (mode < 0 || mode >= kBankModeCount) throw EAldraError(Format("Bank mode %d does not exist", {mode}), fkUsage);
  return kBankModes[mode];
}

int32_t BankModeRange(int32_t mode, uint32_t& address, uint32_t& size) {
  if (mode < 0 || mode >= kBankModeCount) return -1;
  address = kBankModes[mode].address;
  size = kBankModes[mode].size;
  return mode;
}

// ---------------------------------------------------------------------------
// TAldraFlasher: constants and port registers

namespace {

const TBoardFacts& RowOf(TBoardKind board) {
  const TBoardFacts* row = FindBoard(board);
  // Every driver names its own board: a missing row is a fault of the program.
  if (!row) throw std::invalid_argument("A driver needs a board");
  return *row;
}

}  // namespace

TAldraFlasher::TAldraFlasher(TBoardKind board) : board_(RowOf(board)) {}

TBankSizeClass TAldraFlasher::MinBankClass() { return TFlashImage::SizeClassOf(board_.smallestBank); }
uint32_t TAldraFlasher::HalfFlashSize() { return board_.flashSize / 2; }
int32_t TAldraFlasher::FlashSize() { return static_cast<int32_t>(board_.flashSize); }
int32_t TAldraFlasher::ExpectedDeviceCode() { return board_.deviceCode; }
std::string TAldraFlasher::GetChipName() { return board_.name; }
bool TAldraFlasher::SupportsSectorErase() { return false; }

void TAldraFlasher::WriteDataPort(uint8_t value) { PortOut(DataPort(), value); }
uint8_t TAldraFlasher::ReadStatusPort() { return PortIn(StatusPort()); }

// ---------------------------------------------------------------------------
// Command sequences

void TAldraFlasher::WriteCommand(uint32_t address, uint8_t value) { WriteByte(address, value); }
void TAldraFlasher::WriteAnyAddress(uint32_t address, uint8_t value) { WriteByte(address, value); }

void TAldraFlasher::UnlockPair() {
  WriteCommand(0x5555, 0xAA);
  WriteCommand(0x2AAA, 0x55);
}

void TAldraFlasher::SendProgramCommand() {
  UnlockPair();
  WriteCommand(0x5555, 0xA0);
}

void TAldraFlasher::SendChipErase() {
  UnlockPair();
  WriteCommand(0x5555, 0x80);
  UnlockPair();
  WriteCommand(0x5555, 0x10);
}

void TAldraFlasher::SendSectorErase(uint32_t sectorAddress) {
  UnlockPair();
  WriteCommand(0x5555, 0x80);
  UnlockPair();
  // The sector is named by the high address bits: a whole address.
  WriteByte(sectorAddress, 0x30);
}

void TAldraFlasher::EnterIdMode() {
  UnlockPair();
  WriteCommand(0x5555, 0x90);
}

void TAldraFlasher::ExitIdMode() { WriteCommand(0, 0xF0); }

void TAldraFlasher::EnterUnlockBypass() {
  UnlockPair();
  WriteCommand(0x5555, 0x20);
}

void TAldraFlasher::ExitUnlockBypass() {
  WriteAnyAddress(0, 0x90);
  WriteAnyAddress(0, 0x00);
}

TDataPoll::TVerdict TDataPoll::Next(uint8_t status) {
  if (((status ^ bit7_) & 0x80) == 0) return Done;
  const uint8_t toggle = status & TToggleWatch::kToggle;
  const bool toggled = havePrevious_ && toggle != previous_;
  const bool first = !havePrevious_;
  previous_ = toggle;
  havePrevious_ = true;
  failingReads_ = (status & TToggleWatch::kFailed) && (toggled || first) ? failingReads_ + 1 : 0;
  if (failingReads_ >= 3) return Failed;
  if (!first && !toggled) return NotBusy;
  return Busy;
}

uint8_t TAldraFlasher::PollData(uint32_t address) { return ReadNextByte(address); }
uint8_t TAldraFlasher::ReadBack(uint32_t address) { return ReadNextByte(address); }

uint8_t TAldraFlasher::AwaitProgrammed(uint32_t address, uint8_t value) {
  // One confirming read is enough where the chip is done by then (a program
  // takes 7 us, about one status read on these framings); a chip still busy
  // is read again, within the busy watch. A flaky line that makes a busy
  // chip look done or idle only ends the polling early: the read-back then
  // differs, and the caller's CheckByte reads the byte until it settles.
  TDataPoll poll(value);
  TBusyWatch watch(*this);
  for (;;) {
    const TDataPoll::TVerdict verdict = poll.Next(PollData(address));
    if (verdict == TDataPoll::Failed) ReportChipFailure(address);
    Observer().CheckAbort();
    if (verdict != TDataPoll::Busy) break;
    watch.Check(address);
  }
  return ReadBack(address);
}

uint8_t TAldraFlasher::ProgramPolled(uint32_t address, uint8_t value) {
  busyOperation_ = TBusyOperation::Program;
  SendProgramCommand();
  WriteByte(address, value);
  return AwaitProgrammed(address, value);
}

uint8_t TAldraFlasher::ProgramBypassedPolled(uint32_t address, uint8_t value) {
  busyOperation_ = TBusyOperation::Program;
  WriteAnyAddress(address, 0xA0);
  WriteByte(address, value);
  return AwaitProgrammed(address, value);
}

const char* FramingName(TFraming framing) {
  switch (framing) {
    case TFraming::Described: return "described";
    case TFraming::FastReads: return "fast reads";
    case TFraming::Fast: return "fast";
  }
  return "described";
}

int32_t TAldraFlasher::ReadDeviceCode() {
  Open();
  ClearCommandState();
  EnterIdMode();
  const uint8_t manufacturer = ReadByte(0);
  const uint8_t device = ReadByte(1);
  ExitIdMode();
  return manufacturer * 256 + device;
}

bool TAldraFlasher::AnswersWithItsCode() {
  constexpr int kMaxReads = 8, kAgreeing = 3;
  const int32_t expected = ExpectedDeviceCode();
  int32_t last = ReadDeviceCode();
  if (last == expected) return true;
  int agreeing = 1;
  for (int reads = 1; reads < kMaxReads && agreeing < kAgreeing; ++reads) {
    const int32_t code = ReadDeviceCode();
    agreeing = code == last ? agreeing + 1 : 1;
    last = code;
  }
  return agreeing >= kAgreeing && last == expected;
}

uint8_t TAldraFlasher::ReadProtectionMask() {
  Open();
  EnterIdMode();
  uint8_t mask = 0;
  for (int k = 7; k >= 0; --k)
    if (ReadByte(static_cast<uint32_t>(k) * 0x10000 + 2) & 1) mask = static_cast<uint8_t>(mask | (1u << k));
  ExitIdMode();
  return mask;
}

// ---------------------------------------------------------------------------
// Shared pieces of the boards

namespace {

// The observer hears when an erase's wait begins and when it ends, also when
// an abort or a failure ends it.
class TEraseWait {
 public:
  explicit TEraseWait(IFlashObserver& observer) : observer_(observer) { observer_.EraseWaitBegins(); }
  ~TEraseWait() { observer_.EraseWaitEnds(); }
  TEraseWait(const TEraseWait&) = delete;
  TEraseWait& operator=(const TEraseWait&) = delete;

 private:
  IFlashObserver& observer_;
};

}  // namespace

bool TAldraFlasher::EraseWholeChip(uint32_t size) {
  CheckDetected();
  Open();
  Observer().SetStatus("Erasing...");
  if (size != static_cast<uint32_t>(FlashSize())) return false;
  const int32_t half = static_cast<int32_t>(size / 2);
  Observer().StepBy(half);
  busyOperation_ = TBusyOperation::ChipErase;
  {
    const TEraseWait wait(Observer());
    SendChipErase();
    WaitReady(0);
  }
  Observer().StepBy(half);
  ConfirmStillDetected();
  return true;
}

void TAldraFlasher::EraseSectors(uint32_t address, uint32_t size) {
  constexpr uint32_t kSectorSize = 0x10000;
  if (EraseWholeChip(size)) return;
  // The sectors one after the other are one erase to the user: a second each,
  // the bar stepping between them.
  {
    const TEraseWait wait(Observer());
    for (uint64_t offset = 0; offset < size; offset += kSectorSize) {
      const uint32_t sector = address + static_cast<uint32_t>(offset);
      busyOperation_ = TBusyOperation::SectorErase;
      SendSectorErase(sector);
      // The Pro boards poll without an address; the sector names a failure.
      WaitReady(sector);
      Observer().StepBy(kSectorSize);
    }
  }
  if (size != 0) ConfirmStillDetected();
}

void TAldraFlasher::ConfirmStillDetected() { CheckDetected(); }

void TAldraFlasher::CheckByte(uint32_t address, uint8_t read, uint8_t expected) {
  if (read == expected) return;
  const uint8_t settled = SettleByte(*this, address, {read});
  if (settled == expected) return;
  // One byte cannot tell a stuck data line from a cell that did not take:
  // the 64 KB around it can. A line stuck at 0 shows in the erased bytes and
  // in every byte programmed before this one. Only a byte that failed pays
  // for the read.
  const uint32_t window = address & ~(kLineCheckMinimum - 1);
  if (window + kLineCheckMinimum <= static_cast<uint32_t>(FlashSize())) {
    // A board gone reads floating lines: erased on the Pro framing, a bad
    // sync on the Lite; ReportMismatch then finds it gone.
    std::vector<uint8_t> around(kLineCheckMinimum);
    for (uint32_t i = 0; i < kLineCheckMinimum; ++i) {
      around[i] = ReadByte(window + i);
      if (i % kBlockSize == 0) Observer().CheckAbort();
    }
    CheckLinesAround(around.data(), window, kLineCheckMinimum, settled, expected,
                     PossibleStuckLines(ExpectedDeviceCode()));
  }
  ReportMismatch(address, settled, expected);
}

void TAldraFlasher::ReportMismatch(uint32_t address, uint8_t read, uint8_t expected) {
  // A board that went away reads floating lines as 0xFF data on the Pro
  // framing: that is the board's absence, not a difference on the chip.
  ConfirmStillDetected();
  BringApplicationToFront();
  MessageDialog(
      Format("Error at flash address 0x%0.6x\r\n\r\nRead [%0.2x], Expecting [%0.2x]", {address, read, expected}),
      mkError, mbsCancel);
  SilentAbort(fkVerify);
}

TToggleWatch::TVerdict TToggleWatch::Next(uint8_t status) {
  const uint8_t current = status & kToggle;
  const bool toggled = current != previous_;
  previous_ = current;
  failingReads_ = (status & kFailed) && toggled ? failingReads_ + 1 : 0;
  if (failingReads_ >= 3) return Failed;
  if (!toggled && ++matches_ >= 3) return Ready;
  return Busy;
}

namespace {

// Whether the chip reads array data now: its toggle bit holds still over a
// few reads. A chip that finished needs two; a busy one toggles on each.
bool ChipReads(TAldraFlasher& flasher) {
  uint8_t previous = flasher.PollStatus(0) & TToggleWatch::kToggle;
  for (int i = 0; i < 3; ++i) {
    const uint8_t current = flasher.PollStatus(0) & TToggleWatch::kToggle;
    if (current == previous) return true;
    previous = current;
  }
  return false;
}

}  // namespace

void TAldraFlasher::ReportChipFailure(uint32_t address) {
  // A chip that gave up keeps toggling until it is told to read again. The
  // reset command does that, and only that: it does not stop a chip that is
  // still busy with its operation, so what it did is looked at, not assumed.
  WriteByte(0, 0xF0);
  const bool reading = ChipReads(*this);
  const std::string what =
      reading ? "The reset command returned it to reading; what that operation was to change may be changed "
                "only in part."
              : "It was sent the reset command but still toggles: a reset does not stop a chip that is still "
                "busy. Switch the board off and on before the next try.";
  BringApplicationToFront();
  MessageDialog(Format("The chip reported a failed program or erase at flash address 0x%0.6x.\r\n%s", {address, what}),
                mkError, mbsCancel);
  SilentAbort(fkChip);
}

// A run that ended in the middle of a command (killed, or a cable pulled)
// leaves the chip where that command was. Each cycle below finishes or
// cancels one such state, and does nothing in every other one:
//   (0, 0xFF)  - a program pending (after the unlock cycles and 0xA0, or 0xA0
//                in unlock bypass) takes it as its data: 0xFF clears no bit,
//                so the byte keeps its value. In every other state it is no
//                command: a sequence in progress (one or two unlock cycles,
//                or the erase set-up) is broken off and the chip reads, and a
//                busy chip ignores it. It comes first, because any other
//                value would be programmed.
//   the wait   - a program just started by it, or an erase a killed run began,
//                must end before the chip takes commands again; a chip that
//                gave up (failure flag) keeps toggling, which the reset ends.
//   (0, 0xF0)  - the reset command: ends identification mode and a failed
//                operation, and breaks off any sequence; a chip reading array
//                data stays so, and no unlock cycle precedes it, so it
//                cannot start anything.
//   (0, 0x90), (0, 0x00) - the unlock bypass reset: leaves unlock bypass. In
//                the standard command set neither is a command without the
//                unlock cycles, so the chip goes on reading; and no program
//                is pending any more to take them as data.
void TAldraFlasher::ClearCommandState() {
  WriteByte(0, 0xFF);
  const uint64_t start = PortNowMicroseconds();
  const uint64_t programLimit = BusyLimitMicros(TBusyOperation::Program, FlashSize());
  const uint64_t eraseLimit = BusyLimitMicros(TBusyOperation::ChipErase, FlashSize());
  TToggleWatch watch(PollStatus(0));
  bool said = false;
  int polls = 0;
  for (;;) {
    const TToggleWatch::TVerdict verdict = watch.Next(PollStatus(0));
    if (verdict != TToggleWatch::Busy) break;  // finished, or given up: the reset below ends that
    // A chip that finished needs four reads; the limits count only past a few more.
    if (++polls < 16) continue;
    const uint64_t busyFor = PortNowMicroseconds() - start;
    if (busyFor > programLimit && !said) {
      // Longer than any program: an erase that a stopped run began.
      Observer().SetStatus(Format("The chip is still busy, most likely with an erase that a stopped run began: "
                                  "waiting up to %d s for it to finish...",
                                  {eraseLimit / 1'000'000}));
      said = true;
    }
    if (said) Observer().CheckAbort();
    if (busyFor > eraseLimit) {
      busyOperation_ = TBusyOperation::ChipErase;
      ReportStuckBusy(0);
    }
  }
  WriteByte(0, 0xF0);
  ExitUnlockBypass();
}

TAldraFlasher::TBusyWatch::TBusyWatch(TAldraFlasher& flasher)
    : flasher_(flasher),
      start_(PortNowMicroseconds()),
      limit_(BusyLimitMicros(flasher.BusyOperation(), flasher.FlashSize())) {}

void TAldraFlasher::TBusyWatch::Check(uint32_t address) {
  // A chip that finished ends the wait within four polls (three that match
  // the one before); the time limit counts only past that.
  constexpr int kMinPolls = 16;
  if (++polls_ >= kMinPolls && PortNowMicroseconds() - start_ > limit_) flasher_.ReportStuckBusy(address);
}

void TAldraFlasher::ReportStuckBusy(uint32_t address) {
  // Back to reading: a chip left in its embedded algorithm answers no read.
  WriteByte(0, 0xF0);
  const uint64_t limit = BusyLimitMicros(busyOperation_, FlashSize());
  const std::string limitText = limit >= 1'000'000 ? Format("%d s", {limit / 1'000'000})
                                                   : Format("%d us", {limit});
  BringApplicationToFront();
  MessageDialog(Format("The chip stayed busy with a %s at flash address 0x%0.6x for more than %s, twice its "
                       "longest time. It was sent the reset command, which does not stop a chip that is still "
                       "busy: switch the board off and on before the next try.",
                       {BusyOperationName(busyOperation_), address, limitText}),
                mkError, mbsCancel);
  SilentAbort(fkTimeOut);
}

uint8_t TAldraFlasher::ReadProgrammedByte(uint32_t address) { return ReadByte(address); }

uint8_t TAldraFlasher::ReadNextByte(uint32_t address) { return ReadByte(address); }

void TAldraFlasher::ProgramByte(uint32_t address, uint8_t value) {
  busyOperation_ = TBusyOperation::Program;
  SendProgramCommand();
  WriteByte(address, value);
  WaitReady(address);
  CheckByte(address, ReadProgrammedByte(address), value);
}

void TAldraFlasher::CompareRun(const uint8_t* data, uint32_t address, uint32_t count) {
  for (uint32_t offset = 0; offset < count; offset += kBlockSize) {
    const uint32_t n = count - offset < kBlockSize ? count - offset : kBlockSize;
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t at = address + offset + j;
      CheckByte(at, ReadNextByte(at), data[offset + j]);
    }
    Observer().StepBy(static_cast<int32_t>(n));
    Observer().CheckAbort();
  }
}

void TAldraFlasher::VerifyErased(uint32_t address, uint32_t size) {
  const std::vector<uint8_t> blank(size, 0xFF);
  VerifyBlock(blank.data(), blank.size(), address, size);
}

void TAldraFlasher::NotDetected(const char* message) {
  BringApplicationToFront();
  MessageDialog(message, mkError, mbsCancel);
  SilentAbort(fkNoBoard);
}

// ---------------------------------------------------------------------------
// The loops

void TAldraFlasher::ReadToStream(TMemoryStream& stream, uint32_t address, uint32_t count) {
  CheckBlockCount("ReadToStream", count);
  CheckDetected();
  Observer().SetPosition(0);
  Observer().SetMax(static_cast<int32_t>(count));
  Observer().SetStatus("Reading flash memory...");
  stream.SetSize(count);
  stream.SetPosition(0);
  Open();
  uint8_t block[kBlockSize];
  for (uint32_t offset = 0; offset < count; offset += kBlockSize) {
    Observer().CheckAbort();
    for (uint32_t j = 0; j < kBlockSize; ++j) block[j] = ReadByte(address + offset + j);
    stream.Write(block, kBlockSize);
    Observer().StepBy(kBlockSize);
  }
  if (count != 0) ConfirmStillDetected();
}

void TAldraFlasher::ProgramBlock(const uint8_t* data, size_t dataSize, uint32_t address, uint32_t count) {
  CheckDataSize("ProgramBlock", data, dataSize, count);
  CheckDetected();
  if (SupportsSectorErase()) EraseRange(address, count);
  Observer().SetStatus(BlockStatus("Flashing %0.0nKB at 0x%0.6x...", count, address));
  // Every byte is programmed, 0xFF included; the user's abort is seen in
  // WaitReady. Each byte is read back, so a failed write is never reported
  // as flashed.
  for (uint32_t offset = 0; offset < count; offset += kBlockSize) {
    for (uint32_t j = 0; j < kBlockSize; ++j) ProgramByte(address + offset + j, data[offset + j]);
    Observer().StepBy(kBlockSize);
  }
  if (count != 0) ConfirmStillDetected();
}

void TAldraFlasher::VerifyBlock(const uint8_t* data, size_t dataSize, uint32_t address, uint32_t count) {
  CheckDataSize("VerifyBlock", data, dataSize, count);
  // Freed, not kept: a verify that agrees needs none of it.
  std::vector<uint8_t>().swap(lastVerifyMismatch_);
  lastVerifyAddress_ = address;
  Observer().SetStatus(BlockStatus("Verifying %0.0nKB at 0x%0.6x...", count, address));
  // Read whole first: a stuck line shows only over the range, never in the
  // first byte that differs.
  std::vector<uint8_t> read(count);
  for (uint32_t offset = 0; offset < count; offset += kBlockSize) {
    for (uint32_t j = 0; j < kBlockSize; ++j) read[offset + j] = ReadNextByte(address + offset + j);
    Observer().StepBy(kBlockSize);
    Observer().CheckAbort();
  }
  SettleDifferences(*this, read.data(), data, address, count);
  for (uint32_t i = 0; i < count; ++i) {
    if (read[i] == data[i]) continue;
    CheckLinesAgainst(read.data(), data, address, count, PossibleStuckLines(ExpectedDeviceCode()));
    const uint8_t got = read[i];
    lastVerifyMismatch_ = std::move(read);  // the buffer itself: nothing is copied
    ReportMismatch(address + i, got, data[i]);
  }
  if (count != 0) ConfirmStillDetected();
}

}  // namespace aldrabm
