#include "ui/main/uDesktopJobHost.h"

#include "base/uFormat.h"
#include "chip/uRescueRecord.h"
#include "jobs/uBackupStore.h"
#include "ui/main/fMain.h"

namespace aldrabm {

TDesktopJobHost::TDesktopJobHost(TfrmMain& window) : window_(window) { window_.JobNote.clear(); }

TDesktopJobHost::~TDesktopJobHost() {
  if (notes_.empty()) return;
  std::string text;
  for (const std::string& n : notes_) text += (text.empty() ? "" : " ") + n;
  window_.ShowJobNote(text);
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
  Note(Format("Backup of 0x%0.6x-0x%0.6x kept in %s", {e.first, e.last, dir + e.file}));
}

std::string TDesktopJobHost::WithoutBackupHint(const std::string&) const {
  return "Free space there, or set Enabled=0 under [Backup] in aldrabm.ini to keep none.";
}

std::string TDesktopJobHost::RescueCommand(TAldraFlasher&, const std::string&) const { return ""; }

}  // namespace aldrabm
