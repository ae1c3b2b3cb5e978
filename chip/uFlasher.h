// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The flasher framework: the base driver (port address and observer), and the
// driver base class of every board. Every board carries one byte-wide parallel
// flash chip driven with the JEDEC-style command set (unlock cycles at 0x5555
// and 0x2AAA); only the way one bus cycle travels over the parallel port
// differs from board to board. The base class builds the command sequences,
// the device-code query and the read / program / verify loops on two board
// primitives, ReadByte and WriteByte.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/uBoards.h"
#include "base/uStreams.h"
#include "chip/uFlashObserver.h"
#include "port/uPortDriver.h"
#include "image/uFlashAldra.h"
#include "image/uFlashCapacity.h"

namespace aldrabm {

// The base driver: where the parallel port is and where progress goes.
// Drivers are owned by the detector; they are neither copied nor moved.
class TFlasher {
 public:
  TFlasher() = default;
  virtual ~TFlasher() = default;
  TFlasher(const TFlasher&) = delete;
  TFlasher& operator=(const TFlasher&) = delete;

  // Where progress goes. With none set, the first read creates a do-nothing
  // observer that the driver keeps (and returns again) until another observer
  // replaces it.
  IFlashObserver& Observer();
  // Not owned: the windows assign themselves here before and after an
  // operation. nullptr means none set.
  void SetObserver(IFlashObserver* observer);
  // The observer set, or nullptr while none is (the do-nothing one included).
  IFlashObserver* AssignedObserver() const { return observer_ == nullObserver_.get() ? nullptr : observer_; }

  // Base I/O address of the parallel port, 0x378 after construction. Only the
  // low 16 bits reach the port.
  int32_t PortAddress() const { return portAddress_; }
  void SetPortAddress(int32_t value) { portAddress_ = value; }
  // The three registers: data at PortAddress, status at + 1, control at + 2.
  uint16_t DataPort() const { return static_cast<uint16_t>(portAddress_); }
  uint16_t StatusPort() const { return static_cast<uint16_t>(portAddress_ + 1); }
  uint16_t ControlPort() const { return static_cast<uint16_t>(portAddress_ + 2); }

 private:
  int32_t portAddress_ = 0x378;
  IFlashObserver* observer_ = nullptr;
  std::unique_ptr<TNullObserver> nullObserver_;  // the one created by Observer(), if any
};

// What the chip is busy with while a wait polls it: each has its own limit.
enum class TBusyOperation : uint8_t { Program, SectorErase, ChipErase };

// The status reads of one wait, judged as the datasheets of these parts judge
// them. A read gives the toggle bit (DQ6) at bit 6 and the failure flag (DQ5)
// at bit 5. The chip is done once three reads have equalled the one before
// (the count is never reset). It has failed only when the flag reads 1 and
// the two reads that follow still toggle, the flag still set: a chip that gave
// up keeps both until the reset command, while a flag that a flaky line
// showed once is a read error like any other, and is read again.
class TToggleWatch {
 public:
  enum TVerdict : uint8_t { Busy, Ready, Failed };
  explicit TToggleWatch(uint8_t firstStatus) : previous_(firstStatus & kToggle) {}
  TVerdict Next(uint8_t status);

  static constexpr uint8_t kToggle = 0x40;  // DQ6
  static constexpr uint8_t kFailed = 0x20;  // DQ5

 private:
  uint8_t previous_;
  int matches_ = 0;
  int failingReads_ = 0;  // reads in a row with the flag set, each toggled
};

// The status reads of the smart write's wait for a byte it programmed
// (Data# polling): while the chip programs, data bit 7 reads as the
// complement of the byte's bit 7 and bit 6 toggles on every read; once it
// has finished, every read is the array. A read whose bit 7 is the byte's
// own is the chip's confirmation (Done). Two reads in a row whose toggle bit
// stands still while bit 7 is still wrong are no busy chip at all: the chip
// reads the array, and the byte did not take (a protected sector, a worn
// cell); the read-back then shows which byte it holds (NotBusy). The
// failure flag (bit 5) counts only as TToggleWatch counts it: set in three
// reads in a row that still toggle.
class TDataPoll {
 public:
  enum TVerdict : uint8_t { Busy, Done, NotBusy, Failed };
  explicit TDataPoll(uint8_t value) : bit7_(value & 0x80) {}
  TVerdict Next(uint8_t status);

 private:
  uint8_t bit7_;
  uint8_t previous_ = 0;
  bool havePrevious_ = false;
  int failingReads_ = 0;
};

// The longest a chip may stay busy with an operation before the wait gives
// up: twice the datasheet maximum, on the port clock (PortNowMicroseconds).
// flashSize picks the part: the chip erase of the 2 MB part takes longer.
uint64_t BusyLimitMicros(TBusyOperation operation, int32_t flashSize);

// One bank mode: the status text SelectBankMode shows, the flash range of the
// mode and the control register value that selects it on the boards with a
// control register.
struct TBankMode {
  const char* text;
  uint32_t address;
  uint32_t size;
  uint8_t control;
};
constexpr int kBankModeCount = 7;  // modes 0 to 6
extern const TBankMode kBankModes[kBankModeCount];
// The table entry of a mode 0 to 6; EAldraError for any other number.
const TBankMode& BankModeOf(int32_t mode);
// The range of a bank mode: returns the mode and sets address and size, or
// returns -1 and leaves both untouched for a number outside 0 to 6.
int32_t BankModeRange(int32_t mode, uint32_t& address, uint32_t& size);

// How a driver's bus cycles travel over the port. The described framing is
// the one each board's description gives; the fast framings save accesses in
// ways a board may or may not follow (a Pro board that keeps address bytes
// latched between cycles, an Aldra Lite that takes a clock written as two
// writes), so a session uses them only where the board has shown that it does.
enum class TFraming : uint8_t {
  Described,  // every cycle as described
  FastReads,  // runs of reads (ReadNextByte) in the fast framing, writes as described
  Fast,       // the writes too, where the board has a faster write framing
};
// "described", "fast reads", "fast".
const char* FramingName(TFraming framing);

// Whether the chip took unlock bypass programming, as far as the session knows.
enum class TUnlockBypass : uint8_t { Unknown, Absent, Present };

// The driver base class. The virtual operations are declared in their fixed
// order; the boards override them in place.
class TAldraFlasher : public TFlasher, public IFlashCapacity {
 public:
  // The board's row of the board table: its name, flash size, device code
  // and smallest bank, which the operations below answer with.
  explicit TAldraFlasher(TBoardKind board);
  const TBoardFacts& Board() const { return board_; }

  // While true, a board that can report a bad cable (the Aldra Lite) tells
  // only the observer and neither shows a box nor aborts. The detector sets it
  // for the duration of a detection; the other boards ignore it.
  bool Quiet() const { return quiet_; }
  void SetQuiet(bool value) { quiet_ = value; }
  // The framing of ReadNextByte (and, with Fast, of WriteByte on a board
  // that has a faster write framing). Described after construction: a fast
  // framing is set only once the board has proven it (DecideFraming).
  TFraming Framing() const { return framing_; }
  void SetFraming(TFraming value) {
    framing_ = value;
    provableByWrite_ = false;
  }
  // Whether the last proof kept the described framing only for want of
  // bytes that vary (a blank board, one that holds one value throughout):
  // a write may then prove the fast framing on the bytes it programs first.
  // SetFraming clears it; DecideFraming sets it after such a proof.
  bool FramingProvableByWrite() const { return provableByWrite_; }
  void SetFramingProvableByWrite(bool value) { provableByWrite_ = value; }
  // What the smart write found out about unlock bypass on this board; a
  // driver keeps it for the session (Unknown after construction).
  TUnlockBypass UnlockBypass() const { return unlockBypass_; }
  void SetUnlockBypass(TUnlockBypass value) { unlockBypass_ = value; }

  // 1. Puts the board interface into its idle state.
  virtual void Open() = 0;
  // 2. Counterpart of Open; nothing in the system calls it.
  virtual void Close() = 0;
  // 3. The smallest class of bank the board holds (bs256K or bs512K).
  virtual TBankSizeClass MinBankClass();
  // 4. Half the flash; nothing in the system reads it.
  virtual uint32_t HalfFlashSize();
  // 5. Size of the board's flash in bytes.
  int32_t FlashSize() override;
  // 6. One read cycle at address.
  virtual uint8_t ReadByte(uint32_t address) = 0;
  // 7. One write cycle of value at address.
  virtual void WriteByte(uint32_t address, uint8_t value) = 0;
  // A command cycle (unlock, command code, reset): the chip decodes address
  // bits 15-0 of it at most. The described framing sends it as WriteByte
  // does; a board whose address latches are proven (Framing Fast) may keep
  // the latched bits above.
  virtual void WriteCommand(uint32_t address, uint8_t value);
  // A cycle whose address the chip ignores altogether (the first cycle of an
  // unlock bypass program, the bypass reset): WriteByte at address in the
  // described framing; a board with proven latches may send none.
  virtual void WriteAnyAddress(uint32_t address, uint8_t value);
  // 8. PortOut(PortAddress, value).
  virtual void WriteDataPort(uint8_t value);
  // 9. PortIn(PortAddress + 1).
  virtual uint8_t ReadStatusPort();
  // 10. Unlock pair, (0x5555, 0xA0); the caller then writes the data byte.
  virtual void SendProgramCommand();
  // 11. Unlock pair, (0x5555, 0x80), unlock pair, (0x5555, 0x10).
  virtual void SendChipErase();
  // 12. Unlock pair, (0x5555, 0x90).
  virtual void EnterIdMode();
  // 13. (0, 0xF0): back to reading.
  virtual void ExitIdMode();
  // 14. Waits until the chip finished the command just given: reads the
  // toggle bit (data bit 6) once, then repeatedly, counting the reads that
  // equal the one before (the count is never reset) and calling the
  // observer's CheckAbort after each, until three matched. A bit that never
  // settles ends through the user's abort or, in bounded time, through the
  // busy watch (TBusyWatch): twice the datasheet maximum of the operation
  // that began last. The chip's own failure flag (data bit 5, "exceeded
  // timing limits") comes in the same read, judged by TToggleWatch: when the
  // chip has given up, the wait fails through ReportChipFailure(address).
  virtual void WaitReady(uint32_t address) = 0;
  // 15. Compares count bytes of data (dataSize bytes are there) with the flash
  // from address, read through ReadNextByte. Each byte that differs is read
  // again until three reads agree (SettleDifferences); then, when bytes still
  // differ, a data line stuck over the range is a bad cable
  // (CheckLinesAgainst), and otherwise the first difference, once the board
  // is seen to still answer, shows the error box and raises the silent
  // abort. Does not check the board before it starts (the caller has);
  // confirms it still answers at the end.
  virtual void VerifyBlock(const uint8_t* data, size_t dataSize, uint32_t address, uint32_t count);
  // What the last VerifyBlock that found a difference read, from the address
  // it began at; empty when the last one found none. The error box names only
  // the first difference, and a user must know whether it was the only one.
  const std::vector<uint8_t>& LastVerifyMismatch() const { return lastVerifyMismatch_; }
  uint32_t LastVerifyAddress() const { return lastVerifyAddress_; }
  // 16. Erases size bytes from address, by whole chip or by 64 KB sectors.
  virtual void EraseRange(uint32_t address, uint32_t size) = 0;
  // 17. Checks the board, erases the range on boards with sector erase, then
  // programs count bytes of data (dataSize bytes are there) from address, each
  // read back once the chip is ready (a byte that did not take is reported as
  // VerifyBlock reports one), and confirms the board still answers at the end.
  virtual void ProgramBlock(const uint8_t* data, size_t dataSize, uint32_t address, uint32_t count);
  // 18. The device code the board's chip answers with.
  virtual int32_t ExpectedDeviceCode();
  // 19. The detection result once the device code matched.
  virtual uint8_t DetectResult() = 0;
  // 20. Manufacturer code in bits 15-8, device code in bits 7-0. The
  // identification is preceded by ClearCommandState: a run killed between
  // the cycles of a command leaves the chip waiting for the rest, and its
  // unlock cycles would otherwise complete the stranger's command (a program
  // pending at 0x5555 takes the first unlock cycle as its data).
  virtual int32_t ReadDeviceCode();
  // 21. Protection bits of the eight 64 KB sectors below 0x80000, bit k for
  // the sector at k * 0x10000. Nothing in the system calls it.
  virtual uint8_t ReadProtectionMask();
  // 22. Switches the board to a bank mode 0 to 6 (kBankModes).
  virtual void SelectBankMode(int32_t mode) = 0;
  // 23. The flash range of a bank mode: returns the mode and sets address and
  // size, or returns -1 and leaves both untouched.
  virtual int32_t GetBankModeRange(int32_t mode, uint32_t& address, uint32_t& size) = 0;
  // 24. Checks the board, then reads count bytes from address into the
  // stream, which is sized to count and left positioned at its end; confirms
  // the board still answers at the end.
  virtual void ReadToStream(TMemoryStream& stream, uint32_t address, uint32_t count);
  // 25. Reads the device code; when it is not the board's
  // (AnswersWithItsCode), shows the board's message and raises the silent
  // abort.
  virtual void CheckDetected() = 0;
  // Whether the chip answers with the board's device code. A code that reads
  // otherwise is read again before it counts, as any byte that differs: a
  // flaky line must not make a board that is there "not detected", at the
  // start or at the end of a long operation. Three identifications in a row
  // that agree decide, within eight.
  bool AnswersWithItsCode();
  // 26. The board's display name.
  virtual std::string GetChipName();
  // 27. Whether EraseRange can erase less than the whole chip (false here).
  virtual bool SupportsSectorErase();
  // 28. Whether the image in memory may be written to this board.
  virtual bool CanFlashImage(TFlashImage& image) = 0;

  // After an erase: reads size bytes from address back and, at the first one
  // that is not blank (0xFF), reports it as VerifyBlock does, a stuck data
  // line as a bad cable. A protected sector lets an erase finish as if it had
  // worked.
  void VerifyErased(uint32_t address, uint32_t size);

  // Programs one byte and waits for the chip: the program command, the data
  // byte, WaitReady, then the byte read back (ReadProgrammedByte). A byte
  // that did not take is reported as VerifyBlock reports one. The toggle bit
  // says only that the chip stopped: a protected sector or a cell that no
  // longer programs stops just the same.
  void ProgramByte(uint32_t address, uint8_t value);
  // One read cycle in the middle of an operation this driver began (through
  // CheckDetected or Open), where nothing but this driver has used the port
  // since, in the driver's Framing: described, ReadByte itself; fast, a board
  // that latches address bytes sends only those that changed since its last
  // cycle. A board that does not follow the fast framing reads other bytes
  // in it, so it is set only once the board has proven it.
  virtual uint8_t ReadNextByte(uint32_t address);
  // Compares count bytes of data with the flash from address through
  // ReadNextByte, inside an operation as above; the first difference is
  // reported as VerifyBlock reports it. Progress steps and abort checks every
  // 256 bytes; no status text, no board check.
  void CompareRun(const uint8_t* data, uint32_t address, uint32_t count);

  // A wait's watch on the time the chip stays busy with the operation that
  // began last (program, sector erase or chip erase), on the port clock.
  class TBusyWatch {
   public:
    explicit TBusyWatch(TAldraFlasher& flasher);
    // After each poll: when the chip has been busy longer than its limit,
    // and was polled a few times more than a finished chip ever needs (a
    // slow port takes long for each poll, the Lite's most of all),
    // ReportStuckBusy(address).
    void Check(uint32_t address);

   private:
    TAldraFlasher& flasher_;
    uint64_t start_;
    uint64_t limit_;
    int polls_ = 0;
  };
  // The chip stayed busy past its limit: sends the reset command, shows the
  // error box naming the operation and the address, and raises the silent
  // abort.
  [[noreturn]] void ReportStuckBusy(uint32_t address);
  TBusyOperation BusyOperation() const { return busyOperation_; }

  // The chip reported a failed program or erase (see WaitReady): sends the
  // reset command, looks whether the chip reads again, shows the error box
  // naming the address and what the reset did, and raises the silent abort
  // (a failure of the chip).
  [[noreturn]] void ReportChipFailure(uint32_t address);
  // One status read as a wait makes it, outside a wait: the toggle bit at
  // bit 6, the failure flag at bit 5. The Pro boards read it at the address
  // the last cycle latched, the Aldra Lite at address.
  virtual uint8_t PollStatus(uint32_t address) = 0;
  // Leaves the chip reading array data, whatever a run that ended in the
  // middle of a command left it doing (see ReadDeviceCode). A chip still
  // busy with an erase that run began is waited for, within the longest time
  // a chip erase may take, and the status says so.
  void ClearCommandState();
  // Unlock bypass: unlock pair, (0x5555, 0x20). A chip without the mode takes
  // it as a broken sequence and goes on reading.
  void EnterUnlockBypass();
  // The smart write's own byte program: the program command and the byte,
  // then AwaitProgrammed. Returns the byte read back, unchecked.
  uint8_t ProgramPolled(uint32_t address, uint8_t value);
  // The same in unlock bypass mode: (any address, 0xA0), (address, value).
  // The mode decodes no address in its first cycle: the described framing
  // sends it to the byte's own, where the read-back then finds it latched.
  uint8_t ProgramBypassedPolled(uint32_t address, uint8_t value);
  // Data# polling of the byte just programmed at address (TDataPoll): status
  // reads until the chip confirms it (or is seen not busy), each followed by
  // an abort check and watched by TBusyWatch; a chip that reports a failure
  // ends in ReportChipFailure. Then the byte is read once more, which is the
  // read-back: the datasheets ask for one more read once bit 7 shows the
  // byte, since the other bits may turn valid a little later than bit 7.
  uint8_t AwaitProgrammed(uint32_t address, uint8_t value);
  // (0, 0x90), (0, 0x00): back to the standard command set.
  void ExitUnlockBypass();
  // A byte read that may differ from what was expected: when it does, it is
  // read again until three reads in a row agree (a flaky line must not fail
  // a write or a verify, nor pass a wrong byte). A byte that settles on
  // another value is reported as ReportMismatch reports it, unless the 64 KB
  // around it show a data line stuck at one level (CheckLinesAround): then
  // the bad cable it is.
  void CheckByte(uint32_t address, uint8_t read, uint8_t expected);
  // A byte that differs from what was asked: when the board still answers,
  // the error box with the address and both bytes, then the silent abort.
  [[noreturn]] void ReportMismatch(uint32_t address, uint8_t read, uint8_t expected);
  // Ends every operation that read, programmed, erased or verified anything:
  // the board must still answer with its device code. The Pro framing cannot
  // tell floating status lines from data, so a board unplugged (or switched
  // off) during a transfer would otherwise let the operation end as a success
  // with nothing, or 0xFF bytes, behind it. Shows the board's message and
  // raises the silent abort when it no longer answers.
  void ConfirmStillDetected();

 protected:
  // Sector erase: unlock pair, (0x5555, 0x80), unlock pair, (sector, 0x30).
  // One sector is 64 KB; the chip erases the sector that holds the address.
  void SendSectorErase(uint32_t sectorAddress);
  // The frame every board's EraseRange shares: checks the board, opens it,
  // shows "Erasing...", and when size is the whole flash erases the whole chip,
  // the progress advancing by half the size before the command and half after
  // the wait, and confirms the board still answers. Returns whether it erased
  // the whole chip.
  bool EraseWholeChip(uint32_t size);
  // EraseRange of the boards with sector erase: the frame above, and for any
  // other size the 64 KB sectors from address on while below address + size,
  // each followed by WaitReady(0) and a progress step of 64 KB. Neither
  // aligns the address nor checks the range against the flash.
  void EraseSectors(uint32_t address, uint32_t size);
  // The byte just programmed at address, read once WaitReady has returned.
  // The base reads it with a whole read cycle; the boards know cheaper ways.
  virtual uint8_t ReadProgrammedByte(uint32_t address);
  // One status read of Data# polling of the byte at address: data bits 7-4
  // at least (the Pro boards read the high nibble only, at the address the
  // program cycle latched). In the base a whole read cycle in the session's
  // framing (ReadNextByte): on the Aldra Lite the fast one once proven, 37
  // accesses instead of 57; its program is over before either ends.
  virtual uint8_t PollData(uint32_t address);
  // The read-back after Data# polling said the chip is done: one read cycle
  // of the byte at address, in the session's framing.
  virtual uint8_t ReadBack(uint32_t address);
  // The boards' common failure: brings the application back, shows the
  // board's error box and raises the silent abort.
  [[noreturn]] void NotDetected(const char* message);

 private:
  void UnlockPair();
  const TBoardFacts& board_;
  bool quiet_ = false;
  TFraming framing_ = TFraming::Described;
  bool provableByWrite_ = false;
  TUnlockBypass unlockBypass_ = TUnlockBypass::Unknown;
  TBusyOperation busyOperation_ = TBusyOperation::Program;
  std::vector<uint8_t> lastVerifyMismatch_;
  uint32_t lastVerifyAddress_ = 0;
};

// A driver's observer while it probes for its board: what it has to say
// reaches the front end's observer (a chip still busy from a stopped run is
// waited for, which may take minutes), but not what it reports quietly (the
// Aldra Lite's bad sync nibble while the detector tries its framing on
// whatever board is there), nor the progress of the probe, which is no
// progress of a command. With abortChecks the front end sees the abort
// checks too: the command line's Ctrl+C then ends a wait. A window's abort
// check runs its event loop, which no probe may do: a click there would
// start a command in the middle of the probe.
class TProbeObserver final : public IFlashObserver {
 public:
  TProbeObserver(IFlashObserver& to, const TAldraFlasher& driver, bool abortChecks)
      : to_(to), driver_(driver), abortChecks_(abortChecks) {}
  void SetMax(int32_t) override {}
  void SetPosition(int32_t) override {}
  void SetStatus(const std::string& text) override {
    if (!driver_.Quiet()) to_.SetStatus(text);
  }
  void StepBy(int32_t) override {}
  void CheckAbort() override {
    if (abortChecks_) to_.CheckAbort();
  }
  void ResetProgress() override {}

 private:
  IFlashObserver& to_;
  const TAldraFlasher& driver_;
  bool abortChecks_;
};

}  // namespace aldrabm
