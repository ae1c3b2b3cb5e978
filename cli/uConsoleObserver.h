// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The drivers' observer in the command-line front end: status texts as they
// change, progress on stderr (a bar on a terminal, one line per 10 % when
// stderr is a file or a pipe, nothing when quiet), and Ctrl+C turned into the
// silent abort at the driver's next abort check.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "chip/uFlashObserver.h"

namespace aldrabm {

class TConsoleObserver final : public IFlashObserver {
 public:
  enum class TStyle { Bar, Lines, Quiet };

  TConsoleObserver(std::FILE* out, TStyle style);
  // Bar on a terminal, lines otherwise, nothing when quiet.
  static TStyle StyleFor(std::FILE* out, bool quiet);

  void SetMax(int32_t value) override;
  void SetPosition(int32_t value) override;
  void SetStatus(const std::string& text) override;
  void StepBy(int32_t delta) override;
  void CheckAbort() override;
  void ResetProgress() override;

  // Ends a drawn bar with a line break, so that other output starts on a
  // line of its own. Harmless when nothing is drawn.
  void BreakLine();
  // True once CheckAbort raised the abort for the user's Ctrl+C.
  bool Stopped() const { return stopped_; }

 private:
  bool Silenced() const;
  void Report(bool force);
  void DrawBar(double now);
  double Seconds() const;

  std::FILE* out_;
  TStyle style_;
  int64_t max_ = 0;
  int64_t position_ = 0;
  int nextTenth_ = 1;  // next 10 % mark to report in line style
  std::string status_;
  bool barDrawn_ = false;
  double phaseStart_ = 0;
  double lastDraw_ = -1;
  int lastPercent_ = -1;
  bool stopped_ = false;
  std::chrono::steady_clock::time_point epoch_;
};


}  // namespace aldrabm
