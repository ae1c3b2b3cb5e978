// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/uDesktopJobHost.h"

#include "base/uAbort.h"
#include "base/uFormat.h"
#include "base/uMessages.h"
#include "chip/uPortBackends.h"
#include "chip/uRescueRecord.h"
#include "jobs/uBackupStore.h"
#include "ui/dialogs/fProgress.h"
#include "ui/dialogs/uAppGuard.h"
#include "ui/main/fMain.h"

namespace aldrabm {

// Clearing the window's note here keeps the previous command's text from being taken for this
// one's.
TDesktopJobHost::TDesktopJobHost(TfrmMain& window) : window_(window) { window_.JobNote.clear(); }

// Runs when the command ends, also while an error unwinds. With nothing to say, the status line is
// left as it stands.
TDesktopJobHost::~TDesktopJobHost() {
  const std::string text = StatusText();
  if (!text.empty()) window_.ShowJobNote(text);
}

// Joins the stop sentence, the notes in the order they came, and one backup sentence placed where
// the first backup was kept. With notes A and B and a first backup between them, keptAt_ is 1 and
// the result reads A, backups, B.
std::string TDesktopJobHost::StatusText() const {
  std::string backups;
  // With attemptKept_ at 0, every kept backup belongs to the stopped attempt, so stopText_ already
  // lists it. Otherwise backups of earlier attempts exist that the stop sentence leaves out, and
  // the full list is given.
  if (stoppedChanged_ && attemptKept_ == 0) {
    // The stop's sentence names them, and what they are for now.
  } else if (kept_.size() == 1) {
    backups = Format("Backup of 0x%0.6x-0x%0.6x kept in %s", {kept_[0].first, kept_[0].last, kept_[0].dir + kept_[0].file});
  } else if (!kept_.empty()) {
    // One folder for all of a command's backups: said once, so that the
    // status line keeps room for the rest.
    std::string ranges, files;
    for (size_t i = 0; i < kept_.size(); ++i) {
      // Three ranges read "a, b and c".
      ranges += (i == 0 ? "" : i + 1 == kept_.size() ? " and " : ", ") +
                Format("0x%0.6x-0x%0.6x", {kept_[i].first, kept_[i].last});
      files += (i == 0 ? "" : ", ") + kept_[i].file;
    }
    backups = "Backups of " + ranges + " kept in " + kept_[0].dir + ": " + files;
  }
  std::string text;
  // Goes one step past the last note, so that backups kept after it (keptAt_ equal to
  // notes_.size()) still get their place.
  for (size_t i = 0; i <= notes_.size(); ++i) {
    if (i == keptAt_ && !backups.empty()) text += (text.empty() ? "" : " ") + backups;
    if (i < notes_.size()) text += (text.empty() ? "" : " ") + notes_[i];
  }
  if (!stopText_.empty()) text = stopText_ + (text.empty() ? "" : " " + text);
  return text;
}

// Backups from index attemptKept_ on belong to the new attempt. The notes and the earlier backups
// stay, as the status text covers the whole command.
void TDesktopJobHost::BeginAttempt() {
  attemptKept_ = kept_.size();
  changing_ = false;
  changedEarlier_ = false;
  stoppedChanged_ = false;
  stopNote_.clear();
  stopText_.clear();
}

// Names only this attempt's backups: with attemptKept_ at 1 and three kept, those at indexes 1 and
// 2. The result starts with a space because it is appended straight after a full stop.
std::string TDesktopJobHost::WhatHoldsTheOldBytes() const {
  std::string text;
  const size_t count = kept_.size() - attemptKept_;
  if (count == 1) {
    const TKept& k = kept_.back();
    text = Format(" The backup of 0x%0.6x-0x%0.6x in %s holds what it had.", {k.first, k.last, k.dir + k.file});
  } else if (count > 1) {
    std::string ranges, files;
    for (size_t i = attemptKept_; i < kept_.size(); ++i) {
      const bool first = i == attemptKept_;
      ranges += (first ? "" : i + 1 == kept_.size() ? " and " : ", ") +
                Format("0x%0.6x-0x%0.6x", {kept_[i].first, kept_[i].last});
      files += (first ? "" : ", ") + kept_[i].file;
    }
    text = " The backups of " + ranges + " in " + kept_[attemptKept_].dir + ": " + files + " hold what it had.";
  }
  // A stop note alone also suppresses the "No backup" sentence.
  if (!stopNote_.empty()) text += " " + stopNote_;
  return text.empty() ? " No backup holds what it had." : text;
}

void TDesktopJobHost::Run(TBoardUse& board, const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    // The notice may stay open for long: the board is free meanwhile.
    RunGuarded([&] { board.End(); });
    // Must be called inside the handler, since it reads the current exception. It always throws,
    // so a failed Run never returns normally.
    Stopped();
  }
}

void TDesktopJobHost::Stopped() {
  const std::exception_ptr error = std::current_exception();
  TFailureKind kind = fkOther;
  bool shown = false;
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ESilentAbort& abort) {
    // The driver's box has said it, or the user stopped.
    kind = abort.Kind();
    shown = true;
  } catch (const EAldraError& e) {
    kind = e.Kind();
  } catch (...) {
  }
  // Set before the texts are built, because StatusText reads it to decide whether to list the
  // backups again.
  stoppedChanged_ = changing_ || changedEarlier_;
  changing_ = false;
  stopText_ = stoppedChanged_
                  ? "The " + workName_ + " was stopped: the board may be left partly erased or programmed." +
                        WhatHoldsTheOldBytes()
                  : "Stopped before the board was changed: it holds what it held.";
  if (!shown && error) ShowApplicationError(error);
  window_.ShowJobNote(StatusText());
  if (ProgressStoppedForSignal())
    window_.SignalStopText = stopText_;  // nobody may be there to close a box
  else if (stoppedChanged_)
    MessageDialog(stopText_, mkWarning, mbsOK);
  // The error has been shown by now, so it goes on as a silent abort that keeps only the failure
  // kind.
  throw ESilentAbort(kind);
}

void TDesktopJobHost::Note(const std::string& text) { notes_.push_back(text); }

void TDesktopJobHost::Warn(const std::string& text) { notes_.push_back("Warning: " + text); }

TFraming TDesktopJobHost::ChooseFraming(TAldraFlasher& board, uint32_t, uint32_t) {
  // The window proves the fast framing once per board, over the whole flash;
  // every range read afterwards relies on that one proof.
  window_.ChooseReadFraming(board);
  return board.Framing();
}

std::string TDesktopJobHost::BoardKey() const {
  return CurrentRescueBoardKey(static_cast<uint16_t>(window_.FDetector->PortAddress()));
}

void TDesktopJobHost::BackupKept(const TBackupEntry& e, const std::string& dir) {
  // Only the first backup fixes the position; later ones join the same sentence.
  if (kept_.empty()) keptAt_ = notes_.size();
  kept_.push_back({e.first, e.last, dir, e.file});
}

std::string TDesktopJobHost::WithoutBackupHint(const std::string&) const {
  return "Free space there, or set Enabled=0 under [Backup] in aldrabm.ini to keep none.";
}

std::string TDesktopJobHost::RescueCommand(TAldraFlasher&, const std::string&) const { return ""; }

}  // namespace aldrabm
