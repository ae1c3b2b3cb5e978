// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One board, one program at a time. Two programs that drive the same parallel
// port interleave their accesses inside each other's bus cycles, which
// programs wrong bytes anywhere on the chip; two that share a virtual board's
// state file lose each other's writes. Every program therefore holds an
// advisory lock on the board while it uses it.
//
// The lock is flock(): it belongs to the open file, so the kernel ends it
// with the process that holds it, and a program that crashed never blocks
// the next one. A real port is locked per machine by its base address, in a
// lock file in /run/lock (or the user's runtime folder), one per address,
// kept from run to run. A virtual board is its state file, which is written
// in place and never replaced while a program holds it: that file itself is
// locked, so every name of it (a symbolic or a hard link) is one board, and
// nothing is left anywhere once the run ends. A state file that does not
// exist yet is made (erased) by the lock that finds it missing, so that there
// is a file to lock from the first use on; two programs that find it missing
// at once take turns on its folder, and only one makes it.
//
// The lock folder is shared by every user of the machine: a lock file is
// opened without following a link and without blocking, and anything but a
// regular file there, or one this user may not open, is refused at once
// (EBadLockFile), never waited on.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/uAbort.h"

namespace aldrabm {

// A lock file that is no regular file (a FIFO, socket, device, folder or
// link another user put in the shared lock folder), or that this user may
// not open: refused at once, never waited on. The message names the file and
// its owner.
class EBadLockFile : public EFileError {
 public:
  using EFileError::EFileError;
};

// The process that holds a board, as far as it can be learnt.
struct TLockHolder {
  long pid = 0;         // 0: unknown
  std::string program;  // its command name, control characters shown as '?'; may be empty
};

// A board that another program holds; the message names the board and, when
// known, the process.
class EBoardBusy : public EAldraError {
 public:
  EBoardBusy(const std::string& message, TLockHolder holder) : EAldraError(message, fkNoBoard), holder_(std::move(holder)) {}
  const TLockHolder& Holder() const { return holder_; }

 private:
  TLockHolder holder_;
};

class TBoardLock {
 public:
  // A lock file: `path` is the lock file (created when missing); `what`
  // names the board in messages ("port 0x378").
  TBoardLock(std::string path, std::string what);
  // A virtual board: its state file `stateFile` itself is locked, the file
  // its name leads to with links followed as a save follows them. When it is
  // missing, `make` makes it (erased) first, never while another program
  // makes it (without `make`, a missing file is an EFileError); `what` names
  // the board ("virtual board /tmp/pro.bin").
  TBoardLock(std::string stateFile, std::string what, std::function<void(const std::string&)> make);
  ~TBoardLock();
  TBoardLock(const TBoardLock&) = delete;
  TBoardLock& operator=(const TBoardLock&) = delete;

  // Takes the lock without waiting. True when it is held (also when it was
  // already); false when another open file holds it, with Holder() telling
  // who. EFileError when the file cannot be opened, created or made,
  // EBadLockFile when a lock file is no regular file or may not be opened.
  bool TryAcquire();
  // Tries for up to `seconds`, looking again every 100 ms. `waiting` is told
  // once, before the first pause; `stop` is asked before every pause and ends
  // the wait when it says so. False when the lock was not had.
  bool Acquire(double seconds, const std::function<void()>& waiting = {}, const std::function<bool()>& stop = {});
  // Ends the lock (nothing when not held).
  void Release();
  bool Held() const { return fd_ >= 0; }
  // The state file held was made by this lock (it was missing).
  bool MadeFile() const { return Held() && made_; }
  // Removes the state file this lock made, while still held, for a start
  // that failed before the board was used: nothing is left of it.
  void RemoveMadeFile();

  const std::string& Path() const { return path_; }
  const std::string& What() const { return what_; }
  // The holder seen by the last refused attempt.
  const TLockHolder& Holder() const { return holder_; }
  // "The port 0x378 is in use by another program (process 1234, aldrabm-cli)."
  std::string BusyText() const;

 private:
  enum class TMade { Made, There, Busy };
  bool TryLockFile();
  bool TryLockStateFile();
  TMade MakeStateFile(const std::string& target);
  void NoteHolder(int fd, bool pidWritten);

  std::string path_;
  std::string what_;
  std::function<void(const std::string&)> make_;
  bool stateFile_ = false;
  int fd_ = -1;
  bool made_ = false;
  std::string held_;  // the file locked, links followed
  TLockHolder holder_;
};

// How messages name a real port: "port 0x378".
std::string PortLockName(uint16_t address);
// The folder for the lock files of real ports, shared by every user of the
// machine, that the package makes at boot (tmpfiles.d): owned by root,
// writable by the group lp, sticky so that no user can remove or replace
// another's lock file.
extern const char* const kMachineLockDir;  // "/run/lock/aldrabm"

// Where the lock files of real ports go, and whether every user's programs
// look there.
struct TPortLockDir {
  std::string dir;
  bool machineWide = false;
  std::string why;  // when not machine-wide: why `machineDir` is not used ("it does not exist")
};
// `machineDir` when it is a folder (not a link) owned by root that nobody but
// its owner can write unless it is sticky, and this user may make files in
// it; else `runtimeDir` ($XDG_RUNTIME_DIR, null when unset) when it is an
// absolute path this user may write, else the system's temporary folder:
// both are no machine-wide lock.
TPortLockDir ChoosePortLockDir(const std::string& machineDir, const char* runtimeDir);
// ChoosePortLockDir(kMachineLockDir, $XDG_RUNTIME_DIR).
TPortLockDir FindPortLockDir();
// FindPortLockDir().dir.
std::string PortLockDir();
// The lock file of the real port at `address` in `dir`: "aldrabm-port-378.lock".
std::string PortLockPath(const std::string& dir, uint16_t address);

}  // namespace aldrabm
