#include "ui/main/uDesktopJobHost.h"

#include "base/uFormat.h"
#include "chip/uRescueRecord.h"
#include "jobs/uBackupStore.h"
#include "ui/main/fMain.h"

namespace aldrabm {

TDesktopJobHost::TDesktopJobHost(TfrmMain& window) : window_(window) { window_.JobNote.clear(); }

TDesktopJobHost::~TDesktopJobHost() {
  const std::string text = StatusText();
  if (!text.empty()) window_.ShowJobNote(text);
}

std::string TDesktopJobHost::StatusText() const {
  std::string backups;
  if (kept_.size() == 1) {
    backups = Format("Backup of 0x%0.6x-0x%0.6x kept in %s", {kept_[0].first, kept_[0].last, kept_[0].dir + kept_[0].file});
  } else if (!kept_.empty()) {
    // One folder for all of a command's backups: said once, so that the
    // status line keeps room for the rest.
    std::string ranges, files;
    for (size_t i = 0; i < kept_.size(); ++i) {
      ranges += (i == 0 ? "" : i + 1 == kept_.size() ? " and " : ", ") +
                Format("0x%0.6x-0x%0.6x", {kept_[i].first, kept_[i].last});
      files += (i == 0 ? "" : ", ") + kept_[i].file;
    }
    backups = "Backups of " + ranges + " kept in " + kept_[0].dir + ": " + files;
  }
  std::string text;
  for (size_t i = 0; i <= notes_.size(); ++i) {
    if (i == keptAt_ && !backups.empty()) text += (text.empty() ? "" : " ") + backups;
    if (i < notes_.size()) text += (text.empty() ? "" : " ") + notes_[i];
  }
  return text;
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
  if (kept_.empty()) keptAt_ = notes_.size();
  kept_.push_back({e.first, e.last, dir, e.file});
}

std::string TDesktopJobHost::WithoutBackupHint(const std::string&) const {
  return "Free space there, or set Enabled=0 under [Backup] in aldrabm.ini to keep none.";
}

std::string TDesktopJobHost::RescueCommand(TAldraFlasher&, const std::string&) const { return ""; }

}  // namespace aldrabm
