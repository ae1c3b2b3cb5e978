// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The virtual boards: a port back end that answers exactly as an Orvik Pro, an
// Aldra Pro or an Aldra Lite board would, with a JEDEC (AMD-style) flash chip
// behind the board's framing. Everything the board does is decoded from the
// register writes alone, never from how our drivers happen to frame them.
//
// What the host sees, at the board's base address B (0x378 unless set):
//   B+0 data     writes drive the board; reads give the last value written
//   B+1 status   bits 6-3 carry the board's nibble (bit 3 lowest); bits 7 and
//                2-0 read 0 while a board is attached. A line nobody drives
//                reads 1, so an attached board at rest reads 0x78.
//   B+2 control  Pro boards: bits 2-0 cycle code, bit 3 strobe (see below);
//                the Aldra Lite has no control lines. Reads give the last write.
//   anything else, and every register when no board is attached (kind None,
//   fault noBoard, or unplugged): reads 0xFF (floating lines), writes vanish.
//
// Pro framing (Orvik Pro 2 MB / 0x01AD, Aldra Pro 1 MB / 0x01D5): a strobe is
// the control write that takes bit 3 from 1 to 0; the code in bits 2-0 must
// already stand in the write before it (set-up) and must stay in the write that
// raises bit 3 again (hold). Codes: 1 open a read cycle (the chip is read once;
// status then shows the nibble chosen by data bit 0: 1 = bits 7-4, 0 = 3-0),
// 2 write the data register to the latched address, 3 board off (idle),
// 4 end of cycle (idle), 5/6/7 latch the data register as address bits
// 23-16 / 15-8 / 7-0. Code 0, a second read or write strobe before the end
// strobe, an address latch inside a cycle, a code change while the strobe is
// low and a data change under a latch or write strobe are framing errors.
//
// LPC framing (Aldra Lite 1 MB / 0x01D5): data bit 6 is LCLK and every rising
// edge (a write with bit 6 = 1 after one with bit 6 = 0) samples LFRAME# (bit 5),
// LRESET# (bit 4) and LAD (bits 3-0, which read 1111 when bit 7 releases the
// bus). A cycle is 17 clocks: start (LFRAME# low, LAD 0000), cycle type (0100
// read, 0110 write), eight address nibbles (bits 31-28 first), then for a read:
// two turnaround clocks (the host drives 1111, then releases), sync (the board
// drives 0000), data low nibble, data high nibble, turnaround back (the board
// drives 1111, then the host takes over); for a write: data low nibble, data
// high nibble, two turnaround clocks, sync, turnaround back. The board drives
// LAD in its own clocks (read: sync, data, first turnaround back; write: sync,
// first turnaround back) and only while bit 7 is 1. A rising edge with LRESET#
// low resets the board's LPC interface and returns the chip to reading (a
// program in progress is cut off with its byte already changed; an erase in
// progress stops, the sectors it has not finished left as they were).
// Framing errors: the host driving LAD in a clock where the board drives or in
// the second turnaround clock, a new LFRAME# while a cycle runs (a cycle cut
// short; for a write before its data phase was complete, no write reaches the
// chip), a cycle type other than memory read / write. A start nibble other than
// 0000 opens a cycle for some other LPC device: the board ignores it, and it is
// counted apart (FramingErrors(LpcBadStart)), not as a framing error, because
// every probe framed for a Pro board makes some on the Lite's data lines.
//
// Flash chip: unlock (5555, AA), (2AAA, 55) with A14-A0 decoded; then
// (5555, A0) + (address, data) programs (bits can only be cleared), (5555, 80)
// + unlock + (5555, 10) erases the chip, + (sector, 30) erases the 64 KB sector,
// (5555, 90) enters identification (address bits 1-0: 0 manufacturer 0x01,
// 1 device 0xD5 / 0xAD, 2 protection of the addressed sector 0x01 / 0x00,
// 3 reads 0x00); (any, F0) returns to reading; any other write breaks the
// sequence and returns to reading. Program and erase keep the chip busy for
// their time on the board's clock (TSimTiming); while busy each read returns
// the status byte, as the datasheets' "Write Operation Status" gives it:
//   program: DQ7 the complement of the programmed bit 7, DQ6 toggling on
//            every read, DQ5 1 once it has failed, DQ3 0, DQ2 not toggling;
//   erase:   DQ7 0, DQ6 toggling, DQ5 0, DQ3 0 during the 50 us time-out after
//            a (sector, 30) and 1 once the erase has begun (at once for a chip
//            erase), DQ2 toggling on each read inside a sector being erased
//            and standing still elsewhere; other bits 0.
// In a sector erase's time-out another (sector, 30) adds that sector and
// starts the time-out again; any other write ends the erase before it began
// (the chip reads again, nothing erased). The erase itself changes the flash
// over its time: a sector erase its sectors one after the other, one sector
// time each; a chip erase the unprotected sectors in address order, sector k
// of n at start + (k + 1) * time / n. The reset command does not stop an
// embedded operation; only the Aldra Lite's LRESET# does. Other writes while
// busy are ignored (and counted). A program that asks a 0 bit to become 1
// (only an erase can do that) fails as the datasheets describe: DQ5 rises and
// DQ6 keeps toggling until the reset command (any address, F0) returns the
// chip to reading; the bits the program could clear are cleared.
//
// Unlock bypass (only on the chip revision that has it, SetUnlockBypass):
// unlock + (5555, 20) enters it; then (any, A0) + (address, data) programs a
// byte, and (any, 90) + (any, 00) leaves it. Every other write in the mode is
// ignored (F0 only ends a failed program). A revision without the mode takes
// the 20 as a broken sequence, so the try changes nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "base/uBoards.h"
#include "port/uPortDriver.h"

namespace aldrabm {

// The board's names, flash size and device code come from the board table
// (base/uBoards.h), so a virtual board answers as its driver expects.

// Flash size in bytes: the board's; with no board attached the smallest flash
// of any board (never reached: every line floats).
uint32_t BoardFlashSize(TBoardKind kind);
// Manufacturer * 256 + device: the board's; 0 with no board attached (it
// never answers).
uint16_t BoardDeviceCode(TBoardKind kind);

// Faults, set per board through Faults() at any time; they act from the next
// port access on. Every field's default means "no fault".
struct TSimFaults {
  static constexpr int64_t kNoAddress = -1;
  static constexpr int64_t kRandomAddress = -2;  // drawn from the board's seed

  // No board: nothing answers, every line floats (reads 0xFF, writes vanish).
  bool noBoard = false;
  // Wrong device code: -1 = the chip's own; else manufacturer * 256 + device
  // answered in identification mode (e.g. 0x01AD on an Aldra board).
  int32_t idCode = -1;
  // Bad cable, LPC: -1 = sync 0000 (ready); else the nibble (0..15) the board
  // drives in the sync clock of every cycle.
  int8_t syncNibble = -1;
  // Bad cable, any board: -1 = none; 3..6 = the status bit whose line is stuck
  // at stuckLevel (0 or 1) whenever a board is attached.
  int8_t stuckLine = -1;
  uint8_t stuckLevel = 0;
  // Stuck busy: a program or erase never completes; DQ6 toggles for ever.
  bool stuckBusy = false;
  // Failed program: a program at this address (kNoAddress: none) fails as a
  // program of a 1 over a 0 does: DQ5 set, DQ6 toggling until the reset
  // command; the cell takes old & data.
  int64_t failAddress = kNoAddress;
  // Protected sectors: bit k protects the 64 KB sector at k * 0x10000. Program
  // and erase leave a protected sector unchanged (a chip erase erases the rest);
  // identification reads 0x01 at its base + 2.
  uint32_t protectedSectors = 0;
  // Weak byte: every program at weakAddress (kNoAddress: none; kRandomAddress:
  // an address drawn from the seed) leaves the cell at weakResult instead of
  // old & data.
  int64_t weakAddress = kNoAddress;
  uint8_t weakResult = 0x00;
  // Unplugged after N accesses at this board's addresses (0 = never): access
  // N+1 and later see no board.
  uint64_t unplugAfter = 0;
  // Flaky cable: per million status reads, this many get one of bits 6-3
  // flipped; which reads and which bit come from the seed (0 = never).
  uint32_t flakyPpm = 0;
  // A Pro board that does not keep its address bytes apart: every latch
  // strobe (code 5, 6 or 7 alike) shifts the data register in from below, so
  // only a whole three-byte address, high byte first, lands where it should,
  // and a cycle that latches only the bytes that changed reads elsewhere.
  bool noFastLatch = false;
  // An Aldra Lite that samples the host's lines as they stood before the
  // clock fell, not as it rises: a clock written as three writes (lines set
  // with the clock high first) works, one written as two lands a clock late.
  bool threeWriteClock = false;
  // Killed: at port access N (as Accesses() counts them; 0 = never), once the
  // access has had its effect, the process sends itself SIGKILL, so a run
  // ends at an exact instant and leaves the board file as a kill leaves it.
  uint64_t killAt = 0;
};

// The chip's times on the board's clock. The embedded operations take the
// typical figures of the public datasheets of the AMD-command-set 5 V parts
// these boards carry (8 Mbit, device D5h; 16 Mbit, device ADh): a byte
// program 7 us (at most 300 us), a 64 KB sector erase 1 s (at most 8 s), a
// chip erase 16 s on the 8 Mbit part and 25 s on the 16 Mbit one. A poll sees
// "busy" exactly while the time has not passed.
struct TSimTiming {
  // The board's clock advances this much with every port access it sees
  // (NowMicroseconds), whatever the address: a real port access takes about 1 µs.
  uint32_t accessMicros = 1;
  uint64_t programMicros = 7;
  uint64_t sectorEraseMicros = 1000000;
  uint64_t chipEraseMicros = 16000000;  // the constructor sets the board's own
  // The clock keeps pace with the wall clock: an access that finds it ahead
  // waits until real time catches up, as a real port's chip makes it wait,
  // and one that finds it behind (the port idle meanwhile) moves it on.
  bool pace = false;
};
// Typical chip erase time of the board's chip, in microseconds.
uint64_t BoardChipEraseMicros(TBoardKind kind);

// Framing errors by kind (FramingErrors(kind)); the board counts each one once
// where it happens.
enum class TFramingError : uint8_t {
  ProUnknownCode,       // a strobe with code 0
  ProStrobeSetup,       // strobe code not set up in the write before the strobe
  ProStrobeHold,        // code changed while the strobe was low or as it rose
  ProCycleNotEnded,     // a read/write/latch strobe before the end strobe of a cycle
  ProDataUnderStrobe,   // data register changed under a latch or write strobe
  LpcContention,        // host drives LAD in a clock where the board drives
  LpcTurnaround,        // host drives LAD in the second turnaround clock
  LpcCycleCutShort,     // LFRAME# low while a cycle runs (data phase complete)
  LpcWriteIncomplete,   // a write cycle cut short before its data phase ended
  LpcBadStart,          // LFRAME# low with a start nibble other than 0000 / 1111:
                        // ignored, and left out of FramingErrors()
  LpcBadCycleType,      // a cycle type other than 0100 / 0110
  Count
};
const char* FramingErrorName(TFramingError kind);

// A virtual board's FILE: the flash bytes, then, while the chip is not at
// rest, a record of kBoardRecordBytes with the chip's state: its command
// sequence, modes and any embedded operation with its times on the board's
// clock, the toggle bits' levels, and that clock beside the wall clock at one
// moment. A file of only the flash's size (a plain image) is a chip at rest,
// reading; a run that leaves the chip at rest leaves one, so that a board file
// at rest still serves as an image. The record sits at the flash's size, a
// whole number of pages, so that one shared mapping of a page holds it.
inline constexpr uint32_t kBoardRecordBytes = 256;
// The sizes a board file of this board may have: the flash, or the flash
// and the record.
uint64_t BoardFileSize(TBoardKind kind);

// The wall clock a board file's time is kept by, in microseconds since the
// epoch; replaceable, so that a test moves it instead of waiting.
using TWallClock = uint64_t (*)();
uint64_t SystemWallMicros();

class TVirtualBoard : public IPortBackend {
 public:
  // Flash erased (0xFF); seed drives kRandomAddress and flakyPpm.
  explicit TVirtualBoard(TBoardKind kind, uint16_t base = 0x378, uint32_t seed = 1);
  // Close().
  ~TVirtualBoard() override;
  TVirtualBoard(const TVirtualBoard&) = delete;
  TVirtualBoard& operator=(const TVirtualBoard&) = delete;

  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;
  // Brings the attached file (if any) up to date, once (Flush); errors
  // propagate.
  void Close() override;
  // Drops the attached file as a killed process drops it: nothing more is
  // written, not even the clock; the board is closed. For tests that kill a
  // run and start the next one on the same file.
  void Abandon();
  // The board's own clock: accessMicros per port access since construction;
  // ResetCounters leaves it alone, as time does not go back.
  uint64_t NowMicroseconds() override { return clockMicros_; }

  TBoardKind Kind() const { return kind_; }
  uint16_t Base() const { return base_; }
  void SetBase(uint16_t base) { base_ = base; }
  uint32_t Seed() const { return seed_; }
  uint32_t FlashSize() const { return static_cast<uint32_t>(flash_.size()); }

  // 2 MB Orvik Pro, 1 MB otherwise; 0xFF = erased. An erase in progress
  // has changed what its time covers up to the board's clock now.
  std::vector<uint8_t>& Flash();
  TSimFaults& Faults() { return faults_; }
  TSimTiming& Timing() { return timing_; }
  // The address a kRandomAddress weak byte uses (fixed by the seed).
  uint32_t RandomWeakAddress() const { return randomWeakAddress_; }

  uint64_t FramingErrors() const;  // all kinds but LpcBadStart; tests without injected faults assert 0
  uint64_t FramingErrors(TFramingError kind) const { return framing_[static_cast<int>(kind)]; }
  const char* LastFramingError() const;  // FramingErrorName of the last one, "" if none
  uint64_t Accesses() const { return accesses_; }  // port accesses seen at B..B+2
  void ResetCounters();  // framing errors, accesses and the chip counters below

  // Chip counters and state, for tests.
  uint64_t ChipReads() const { return chipReads_; }    // read cycles that reached the chip
  uint64_t ChipWrites() const { return chipWrites_; }  // write cycles that reached the chip
  uint64_t Programs() const { return programs_; }
  uint64_t ChipErases() const { return chipErases_; }
  uint64_t SectorErases() const { return sectorErases_; }
  uint64_t WritesWhileBusy() const { return writesWhileBusy_; }
  uint64_t FailedPrograms() const { return failedPrograms_; }  // programs that ended with DQ5
  uint64_t BoardResets() const { return boardResets_; }  // LPC resets seen
  bool ChipBusy() const { return op_ != TOp::None && (failed_ || stuck_ || clockMicros_ < opEnd_); }
  // The embedded operation under way (None when the chip is at rest).
  enum class TOp : uint8_t { None, Program, SectorErase, ChipErase };
  TOp ChipOperation() const { return op_; }
  // Erases: the sectors (bit k = sector k) it changes, and how many of them
  // it has finished.
  uint32_t EraseSectors() const { return eraseSectors_; }
  uint32_t ErasedSectors() const { return erasedSectors_; }
  // Where the command decoder stands: 0 reading, 1 after the first unlock
  // cycle, 2 after the second, 3 program pending, 4-6 erase set-up steps,
  // 7 bypass program pending, 8 bypass leave pending.
  int ChipSequence() const { return static_cast<int>(seq_); }
  // The chip revision: whether it accepts unlock bypass (off by default), and
  // whether it is in that mode now.
  void SetUnlockBypass(bool value) { unlockBypass_ = value; }
  bool UnlockBypass() const { return unlockBypass_; }
  bool ChipInBypass() const { return bypassMode_; }
  uint64_t BypassEntries() const { return bypassEntries_; }  // times the mode was entered
  // A failed program waits for the reset command (DQ5 set, DQ6 toggling).
  bool ChipFailed() const { return failed_; }
  bool ChipInIdMode() const { return idMode_; }
  // Last value written to the control register while its strobe bit stood at 1
  // (a Pro board's bank mode); 0x0C at power-up.
  uint8_t RestingControl() const { return restingControl_; }

  // Persistence. LoadState: the file's flash bytes become the flash and its
  // record the chip's state, the board's clock moved on by the wall time
  // since the record was written (never back); a missing file gives an
  // erased flash, and a plain image a chip at rest; a file of another size
  // or with a record that is not one is an EFileError naming it (the board
  // is left untouched). SaveState writes flash and record atomically
  // (base/uAtomicFile.h). AttachFile loads and remembers the file.
  //
  // An attached file is written in place, never replaced: every program and
  // erase changes its bytes as it happens (a write at the bytes changed), and
  // every change of the chip's state is a store into the record's page,
  // mapped shared, so a process killed at any instant leaves the file as a
  // real board would be left. A missing file is made whole, through the
  // atomic save, at the first change; from then on, and for a file that
  // exists, the file the name leads to is opened as the regular file of one
  // of BoardFileSize's sizes it must be (links followed as a save follows
  // them). A plain image gets its record when the chip first leaves rest,
  // and loses it again (the same file, cut back) when a Flush finds the chip
  // at rest after this run wrote to it. A run that only reads writes nothing.
  // The clock pair is taken as the record is first stored, as an operation
  // starts, every few thousand accesses while the chip is busy and at a
  // Flush of a busy chip: an idle chip's state does not depend on the clock.
  // A write that fails is reported by Close(), and from it on the board is
  // gone (every line floats), as a board that lost its power: its chip must
  // not go on taking writes that its file will never hold.
  void LoadState(const std::string& path);
  void SaveState(const std::string& path) const;
  void AttachFile(const std::string& path);
  // Writes through to path from now on without loading it (the board already
  // matches it); DetachFile stops that.
  void WriteThroughTo(const std::string& path);
  // Makes the attached file match the board now, in place: flash bytes
  // changed through Flush() itself (a test's Flash()[i] = v) are written,
  // and a busy chip's clock pair refreshed; a missing file is made. The
  // first failed write since the file was attached propagates.
  void Flush();
  // Forgets the attached file without writing more (a start that failed
  // later, or the end of one use of a shared board after Flush).
  void DetachFile();
  const std::string& AttachedFile() const { return file_; }
  // The wall clock this board keeps its file's time by (SystemWallMicros).
  void SetWallClock(TWallClock clock) { wallClock_ = clock; }
  // The steady clock pace=1 follows (nullptr: IPortBackend::NowMicroseconds).
  void SetPaceClock(TWallClock clock) { paceClock_ = clock; }

 private:
  enum class TSeq : uint8_t {
    Read, Unlock1, Unlock2, Program, Erase, EraseUnlock1, EraseUnlock2, BypassProgram, BypassLeave
  };
  enum class TProCycle : uint8_t { Idle, Reading, Written };

  bool Attached();
  uint8_t StatusLines(uint8_t nibble);
  void Framing(TFramingError kind);
  // Chip.
  uint8_t ChipRead(uint32_t address);
  void ChipWrite(uint32_t address, uint8_t data);
  void ChipDecode(uint32_t address, uint8_t data);
  void RestChip();
  void ChipReset();
  void StartBusy(TOp op, uint64_t micros, uint8_t dq7);
  void StartErase(TOp op, uint32_t sectors, uint32_t selected, uint64_t micros);
  // Brings an embedded operation up to the board's clock: the sectors whose
  // time has passed erased, the operation ended when its time has passed (or
  // its stuck fault was lifted). True while the chip is still busy.
  bool StillBusy() {
    if (op_ != TOp::None && clockMicros_ >= nextEvent_) Progress();
    return op_ != TOp::None;
  }
  void Progress();
  uint64_t SectorDoneAt(uint32_t k) const;
  void EraseSectorNow(uint32_t sector);
  void EndOperation();
  // The chip's state into the file's record, when it changed (a store into
  // the mapped page); the clock pair with it.
  void Publish();
  void RefreshClockPair();
  void ClockPairTick();  // every kClockPairAccesses port accesses while busy
  void KillSelf();
  void ProgramCell(uint32_t address, uint8_t data);
  bool SectorProtected(uint32_t address) const;
  uint32_t NextRandom();
  // Pro.
  void ProControl(uint8_t value);
  void ProData(uint8_t value);
  uint8_t ProStatus();
  // LPC.
  void LpcData(uint8_t value);
  void LpcRisingEdge(uint8_t value);
  uint8_t LpcStatus();
  bool LpcBoardDrives() const;

  TBoardKind kind_;
  uint16_t base_;
  uint32_t seed_;
  uint64_t rng_;
  std::vector<uint8_t> flash_;
  uint32_t addressMask_;
  TSimFaults faults_;
  TSimTiming timing_;
  uint32_t randomWeakAddress_ = 0;
  std::string file_;
  bool closed_ = false;
  int fd_ = -1;                  // the attached file, open once the first change reached it
  void* recordPage_ = nullptr;   // the record's page of it, mapped shared
  size_t recordPageSize_ = 0;
  std::string writeThroughError_;  // the first failed write-through; Close() reports it
  bool fileFailed_ = false;        // a write to the file failed: the board is gone (FileFailed)
  void FileFailed(const std::string& error);
  TWallClock wallClock_ = SystemWallMicros;
  TWallClock paceClock_ = nullptr;
  uint64_t nextRefresh_ = 0;     // the access count at which a busy chip's clock pair is next refreshed
  void WriteThrough(uint32_t offset, uint32_t count);
  bool OpenStateFile();
  void CloseStateFile();
  void PwriteAll(const void* bytes, size_t count, uint64_t offset);

  uint64_t framing_[static_cast<int>(TFramingError::Count)] = {};
  int lastFraming_ = -1;
  uint64_t accesses_ = 0;
  uint64_t clockMicros_ = 0;
  uint64_t paceStart_ = 0;  // the wall clock, in microseconds, when pacing began
  void Pace();
  uint64_t chipReads_ = 0, chipWrites_ = 0, programs_ = 0, chipErases_ = 0, sectorErases_ = 0;
  uint64_t writesWhileBusy_ = 0, boardResets_ = 0, failedPrograms_ = 0;

  // Chip state (all of it kept in the file's record).
  TSeq seq_ = TSeq::Read;
  bool idMode_ = false;
  TOp op_ = TOp::None;
  bool stuck_ = false;       // busy until the stuck-busy fault is lifted
  uint64_t opStart_ = 0;     // clock time the operation was started
  uint64_t eraseBegins_ = 0; // a sector erase: its time-out ends and the erase begins
  uint64_t opEnd_ = 0;       // clock time the operation ends
  uint64_t nextEvent_ = UINT64_MAX;  // clock time of the operation's next change
  uint32_t eraseSectors_ = 0;   // sectors the erase changes (unprotected ones), bit k = sector k
  uint32_t eraseSelected_ = 0;  // sectors it was given, protected ones too: its time
  uint32_t erasedSectors_ = 0;  // of eraseSectors_ in address order, how many are done
  bool unlockBypass_ = false;
  bool bypassMode_ = false;
  uint64_t bypassEntries_ = 0;
  uint8_t busyDq7_ = 0;
  bool toggle_ = false;      // DQ6's level
  bool dq2_ = false;         // DQ2's level
  bool failed_ = false;  // DQ5: busy until the reset command
  // The state the file's record holds (or would hold: a plain image's is
  // the chip at rest).
  struct TChipState {
    uint8_t seq = 0, idMode = 0, bypassMode = 0, op = 0, stuck = 0, failed = 0, dq6 = 0, dq2 = 0;
    uint8_t busyDq7 = 0, reserved[3] = {};
    uint32_t eraseSectors = 0, eraseSelected = 0, erasedSectors = 0, reserved2 = 0;
    uint64_t opStart = 0, eraseBegins = 0, opEnd = 0;
    bool operator==(const TChipState&) const = default;
  };
  struct TRecordSlot {
    TChipState state;
    uint64_t boardClock = 0, wallMicros = 0;  // taken at the same moment
  };
  // The record after the flash: two slots, so that a process killed while
  // it writes one leaves the other, and the index of the one in force,
  // stored last.
  struct TRecord {
    char magic[16] = {};
    uint32_t version = 0, flashSize = 0, recordBytes = 0, active = 0;
    TRecordSlot slot[2];
  };
  static_assert(sizeof(TRecord) <= kBoardRecordBytes);
  std::vector<uint8_t> RecordBytes() const;  // kBoardRecordBytes of the state now
  bool MapRecord();
  bool AddRecord();
  // At rest: reading, no mode, no operation; what a plain image holds.
  bool AtRest() const;
  bool fileHasRecord_ = false;  // the open file holds a record (else: a plain image)
  uint64_t pairClock_ = 0, pairWall_ = 0;  // the clock pair the record gets
  bool pairDirty_ = false;
  TChipState published_;
  TChipState CurrentState() const;
  void ApplyState(const TChipState& state);

  // Port registers as last written.
  uint8_t data_ = 0x00;
  uint8_t control_ = 0x0C;
  uint8_t restingControl_ = 0x0C;

  // Pro board state.
  uint8_t proSeenControl_ = 0x0C;  // control lines as the board last saw them
  TProCycle proCycle_ = TProCycle::Idle;
  uint32_t proAddress_ = 0;
  uint8_t proSample_ = 0xFF;     // chip output sampled by the read strobe
  uint8_t proStrobeCode_ = 0;    // code of the strobe in progress (bit 3 low)
  uint8_t proStrobeData_ = 0;    // data lines when that strobe fell

  // LPC board state.
  uint8_t lpcSeenData_ = 0x00;   // data lines as the board last saw them
  uint8_t lpcFallLines_ = 0x00;  // the lines before the clock last fell (threeWriteClock)
  int lpcPhase_ = 0;             // last clock of the cycle sampled: 0 idle, 1 start .. 16
  bool lpcWrite_ = false;
  bool lpcInReset_ = false;
  bool lpcDrive_ = false;        // the board drives LAD in the current clock
  bool lpcMustRelease_ = false;  // the current clock is the second turnaround clock
  bool lpcContended_ = false;    // a fight over LAD already counted in this clock
  uint8_t lpcDriveNibble_ = 0x0F;
  uint32_t lpcAddress_ = 0;
  uint8_t lpcData_ = 0xFF;
};

}  // namespace aldrabm
