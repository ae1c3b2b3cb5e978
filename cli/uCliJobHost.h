// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line as the host of the work on a board (jobs/uJobHost.h):
// notes and warnings on stderr, the framing of --framing or the setting,
// stop notes and the commands a user types to undo a write.
#include <string>

#include "jobs/uJobHost.h"

namespace aldrabm {

class TCliSession;

class TCliJobHost : public IJobHost {
 public:
  explicit TCliJobHost(TCliSession& session) : session_(session) {}

  void Note(const std::string& text) override;
  void Warn(const std::string& text) override;
  TFraming ChooseFraming(TAldraFlasher& board, uint32_t address, uint32_t count) override;
  std::string BoardKey() const override;
  void SetChangingBoard(bool value) override;
  void SetStopNote(const std::string& note) override;
  void BackupKept(const TBackupEntry& entry, const std::string& dir) override;
  std::string WithoutBackupHint(const std::string& command) const override;
  std::string RescueCommand(TAldraFlasher& board, const std::string& rescue) const override;

  // Says on stderr (unless --quiet) why a command keeps no backup.
  void NoBackup(const std::string& why);

 private:
  TCliSession& session_;
};

// Whether this run keeps backups of what it changes: not with --no-backup,
// nor with Enabled=0 under [Backup] of aldrabm.ini (then `why` says which);
// a plain write only with --backup.
bool CliKeepsBackup(const TCliSession& session, bool plainWrite, std::string& why);

}  // namespace aldrabm
