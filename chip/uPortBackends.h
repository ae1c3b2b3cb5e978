// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The port back ends behind PortIn/PortOut and their selection:
//
//   auto                     direct when port permission can be had, else ppdev
//                            when a parallel-port device opens, else none
//   direct                   ioperm + inb/outb (x86 Linux; root or CAP_SYS_RAWIO)
//   ppdev                    /dev/parportN whose base address matches the port
//   sim:BOARD[,OPTION]...[:FILE]
//                            a virtual board; BOARD orvik-pro, aldra-pro,
//                            aldra-lite or none; FILE keeps its flash and
//                            the chip's state, written in place
//
// A virtual board's options and faults, with what each does, are the tables
// of sim/uSimHelp.h; the programs' --help prints them.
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
#include "port/uBoardLock.h"
#include "port/uDirectPort.h"
#include "port/uPortDriver.h"
#include "port/uPortSystem.h"
#include "port/uPpdevPort.h"
#include "port/uTracePort.h"
#include "sim/uVirtualBoard.h"

namespace aldrabm {

// Where the kernel describes its parallel ports, and how they are reached.
struct TPortEnvironment {
  std::string procRoot = "/proc/sys/dev/parport";
  std::string devRoot = "/dev";
  std::string lockDir;          // real ports' lock files; empty: PortLockDir()
  IRawPortIo* raw = nullptr;    // nullptr: SystemRawPortIo()
  IPpdevIo* ppdev = nullptr;    // nullptr: SystemPpdevIo()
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
// by `portAddress` (in env.lockDir, else PortLockDir()), a virtual board's on
// its FILE itself, which the lock makes (erased) when it is missing. Nullptr
// for a virtual board without a file: it shares nothing.
std::unique_ptr<TBoardLock> BoardLockFor(const TPortSpec& spec, uint16_t portAddress, const TPortEnvironment& env = {});

// What a program holds for its whole run: the chosen back end, wrapped by the
// trace when asked for, installed behind PortIn/PortOut. Construction throws
// EPortSpecError / EFileError, and EBoardBusy when the board is shared
// WholeRun and another program holds it; then nothing was read, written or
// traced, and a FILE that was missing is missing still. Close (or destruction) uninstalls it and closes the back end, which
// brings a virtual board's FILE up to date (in place).
//
// Shared EachUse, the session is the program's current one (Current()), and
// a virtual board's FILE is read afresh at the start of each use when another
// program changed it, and written in place within the use (brought up to date
// at its end), never at Close: between uses another program may use it.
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
  // The back end as it was asked for (a virtual board's FILE among it).
  const TPortSpec& Spec() const { return spec_; }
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
    std::vector<uint8_t> record;  // a board file's chip state, as it stood
    bool operator==(const TFileStamp&) const = default;
  };
  TFileStamp StampOf(const std::string& path) const;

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
  bool reloadFile_ = false;      // the board may differ from the FILE: read it again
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
