// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/uConsoleObserver.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "base/uAbort.h"
#include "base/uFormat.h"
#include "cli/uCliInterrupt.h"
#include "port/uTracePort.h"

namespace aldrabm {

namespace {

constexpr int kBarWidth = 30;
constexpr double kRedrawSeconds = 0.1;

// Minutes and seconds, rounded to the nearest second: 75.4 gives 1:15.
std::string Duration(double seconds) {
  auto total = static_cast<long long>(std::llround(std::max(0.0, seconds)));
  return Format("%d:%0.2d", {total / 60, total % 60});
}

std::string Rate(double bytesPerSecond) {
  char text[32];
  if (bytesPerSecond >= 1024.0 * 1024.0)
    std::snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond / (1024.0 * 1024.0));
  else
    std::snprintf(text, sizeof text, "%.1f KB/s", bytesPerSecond / 1024.0);
  return text;
}

}  // namespace

TConsoleObserver::TConsoleObserver(std::FILE* out, TStyle style)
    : out_(out), style_(style), epoch_(std::chrono::steady_clock::now()) {}

TConsoleObserver::TStyle TConsoleObserver::StyleFor(std::FILE* out, bool quiet) {
  if (quiet) return TStyle::Quiet;
  return isatty(fileno(out)) ? TStyle::Bar : TStyle::Lines;
}

// A steady clock keeps rates and times right when the system time is changed.
double TConsoleObserver::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - epoch_).count();
}

void TConsoleObserver::SetMax(int32_t value) {
  // A new maximum starts a new phase: its rate, time left and 10 % marks count
  // from here.
  max_ = value;
  nextTenth_ = 1;
  lastPercent_ = -1;
  phaseStart_ = Seconds();
  Report(false);
}

void TConsoleObserver::SetPosition(int32_t value) {
  position_ = value;
  // Going back to 0 starts a new phase even when the maximum stays the same; any other position
  // keeps the marks and the start time.
  if (value == 0) {
    nextTenth_ = 1;
    lastPercent_ = -1;
    phaseStart_ = Seconds();
  }
  Report(false);
}

void TConsoleObserver::SetStatus(const std::string& text) {
  if (text == status_) return;
  status_ = text;
  if (Silenced()) return;
  BreakLine();
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
  // The status line has just ended the old bar, so a new one is forced below it although the
  // percentage has not changed.
  if (style_ == TStyle::Bar && max_ > 0) Report(true);
}

void TConsoleObserver::StepBy(int32_t delta) {
  position_ += delta;
  Report(false);
}

void TConsoleObserver::CheckAbort() {
  // A trace that fell behind catches up here, and a cut one stops the run.
  if (!InterruptRequested()) TraceSafePoint();
  if (!InterruptRequested()) return;
  ClearInterrupt();
  stopped_ = true;
  BreakLine();
  SilentAbort(fkStopped);
}

void TConsoleObserver::ResetProgress() {
  BreakLine();
  max_ = 0;
  position_ = 0;
  nextTenth_ = 1;
  lastPercent_ = -1;
  // With the status forgotten, the next operation prints its first text even if it equals the last
  // one.
  status_.clear();
}

bool TConsoleObserver::Silenced() const {
  // After a hang-up or once stderr fails, progress is no one's to see: the
  // operation goes on without it.
  return style_ == TStyle::Quiet || HangUpSeen() || std::ferror(out_);
}

void TConsoleObserver::BreakLine() {
  if (!barDrawn_) return;
  // A silenced stream gets no line break, but the flag is still dropped.
  if (Silenced()) {
    barDrawn_ = false;
    return;
  }
  std::fputc('\n', out_);
  std::fflush(out_);
  barDrawn_ = false;
}

void TConsoleObserver::Report(bool force) {
  if (max_ <= 0 || Silenced()) return;
  // Steps may add up to more than the maximum; clamping keeps the percentage within 0 to 100.
  int64_t position = std::clamp<int64_t>(position_, 0, max_);
  if (style_ == TStyle::Lines) {
    // Integer arithmetic: a mark is reached when position * 10 >= max * mark.
    bool any = false;
    // One large step can pass several marks but prints one line: at 350 of 1000, marks 1 to 3 are
    // passed, nextTenth_ becomes 4 and the line says 30%.
    while (nextTenth_ <= 10 && position * 10 >= max_ * nextTenth_) {
      ++nextTenth_;
      any = true;
    }
    if (!any) return;
    int percent = (nextTenth_ - 1) * 10;
    std::fprintf(out_, "%3d%%  %s of %s bytes\n", percent, FormatThousands(position).c_str(),
                 FormatThousands(max_).c_str());
    std::fflush(out_);
    return;
  }
  // Bar: redraw when the percentage changes, at most ten times a second, and
  // always at the end of a phase.
  int percent = static_cast<int>(position * 100 / max_);
  double now = Seconds();
  if (!force && percent == lastPercent_) return;
  // A negative lastDraw_ means that no bar was drawn yet, so the first one is not held back.
  if (!force && percent < 100 && lastDraw_ >= 0 && now - lastDraw_ < kRedrawSeconds) return;
  lastPercent_ = percent;
  lastDraw_ = now;
  DrawBar(now);
}

void TConsoleObserver::DrawBar(double now) {
  int64_t position = std::clamp<int64_t>(position_, 0, max_);
  int percent = static_cast<int>(position * 100 / max_);
  // The division rounds down: 350 of 1000 fills 10 of the 30 places.
  int filled = static_cast<int>(position * kBarWidth / max_);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');
  double elapsed = now - phaseStart_;
  std::string tail;
  // Rate and time left wait for 0.2 seconds and a first byte, which also keeps the rate above zero
  // for the division below.
  if (elapsed > 0.2 && position > 0) {
    double rate = static_cast<double>(position) / elapsed;
    tail = "  " + Rate(rate) + "  " + Duration(static_cast<double>(max_ - position) / rate) + " left";
  }
  // The carriage return and the erase sequence clear the old bar first, so a shorter text leaves
  // no remains.
  std::fprintf(out_, "\r\033[K[%s] %3d%%  %s/%s bytes%s", bar.c_str(), percent, FormatThousands(position).c_str(),
               FormatThousands(max_).c_str(), tail.c_str());
  std::fflush(out_);
  barDrawn_ = true;
}


}  // namespace aldrabm
