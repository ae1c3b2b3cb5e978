// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How long a command would have taken on a real port. A virtual board's clock
// advances a real port access's time with every access and runs its chip's
// program and erase times on it, so its advance over a command is the time
// the command takes on real hardware, however fast or slow the simulation
// itself ran. Both front ends put it beside the wall time they report.
#include <cstdint>
#include <string>

namespace aldrabm {

// " (about X on a real port)", X to a tenth below 10 s ("4.2 s"), to the
// second below a minute ("12 s"), then minutes and seconds ("2 min 5 s"), each
// rounded to the nearest unit it shows (59.6 s is "1 min 0 s").
std::string RealPortTimeNote(double seconds);

// Whether the port in use is a virtual board's: the current port session
// (TPortSession::Current) chose one. Through the trace it still is.
bool OnVirtualBoard();

// The board's clock at one moment, taken where a front end starts its watch.
// On a real port the back end's clock is the wall clock, and the wall time
// already says it all: the mark then holds nothing and adds nothing.
class TBoardClockMark {
 public:
  // A mark on no board: adds nothing.
  TBoardClockMark() = default;
  // The board's clock now, when the port in use is a virtual board's.
  static TBoardClockMark Now();

  bool OnVirtualBoard() const { return virtual_; }
  // Seconds the board's clock went on since the mark; 0 on a real port.
  double Seconds() const;
  // RealPortTimeNote of Seconds() on a virtual board, else empty.
  std::string Note() const;

 private:
  bool virtual_ = false;
  uint64_t startMicros_ = 0;
};

}  // namespace aldrabm
