#pragma once
// One board, one program at a time. Two programs that drive the same parallel
// port interleave their accesses inside each other's bus cycles, which
// programs wrong bytes anywhere on the chip; two that share a virtual board's
// state file lose each other's writes. Every program therefore holds an
// advisory lock on the board while it uses it.
//
// The lock is flock() on a lock file: it belongs to the open file, so the
// kernel ends it with the process that holds it, and a program that crashed
// never blocks the next one. A real port is locked per machine by its base
// address, in /run/lock (or the user's runtime folder); a virtual board by a
// lock file there named after its state file's path, because the state file
// itself is replaced by rename on every save and a lock on it would stay with
// the old file, and, while the state file exists, by a second one named after
// its device and inode, so that a hard link to it is the same board.
//
// The lock folder is shared by every user of the machine: a lock file is
// opened without following a link and without blocking, and anything but a
// regular file there is refused at once (EBadLockFile), never waited on.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/uAbort.h"

namespace aldrabm {

// A lock file that is no regular file (a FIFO, socket, device, folder or
// link another user put in the shared lock folder): refused at once, never
// waited on. The message names the file and its owner.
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
  // `path` is the lock file (created when missing); `what` names the board in
  // messages ("port 0x378", "virtual board /tmp/pro.bin").
  TBoardLock(std::string path, std::string what);
  ~TBoardLock();
  TBoardLock(const TBoardLock&) = delete;
  TBoardLock& operator=(const TBoardLock&) = delete;

  // Takes the lock without waiting. True when it is held (also when it was
  // already); false when another open file holds it, with Holder() telling
  // who. EFileError when the lock file cannot be opened or created,
  // EBadLockFile when it is no regular file.
  bool TryAcquire();
  // Tries for up to `seconds`, looking again every 100 ms. `waiting` is told
  // once, before the first pause; `stop` is asked before every pause and ends
  // the wait when it says so. False when the lock was not had.
  bool Acquire(double seconds, const std::function<void()>& waiting = {}, const std::function<bool()>& stop = {});
  // Ends the lock (nothing when not held).
  void Release();
  bool Held() const { return fd_ >= 0; }
  // Locks, together with this lock, the file `stateFile` by its device and
  // inode (in a lock file beside this one), whenever it exists: every hard
  // link of a virtual board's state file then leads to one lock.
  void LockStateFile(const std::string& stateFile);

  const std::string& Path() const { return path_; }
  const std::string& What() const { return what_; }
  // The holder seen by the last refused attempt.
  const TLockHolder& Holder() const { return holder_; }
  // "The port 0x378 is in use by another program (process 1234, aldrabm-cli)."
  std::string BusyText() const;

 private:
  std::string path_;
  std::string what_;
  bool LockStateFile();
  int fd_ = -1;
  TLockHolder holder_;
  std::string stateFile_;
  std::unique_ptr<TBoardLock> stateLock_;
  bool removeOnRelease_ = false;
};

// How messages name a real port: "port 0x378".
std::string PortLockName(uint16_t address);
// The folder for the lock files of real ports, shared by every user of the
// machine: /run/lock when it takes new files, else $XDG_RUNTIME_DIR, else the
// system's temporary folder.
std::string PortLockDir();
// The lock file of the real port at `address` in `dir`: "aldrabm-port-378.lock".
std::string PortLockPath(const std::string& dir, uint16_t address);
// The lock file of a virtual board whose state lives in `file`, in `dir`
// (empty: PortLockDir()): named after the file's full path with symbolic
// links resolved, so that every name of one state file gives one lock, and
// nothing is left beside the user's file.
std::string BoardFileLockPath(const std::string& file, const std::string& dir = "");

}  // namespace aldrabm
