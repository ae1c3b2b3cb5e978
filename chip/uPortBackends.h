#pragma once
// The port back ends behind PortIn/PortOut and their selection:
//
//   auto                     direct when port permission can be had, else ppdev
//                            when a parallel-port device opens, else none
//   direct                   ioperm + inb/outb (x86 Linux; root or CAP_SYS_RAWIO)
//   ppdev                    /dev/parportN whose base address matches the port
//   sim:BOARD[,OPTION]...[:FILE]
//                            a virtual board; BOARD orvik-pro, aldra-pro,
//                            aldra-lite or none; FILE keeps its flash
//
// Options of a virtual board (any number, in any order):
//   base=278                 the base address it answers at (hexadecimal, "0x" optional)
//   seed=42                  seed of the random faults
//   us=N                     microseconds its clock advances per port access
//                            (default 1): the time base of the chip's timing
//   pace=1                   its clock never runs ahead of the wall clock: an
//                            erase takes as long as on a real port (a demo, or
//                            a window test that needs a long operation)
//   program=N                a byte program takes N microseconds (default 7)
//   sector-erase=N           a 64 KB sector erase takes N microseconds (default 1 s)
//   chip-erase=N             a chip erase takes N microseconds (default 16 s, 25 s
//                            on the Orvik Pro's 16 Mbit part)
//   bypass=1                 the chip revision that accepts unlock bypass
//                            (default 0: the revision without it)
//   fault=no-board           nothing answers; every line floats
//   fault=wrong-id[/CODE]    identification answers CODE (default: the other
//                            boards' code, 0x01D5 <-> 0x01AD)
//   fault=bad-sync[/N]       LPC sync nibble N (default 0xF)
//   fault=stuck-line/B/L     status bit B (3..6) stuck at level L (0 or 1)
//   fault=stuck-busy         program and erase never finish
//   fault=protect/MASK       64 KB sectors protected, bit k = sector k
//   fault=weak-byte[/ADDR[/RESULT]]
//                            programming ADDR (default: drawn from the seed;
//                            "random" says so too) leaves RESULT (default 0xFF)
//   fault=dq5/ADDR           a program at ADDR fails: DQ5 set, DQ6 toggling
//                            until the reset command
//   fault=unplug/N           the board goes away after N port accesses
//   fault=flaky/PPM          PPM of a million status reads get one data bit flipped
//   fault=no-fast-latch      a Pro board that shifts every address byte in, so a
//                            read latching only the changed bytes reads elsewhere
//   fault=three-write-clock  an Aldra Lite that takes a clock written as two
//                            writes a clock late
// Numbers in fault arguments take C notation (0x1F, 31).
//
// Example: sim:aldra-lite,fault=bad-sync/5,seed=7:/tmp/lite.bin
//
// The hardware back ends keep their logic here (address-to-device matching,
// permission windows, register offsets) and reach the system only through the
// thin IRawPortIo / IPpdevIo calls, which tests replace.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/uAbort.h"
#include "chip/uBoardLock.h"
#include "chip/uPortDriver.h"
#include "sim/uVirtualBoard.h"

namespace aldrabm {

// A port back-end choice that cannot be used as written.
class EPortSpecError : public EAldraError {
 public:
  explicit EPortSpecError(const std::string& message) : EAldraError(message, fkUsage) {}
};

// ---------------------------------------------------------------- system calls

// ioperm / inb / outb. Ioperm returns 0 or an errno value.
class IRawPortIo {
 public:
  virtual ~IRawPortIo() = default;
  virtual int Ioperm(uint16_t from, uint16_t count, bool on) = 0;
  virtual uint8_t Inb(uint16_t port) = 0;
  virtual void Outb(uint16_t port, uint8_t value) = 0;
};
// The machine's own; on other than x86 Linux every Ioperm fails with ENOSYS.
IRawPortIo& SystemRawPortIo();

// The ppdev calls. Open returns a descriptor or -errno; the others 0 or -errno.
class IPpdevIo {
 public:
  virtual ~IPpdevIo() = default;
  virtual int Open(const std::string& path) = 0;
  virtual void Close(int fd) = 0;
  virtual int Claim(int fd) = 0;
  virtual void Release(int fd) = 0;
  virtual int WriteData(int fd, uint8_t value) = 0;
  virtual int ReadStatus(int fd, uint8_t* value) = 0;
  virtual int WriteControl(int fd, uint8_t value) = 0;
};
IPpdevIo& SystemPpdevIo();

// Where the kernel describes its parallel ports, and how they are reached.
struct TPortEnvironment {
  std::string procRoot = "/proc/sys/dev/parport";
  std::string devRoot = "/dev";
  std::string lockDir;          // empty: PortLockDir()
  IRawPortIo* raw = nullptr;    // nullptr: SystemRawPortIo()
  IPpdevIo* ppdev = nullptr;    // nullptr: SystemPpdevIo()
};

// ---------------------------------------------------------------- back ends

// Nothing reachable: floating lines, and the reason for the start-up check.
class TUnavailablePort final : public IPortBackend {
 public:
  explicit TUnavailablePort(std::string reason) : reason_(std::move(reason)) {}
  uint8_t In(uint16_t) override { return 0xFF; }
  void Out(uint16_t, uint8_t) override {}
  bool IsDriverInstalled() override { return false; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// ioperm on the three registers of the base in use. The base is not known in
// advance (the user may change it at any time), so an access outside the
// current window moves it: a write names the data register (every operation
// starts by writing it), a read the status register.
class TDirectPortBackend final : public IPortBackend {
 public:
  explicit TDirectPortBackend(IRawPortIo& io = SystemRawPortIo()) : io_(io) {}
  ~TDirectPortBackend() override;

  // Moves the permission window to base..base+2; false (LastError set) when refused.
  bool Acquire(uint16_t base);
  bool IsDriverInstalled() override { return held_; }
  uint8_t In(uint16_t port) override {
    if (static_cast<uint16_t>(port - base_) > 2 || !held_) {
      if (!Acquire(static_cast<uint16_t>(port - 1))) return Refuse(0xFF);
    }
    return io_.Inb(port);
  }
  void Out(uint16_t port, uint8_t value) override {
    if (static_cast<uint16_t>(port - base_) > 2 || !held_) {
      if (!Acquire(port)) {
        Refuse(0);
        return;
      }
    }
    io_.Outb(port, value);
  }
  void Close() override;

  uint16_t Base() const { return base_; }
  int LastError() const { return lastError_; }
  uint64_t Refused() const { return refused_; }

 private:
  uint8_t Refuse(uint8_t v) {
    ++refused_;
    return v;
  }
  IRawPortIo& io_;
  uint16_t base_ = 0;
  bool held_ = false;
  int lastError_ = 0;
  uint64_t refused_ = 0;
};

// One parallel port as the kernel lists it.
struct TParportInfo {
  int number = 0;
  uint16_t base = 0;
  std::string device;  // devRoot/parportN
};
// Every procRoot/parportN/base-addr that reads, sorted by N; none when the
// folder is missing.
std::vector<TParportInfo> ListParports(const std::string& procRoot, const std::string& devRoot);

// ppdev: a port number belongs to the listed port whose base..base+2 holds it;
// the device is opened and claimed on its first use and kept until
// ReleaseClaims or Close. Any other port number is refused (reads float,
// writes go nowhere).
class TPpdevPortBackend final : public IPortBackend {
 public:
  TPpdevPortBackend(std::vector<TParportInfo> ports, IPpdevIo& io = SystemPpdevIo());
  ~TPpdevPortBackend() override;

  // Opens and claims the device of the port at `base`; false (LastError set)
  // when no listed port has that base or its device will not open or claim.
  bool OpenBase(uint16_t base);
  // True once any device has been opened and claimed.
  bool IsDriverInstalled() override;
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;
  void Close() override;
  // Gives every claimed port back to the kernel, devices stay open: a claim
  // kept while the program sits idle blocks every other program's claim. The
  // next access claims again, and a device that failed is tried again then.
  void ReleaseClaims();

  const std::vector<TParportInfo>& Ports() const { return ports_; }
  int LastError() const { return lastError_; }
  uint64_t Refused() const { return refused_; }

 private:
  struct TSlot {
    int fd = -1;
    bool claimed = false;
    bool failed = false;
  };
  // Index of the port holding `port` with its device claimed, or -1.
  int Route(uint16_t port);
  bool Claim(size_t index);

  IPpdevIo& io_;
  std::vector<TParportInfo> ports_;
  std::vector<TSlot> slots_;
  size_t last_ = 0;
  int lastError_ = 0;
  uint64_t refused_ = 0;
};

// Writes every access of the inner back end as one line ("out 0x37a 0x0d",
// "in 0x379 0x78") to a file it opens at construction (EFileError when it
// cannot). Lines go through the file's own buffer: nothing is allocated per call.
class TTracePortBackend final : public IPortBackend {
 public:
  TTracePortBackend(IPortBackend& inner, const std::string& path);
  ~TTracePortBackend() override;
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;
  bool IsDriverInstalled() override { return inner_.IsDriverInstalled(); }
  uint64_t NowMicroseconds() override { return inner_.NowMicroseconds(); }
  // Closes the inner back end, then flushes and closes the file.
  void Close() override;

 private:
  void Line(const char* op, size_t opLength, uint16_t port, uint8_t value);
  IPortBackend& inner_;
  std::string path_;
  std::FILE* file_ = nullptr;
};

// ---------------------------------------------------------------- selection

struct TPortSpec {
  enum class TKind { Auto, Direct, Ppdev, Sim };
  TKind kind = TKind::Auto;
  TBoardKind board = TBoardKind::None;
  uint16_t base = 0x378;
  uint32_t seed = 1;
  uint32_t accessMicros = 1;
  int64_t programMicros = -1, sectorEraseMicros = -1, chipEraseMicros = -1;  // -1: the chip's own
  bool unlockBypass = false;
  bool pace = false;
  TSimFaults faults;
  std::string file;
};

// EPortSpecError with a message that says what is wrong and what is allowed.
TPortSpec ParsePortSpec(const std::string& text);

// The back-end choice in force: the option's value when given, else $ALDRABM_PORT when
// set and not empty, else "auto".
std::string ChoosePortSpec(const std::string& option);

// `--port-backend SPEC`, `--port-backend=SPEC`, `--trace FILE`, `--trace=FILE`
// among a program's arguments; the other arguments are left alone.
struct TPortOptions {
  std::string spec;   // empty when not given
  std::string trace;  // empty when not given
};
TPortOptions FindPortOptions(int argc, const char* const* argv);

// Builds the back end that `spec` names. A hardware back end that cannot reach a
// port comes back as a TUnavailablePort with the reason. A sim board with a
// FILE loads it (EFileError for a file of the wrong size).
std::unique_ptr<IPortBackend> CreatePortBackend(const TPortSpec& spec, const TPortEnvironment& env = {});

// The start-up check: true when `chosen` reaches a port. Otherwise shows
// "Port driver not available." (error, Cancel) and returns false: the program
// then ends with exit code 0 before it opens any window.
bool PortDriverCheck(IPortBackend* chosen);

// How a program shares the board with other programs: one program at a time.
struct TBoardSharing {
  enum class TMode {
    None,      // no lock (a test that owns its boards)
    WholeRun,  // locked as the session opens, until it closes (aldrabm-cli)
    EachUse,   // locked only for each TBoardUse, free in between (the desktop program)
  };
  TMode mode = TMode::None;
  // WholeRun: the base address the drivers use, which names a real port's lock.
  uint16_t portAddress = 0x378;
  // WholeRun: how long a busy board is waited for; 0 refuses at once.
  double waitSeconds = 0;
  // WholeRun: told once, with the busy text, when a wait begins.
  std::function<void(const std::string&)> waiting;
  // WholeRun: asked while waiting; true gives the wait up.
  std::function<bool()> stop;
};

// The lock that keeps the board `spec` names to one program: a real port's
// by `portAddress` (in env.lockDir, else PortLockDir()), a virtual board's by
// its FILE. Nullptr for a virtual board without a file: it shares nothing.
std::unique_ptr<TBoardLock> BoardLockFor(const TPortSpec& spec, uint16_t portAddress, const TPortEnvironment& env = {});

// What a program holds for its whole run: the chosen back end, wrapped by the
// trace when asked for, installed behind PortIn/PortOut. Construction throws
// EPortSpecError / EFileError, and EBoardBusy when the board is shared
// WholeRun and another program holds it; then nothing was read, written or
// traced. Close (or destruction) uninstalls it and closes the back end, which
// writes a virtual board's FILE.
//
// Shared EachUse, the session is the program's current one (Current()), and
// a virtual board's FILE is read afresh at the start of each use and written
// back at its end when the flash changed, never at Close: between uses
// another program may have written it.
class TPortSession {
 public:
  TPortSession(const std::string& spec, const std::string& traceFile = "", const TPortEnvironment& env = {},
               TBoardSharing sharing = {});
  ~TPortSession();
  TPortSession(const TPortSession&) = delete;
  TPortSession& operator=(const TPortSession&) = delete;

  IPortBackend* Backend() const { return installed_; }
  // The virtual board when one was chosen, else nullptr.
  TVirtualBoard* Board() const { return board_; }
  // Uninstalls and closes; errors (a FILE that cannot be written) propagate.
  void Close();

  // The session opened last and not yet closed; nullptr when none.
  static TPortSession* Current();
  // Starts a use of the board at `portAddress` (uses nest). False, with
  // `busyText` set, when another program holds it. EFileError when the lock
  // file or a virtual board's FILE cannot be used.
  bool BeginUse(uint16_t portAddress, std::string* busyText);
  // Ends the outermost use: a changed virtual board is written to its FILE,
  // ppdev claims are given back, the lock ends (also when the write fails,
  // which then propagates).
  void EndUse();

 private:
  struct TFileStamp {
    bool exists = false;
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const TFileStamp&) const = default;
  };
  static TFileStamp StampOf(const std::string& path);

  std::unique_ptr<TBoardLock> runLock_;
  std::unique_ptr<IPortBackend> backend_;
  std::unique_ptr<TTracePortBackend> trace_;
  IPortBackend* installed_ = nullptr;
  IPortBackend* previous_ = nullptr;
  TVirtualBoard* board_ = nullptr;
  bool closed_ = false;

  TPortSpec spec_;
  TPortEnvironment env_;
  TBoardSharing::TMode mode_ = TBoardSharing::TMode::None;
  // EachUse.
  int uses_ = 0;
  std::unique_ptr<TBoardLock> useLock_;
  std::string boardFile_;        // a virtual board's FILE, read and written per use
  TFileStamp boardFileStamp_;    // the FILE as the flash last matched it
  bool reloadFile_ = false;      // the flash may differ from the FILE: read it again
  std::vector<uint8_t> flashAtBegin_;
};

// One use of the board by the program: the span in which it may drive the
// port. In a program that shares EachUse it holds the board's lock (see
// TPortSession); otherwise it holds nothing and is always granted. Declared
// before the work and ended after it, so that the lock covers every access.
class TBoardUse {
 public:
  enum class TIfBusy {
    Raise,  // EBoardBusy with BusyText(): a command refuses
    Skip,   // Held() is false: a poll is skipped
  };
  explicit TBoardUse(int32_t portAddress, TIfBusy ifBusy = TIfBusy::Raise);
  // End(); a failure is shown as an error box, as a destructor cannot raise.
  ~TBoardUse();
  TBoardUse(const TBoardUse&) = delete;
  TBoardUse& operator=(const TBoardUse&) = delete;

  bool Held() const { return held_; }
  // Why the board is not held: names the board and its holder.
  const std::string& BusyText() const { return busyText_; }
  // Ends the use early (before a notice the user may leave open); errors
  // propagate. Nothing when not held or already ended.
  void End();

 private:
  TPortSession* session_ = nullptr;
  bool held_ = false;
  std::string busyText_;
};

}  // namespace aldrabm
