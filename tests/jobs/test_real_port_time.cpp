// SPDX-License-Identifier: GPL-3.0-or-later
// The time a command would take on a real port: its text at the edges where
// the unit shown changes, and which port sessions count as a virtual board.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "chip/uPortBackends.h"
#include "jobs/uRealPortTime.h"
#include "port/uPortDriver.h"
#include "sim/uVirtualBoard.h"
#include "tests/support/fake_syscalls.h"
#include "tests/support/temp_dir.h"

using namespace aldrabm;

namespace {

TEST(RealPortTimeNote, RoundsToTheUnitItShows) {
  struct Case {
    double seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "0.0 s"},
      {0.04, "0.0 s"},
      {0.4, "0.4 s"},
      {4.2, "4.2 s"},
      {4.26, "4.3 s"},
      {9.94, "9.9 s"},
      // Tenths that round up to ten seconds are shown as whole seconds.
      {9.96, "10 s"},
      {10, "10 s"},
      {12.4, "12 s"},
      {12.5, "13 s"},
      {59.4, "59 s"},
      // Rounding up to a minute gives minutes, never "60 s".
      {59.6, "1 min 0 s"},
      {60, "1 min 0 s"},
      {125, "2 min 5 s"},
      {130.4, "2 min 10 s"},
      {3599, "59 min 59 s"},
      {3599.6, "60 min 0 s"},
      {7384, "123 min 4 s"},
      // No clock runs backwards into a negative time.
      {-3, "0.0 s"},
      {std::numeric_limits<double>::quiet_NaN(), "0.0 s"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RealPortTimeNote(c.seconds), std::string(" (about ") + c.text + " on a real port)") << c.seconds;
}

void Accesses(int n) {
  for (int i = 0; i < n; ++i) PortIn(0x379);
}

TEST(BoardClockMark, WithoutAPortSessionAddsNothing) {
  ASSERT_EQ(TPortSession::Current(), nullptr);
  EXPECT_FALSE(OnVirtualBoard());
  const TBoardClockMark mark = TBoardClockMark::Now();
  EXPECT_FALSE(mark.OnVirtualBoard());
  EXPECT_EQ(mark.Note(), "");
  EXPECT_EQ(TBoardClockMark().Note(), "");
}

// The board's clock, not the wall clock: exactly us=N per access, however
// long the accesses took here.
TEST(BoardClockMark, OnAVirtualBoardCountsTheBoardsClock) {
  test::TempDir dir;
  for (const std::string& trace : {std::string(), dir.File("trace.txt")}) {
    SCOPED_TRACE(trace.empty() ? "plain" : "traced");
    TPortSession session("sim:aldra-pro,us=3", trace);
    ASSERT_TRUE(OnVirtualBoard());
    Accesses(100);
    const TBoardClockMark mark = TBoardClockMark::Now();
    ASSERT_TRUE(mark.OnVirtualBoard());
    Accesses(500'000);
    EXPECT_DOUBLE_EQ(mark.Seconds(), 1.5);
    EXPECT_EQ(mark.Note(), " (about 1.5 s on a real port)");
    session.Close();
  }
  EXPECT_FALSE(OnVirtualBoard());
}

// A board that answers on a real port's back end (here a virtual one behind
// faked port I/O) is real hardware to the front ends: its time is the wall
// time they already show.
TEST(BoardClockMark, OnARealPortAddsNothingThoughABoardAnswers) {
  TVirtualBoard board(TBoardKind::AldraPro);
  test::TFakeRawIo io(0, &board);
  TPortEnvironment env;
  env.raw = &io;
  TPortSession session("direct", "", env);
  ASSERT_TRUE(session.Backend()->IsDriverInstalled());
  EXPECT_FALSE(OnVirtualBoard());
  const TBoardClockMark mark = TBoardClockMark::Now();
  const uint64_t before = board.NowMicroseconds();
  Accesses(100'000);
  EXPECT_EQ(board.NowMicroseconds() - before, 100'000u) << "the accesses reached the board";
  EXPECT_FALSE(mark.OnVirtualBoard());
  EXPECT_EQ(mark.Seconds(), 0.0);
  EXPECT_EQ(mark.Note(), "");
  session.Close();
}

}  // namespace
