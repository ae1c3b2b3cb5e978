// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/uRealPortTime.h"

#include <cmath>

#include "base/uFormat.h"
#include "chip/uPortBackends.h"
#include "port/uPortDriver.h"

namespace aldrabm {

std::string RealPortTimeNote(double seconds) {
  // Whole numbers only: a formatted double would take the decimal sign of
  // the user's locale, which the desktop program sets.
  if (!(seconds > 0)) seconds = 0;  // NaN too
  const long long tenths = std::llround(seconds * 10);
  std::string text;
  if (tenths < 100) {
    text = Format("%d.%d s", {tenths / 10, tenths % 10});
  } else {
    // Rounded afresh to the second, so that 59.96 s is a minute, not "60 s".
    const long long whole = std::llround(seconds);
    text = whole < 60 ? Format("%d s", {whole}) : Format("%d min %d s", {whole / 60, whole % 60});
  }
  return " (about " + text + " on a real port)";
}

bool OnVirtualBoard() {
  const TPortSession* session = TPortSession::Current();
  return session && session->Board() != nullptr;
}

TBoardClockMark TBoardClockMark::Now() {
  TBoardClockMark mark;
  mark.virtual_ = aldrabm::OnVirtualBoard();
  if (mark.virtual_) mark.startMicros_ = PortNowMicroseconds();
  return mark;
}

double TBoardClockMark::Seconds() const {
  if (!virtual_) return 0;
  const uint64_t now = PortNowMicroseconds();
  return now > startMicros_ ? static_cast<double>(now - startMicros_) / 1e6 : 0.0;
}

std::string TBoardClockMark::Note() const { return virtual_ ? RealPortTimeNote(Seconds()) : std::string(); }

}  // namespace aldrabm
