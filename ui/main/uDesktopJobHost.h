#pragma once
// The main window as the host of the work on a board (jobs/uJobHost.h): what
// the work has to say goes to the status line once the progress window has
// closed, the framing is the one the window reads with, and the board's key
// is its port, as for the rescue check.
#include <cstdint>
#include <string>
#include <vector>

#include "jobs/uJobHost.h"

namespace aldrabm {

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
  std::string StatusText() const;

 private:
  struct TKept {
    uint32_t first, last;
    std::string dir, file;
  };
  TfrmMain& window_;
  std::vector<std::string> notes_;
  std::vector<TKept> kept_;
  size_t keptAt_ = 0;  // the note the backups' sentence stands before
};

}  // namespace aldrabm
