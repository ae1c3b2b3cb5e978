// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window as the host of the work on a board (jobs/uJobHost.h): what
// the work has to say goes to the status line once the progress window has
// closed, the framing is the one the window reads with, and the board's key
// is its port, as for the rescue check.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "jobs/uJobHost.h"

namespace aldrabm {

class TBoardUse;
class TfrmMain;

class TDesktopJobHost : public IJobHost {
 public:
  // Takes the status line's job note away: it spoke of the command before.
  explicit TDesktopJobHost(TfrmMain& window);
  // The notes of the work, in the order they came, go to the status line. The
  // progress window's texts belong to the described phases, so nothing said
  // during the work replaces them.
  ~TDesktopJobHost() override;
  TDesktopJobHost(const TDesktopJobHost&) = delete;
  TDesktopJobHost& operator=(const TDesktopJobHost&) = delete;

  void Note(const std::string& text) override;
  void Warn(const std::string& text) override;
  void SetChangingBoard(bool value) override { changing_ = value; }
  void SetStopNote(const std::string& note) override { stopNote_ = note; }
  TFraming ChooseFraming(TAldraFlasher& board, uint32_t address, uint32_t count) override;
  std::string BoardKey() const override;
  void BackupKept(const TBackupEntry& entry, const std::string& dir) override;
  std::string WithoutBackupHint(const std::string& command) const override;
  // The window keeps no rescue file (it writes a bank of a board that erases
  // only its whole chip with the whole flash spliced in memory), so nothing
  // asks for the command that writes one back.
  std::string RescueCommand(TAldraFlasher& board, const std::string& rescue) const override;

  // What the status line gets: the notes, with the backups kept told in one
  // sentence where the first was kept ("Backup of 0x040000-0x07FFFF kept in
  // DIR/FILE"; several: "Backups of A-B and C-D kept in DIR: FILE, FILE").
  // After a stop, what the stop left goes first (StopText); once the board
  // was changed, that names the backups, and their own sentence goes.
  std::string StatusText() const;

  // ---- how a command that may change the board ended
  // A new try of the command begins (the erase dialog's next Erase): what
  // the last one left, and the backups it kept, are no longer this one's.
  void BeginAttempt();
  // A part of the command has changed the board and finished (a run of
  // banks of a Flash): a stop after it, even before the next part changes
  // anything, leaves the board partly written.
  void BoardChanged() { changedEarlier_ = true; }
  // Runs the work on the board; when it fails or is stopped, tells how it
  // left the board (Stopped), once the board's use has ended.
  void Run(TBoardUse& board, const std::function<void()>& work);
  // Inside the handler of the failure or stop that ended the work, once the
  // progress window has gone: the failure's own error box first (a driver
  // showed it already before its silent abort), then the status line and,
  // when the board may be left partly erased or programmed, a notice saying
  // so and what holds what the board had. A stop before the board was
  // changed tells it in the status line alone; so does a stop for a
  // termination signal, whose sentence the main window keeps for the debug
  // log. Ends in the silent abort of the failure's kind.
  [[noreturn]] void Stopped();
  // What the work is called in the stop's sentence: "write" unless told
  // otherwise ("erase" for the erase dialog's tries).
  void SetWorkName(const std::string& name) { workName_ = name; }
  // What the stop left: "The write was stopped: the board may be left partly
  // erased or programmed." with what holds what the board had, or "Stopped
  // before the board was changed: it holds what it held."; "" while no stop.
  const std::string& StopText() const { return stopText_; }

 private:
  std::string workName_ = "write";
  // What holds what the board had: the backups this try kept, and the stop
  // note; " No backup holds what it had." when nothing does.
  std::string WhatHoldsTheOldBytes() const;

  struct TKept {
    uint32_t first, last;
    std::string dir, file;
  };
  TfrmMain& window_;
  std::vector<std::string> notes_;
  std::vector<TKept> kept_;
  size_t keptAt_ = 0;  // the note the backups' sentence stands before
  size_t attemptKept_ = 0;  // the first backup of the current try
  bool changing_ = false;
  bool changedEarlier_ = false;
  bool stoppedChanged_ = false;  // the stop came while the board was (or had been) changed
  std::string stopNote_;
  std::string stopText_;
};

}  // namespace aldrabm
