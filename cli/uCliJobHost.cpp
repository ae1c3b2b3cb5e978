// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/uCliJobHost.h"

#include <cstdio>

#include "base/uFormat.h"
#include "base/uProgramDir.h"
#include "chip/uRescueRecord.h"
#include "cli/uCliFraming.h"
#include "cli/uCliJson.h"
#include "cli/uCliRescue.h"
#include "cli/uCliSession.h"
#include "jobs/uBackupStore.h"
#include "jobs/uBoardJobs.h"

namespace aldrabm {

// Carries what a job on a board has to tell the command-line user: texts go to stderr with control
// bytes escaped, after the progress line is broken, while the framing choice, the board key and
// the board-changing flag pass on to the session and to free functions. A kept backup leaves three
// traces: a stop note, an entry in the run's report and a note on stderr. Whether a run keeps one
// at all is decided separately, by a fixed order of tests on its options.
void TCliJobHost::Note(const std::string& text) {
  if (session_.Options().quiet) return;
  session_.Observer().BreakLine();
  std::fprintf(stderr, "%s\n", TerminalText(text).c_str());
}

// Unlike Note, this does not look at --quiet, so a warning is printed in a quiet run too.
void TCliJobHost::Warn(const std::string& text) {
  session_.Observer().BreakLine();
  std::fprintf(stderr, "Warning: %s\n", TerminalText(text).c_str());
}

TFraming TCliJobHost::ChooseFraming(TAldraFlasher& board, uint32_t address, uint32_t count) {
  // The qualified name is needed: unqualified, the call would find this member, which takes no
  // session.
  return aldrabm::ChooseFraming(session_, board, address, count);
}

std::string TCliJobHost::BoardKey() const {
  return CurrentRescueBoardKey(static_cast<uint16_t>(session_.PortAddress()));
}

void TCliJobHost::SetChangingBoard(bool value) { session_.SetChangingBoard(value); }

void TCliJobHost::SetStopNote(const std::string& note) { session_.SetStopNote(TerminalText(note)); }

void TCliJobHost::BackupKept(const TBackupEntry& e, const std::string& dir) {
  // The number history gives it moves with every later backup; its name
  // does not.
  std::string note = "What the board held at " + Format("0x%0.6x-0x%0.6x", {e.first, e.last}) + " before is kept in " +
                     dir + e.file + "; write it back with: aldrabm-cli restore " + e.file;
  // The command that finishes the restore goes in front of the one that undoes it. The path is cut
  // off the source, leaving a bare file name.
  if (e.command == "restore")
    note = "To finish the restore: aldrabm-cli restore " + ExtractFileName(e.source) + ". " + note;
  SetStopNote(note);
  session_.Report().backups.push_back(e.file);
  Note(Format("Backup of 0x%0.6x-0x%0.6x kept in %s", {e.first, e.last, dir + e.file}));
}

std::string TCliJobHost::WithoutBackupHint(const std::string& command) const {
  return "Free space there, or " + (command == "erase" ? std::string("erase") : command) +
         " with --no-backup to keep none.";
}

std::string TCliJobHost::RescueCommand(TAldraFlasher& board, const std::string& rescue) const {
  return aldrabm::RescueCommand(session_.Options(), &board, rescue);
}

void TCliJobHost::NoBackup(const std::string& why) { Note("No backup is kept: " + why); }

bool CliKeepsBackup(const TCliSession& session, bool plainWrite, std::string& why) {
  const TCliOptions& o = session.Options();
  // Tested first, so it beats the setting and a plain write alike; `why` is filled only when the
  // answer is false.
  if (o.noBackup) {
    why = "--no-backup";
    return false;
  }
  // --backup asks for one in so many words; the setting only changes the default.
  if (o.backup) return true;
  if (!BackupsEnabled()) {
    why = "Enabled=0 under [Backup] in aldrabm.ini";
    return false;
  }
  if (plainWrite) {
    why = "--plain does not read the board first (--backup makes it)";
    return false;
  }
  return true;
}

}  // namespace aldrabm
