// SPDX-License-Identifier: GPL-3.0-or-later
// The trace back end off the port path: the text reaches a plain or a gzip
// file from the trace's own thread; a file that takes nothing (a FIFO whose
// reader stalls, a sink the test holds shut) never holds an access up; a full
// ring cuts the trace, the next safe point raises it, and the file says where.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "base/uAbort.h"
#include "port/uPortSystem.h"
#include "port/uTracePort.h"
#include "sim/uVirtualBoard.h"
#include "tests/support/temp_dir.h"

namespace aldrabm {
namespace {

using test::TempDir;

std::string Gunzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return "(cannot open)";
  std::string text;
  char buffer[4096];
  int n;
  while ((n = gzread(f, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  gzclose(f);
  return text;
}

// The trace lines `count` accesses of Accesses() make.
std::string Lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += i % 2 ? "in 0x379 0x78\n" : i % 4 ? "out 0x378 0x01\n" : "out 0x378 0x00\n";
  return text;
}

// The accesses Lines() describes, on a board whose status lines idle at 0x78.
void Accesses(IPortBackend& port, int count, int from = 0) {
  for (int i = from; i < from + count; ++i) {
    if (i % 2)
      (void)port.In(0x379);
    else
      port.Out(0x378, i % 4 ? 0x01 : 0x00);
  }
}

// A file the test opens and shuts: Write waits while it is shut, as for a
// reader that stalls, and fails with `error` once set.
class TGateSink final : public ITraceSink {
 public:
  struct TState {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    bool woken = false;
    int writes = 0;
    int error = 0;
    std::string text;
  };
  explicit TGateSink(std::shared_ptr<TState> s) : s_(std::move(s)) {}
  int Write(const char* data, size_t size, const std::atomic<bool>& givenUp, std::atomic<uint64_t>& written) override {
    std::unique_lock lock(s_->m);
    ++s_->writes;
    s_->cv.notify_all();
    s_->cv.wait(lock, [&] { return s_->open || s_->woken; });
    if (givenUp.load()) return ECANCELED;
    if (s_->error) return s_->error;
    s_->text.append(data, size);
    written += size;
    return 0;
  }
  void Wake() override {
    std::lock_guard lock(s_->m);
    s_->woken = true;
    s_->cv.notify_all();
  }

 private:
  std::shared_ptr<TState> s_;
};

void Open(TGateSink::TState& s) {
  std::lock_guard lock(s.m);
  s.open = true;
  s.cv.notify_all();
}

// Until the thread sits in its first write: the accesses after that fill the ring.
void WaitForFirstWrite(TGateSink::TState& s) {
  std::unique_lock lock(s.m);
  s.cv.wait(lock, [&] { return s.writes > 0; });
}

TEST(TraceFile, PlainAndGzipHoldTheSameLines) {
  struct Case {
    const char* name;
    bool gzip;
  } cases[] = {{"trace.txt", false}, {"trace.txt.gz", true}, {"trace.gz", true}, {"trace.gz.txt", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.path + "/" + c.name;
    TVirtualBoard board(TBoardKind::AldraPro);
    TTracePortBackend trace(board, path);
    Accesses(trace, 100000);
    trace.Close();
    const std::string raw = test::ReadAll(path);
    ASSERT_GE(raw.size(), 2u);
    EXPECT_EQ(raw[0] == '\x1f' && raw[1] == '\x8b', c.gzip) << "gzip magic";
    EXPECT_EQ(c.gzip ? Gunzip(path) : raw, Lines(100000));
    if (c.gzip) {
      EXPECT_LT(raw.size() * 20, Lines(100000).size()) << "the gzip trace hardly shrank";
    }
  }
}

// The ring of 16 is full while the file takes nothing: every access still
// reaches the board, the trace keeps what it had, and its last line says
// where it stops; the next safe point raises it once, and closing (the file
// open again) does not raise it a second time.
TEST(TraceCut, AFullRingCutsTheTraceWithoutHoldingUpAnAccess) {
  auto state = std::make_shared<TGateSink::TState>();
  TVirtualBoard board(TBoardKind::AldraPro);
  TTracePortBackend trace(board, "cut.trace", std::make_unique<TGateSink>(state), false, 16);
  Accesses(trace, 1);
  WaitForFirstWrite(*state);
  Accesses(trace, 199999, 1);
  EXPECT_EQ(board.Accesses(), 200000u) << "the board missed accesses";
  ASSERT_TRUE(trace.Cut());
  const uint64_t kept = trace.Recorded();
  EXPECT_LT(kept, 200000u);
  const std::string expected =
      "Cannot write file \"cut.trace\" as fast as the port is used: the trace is cut after access " +
      std::to_string(kept) + ".";
  try {
    trace.SafePoint();
    ADD_FAILURE() << "the cut was not raised";
  } catch (const EFileError& e) {
    EXPECT_EQ(std::string(e.what()), expected);
    EXPECT_EQ(e.Kind(), fkFile);
  }
  EXPECT_NO_THROW(trace.SafePoint()) << "raised twice";
  Accesses(trace, 10, 200000);
  EXPECT_EQ(trace.Recorded(), kept) << "an access after the cut was traced";
  Open(*state);
  EXPECT_NO_THROW(trace.Close());
  EXPECT_EQ(state->text, Lines(static_cast<int>(kept)) + "# trace cut after access " + std::to_string(kept) +
                             ": it was not written as fast as the port was used; the accesses after it are missing\n");
}

// No safe point came after the cut (the last accesses of a run): closing
// says it, with the file's own name.
TEST(TraceCut, ACutNoSafePointRaisedFailsTheClose) {
  auto state = std::make_shared<TGateSink::TState>();
  TVirtualBoard board(TBoardKind::AldraPro);
  TTracePortBackend trace(board, "late.trace", std::make_unique<TGateSink>(state), false, 16);
  Accesses(trace, 1);
  WaitForFirstWrite(*state);
  Accesses(trace, 100, 1);
  ASSERT_TRUE(trace.Cut());
  Open(*state);
  try {
    trace.Close();
    ADD_FAILURE() << "closed without a word";
  } catch (const EFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write file \"late.trace\" as fast as the port is used: the trace is cut "
                                     "after access " + std::to_string(trace.Recorded()) + ".");
  }
}

// The safe point reaches the trace opened last that is still open, whatever
// order the traces end in.
TEST(TraceCut, TheSafePointRaisesTheCutOfTheNewestOpenTrace) {
  auto shutA = std::make_shared<TGateSink::TState>(), shutB = std::make_shared<TGateSink::TState>();
  TVirtualBoard board(TBoardKind::AldraPro);
  auto a = std::make_unique<TTracePortBackend>(board, "a", std::make_unique<TGateSink>(shutA), false, 16);
  auto b = std::make_unique<TTracePortBackend>(board, "b", std::make_unique<TGateSink>(shutB), false, 16);
  Accesses(*b, 1);
  WaitForFirstWrite(*shutB);
  Accesses(*b, 100, 1);
  ASSERT_TRUE(b->Cut());
  Open(*shutA);
  a->Close();
  a.reset();
  try {
    TraceSafePoint();
    ADD_FAILURE() << "the cut was not raised";
  } catch (const EFileError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot write file \"b\"", 0), 0u) << e.what();
  }
  Open(*shutB);
  b->Close();
  b.reset();
  EXPECT_NO_THROW(TraceSafePoint());
}

// The ways a file fails at the end, each raised by Close as the file's
// error: a write that fails (a full disk) loses nothing of the run and cuts
// nothing; a file that takes nothing at all is given up; a program asked to
// end gives up a file that is merely slow.
TEST(TraceClose, AFileThatFailsOrTakesNothingIsReportedAndNeverWaitedForForever) {
  struct Case {
    const char* name;
    int error;      // the sink fails with this
    bool open;      // the sink takes what it is given
    bool stopping;  // StopTraceWaits was called
    std::string message;
  } cases[] = {
      {"disk full", ENOSPC, true, false, "Cannot write file \"t\". " + SystemErrorText(ENOSPC)},
      {"reader stalls", 0, false, false,
       "Cannot write file \"t\". It took nothing for 500 ms, so the end of the trace is missing."},
      {"reader stalls, program ends", 0, false, true,
       "Cannot write file \"t\" whole before the program ends: the end of the trace is missing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = std::make_shared<TGateSink::TState>();
    state->error = c.error;
    state->open = c.open;
    TVirtualBoard board(TBoardKind::AldraPro);
    StopTraceWaits(c.stopping);
    TTracePortBackend trace(board, "t", std::make_unique<TGateSink>(state), false);
    Accesses(trace, 50000);
    EXPECT_FALSE(trace.Cut());
    try {
      trace.Close();
      ADD_FAILURE() << "closed without a word";
    } catch (const EFileError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    StopTraceWaits(false);
  }
}

// A real FIFO whose reader opened it and then read nothing: the drivers'
// accesses, with a safe point every 256 reads as theirs, run on until the
// trace is cut, and closing gives the FIFO up instead of waiting for it.
TEST(TraceFifo, AReaderThatStallsStopsTheRunAtASafePointAndClosingGivesItUp) {
  TempDir dir;
  const std::string fifo = dir.path + "/trace.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  TVirtualBoard board(TBoardKind::AldraPro);
  for (uint32_t a = 0; a < 0x100; ++a) board.Flash()[a] = static_cast<uint8_t>(a);
  {
    TTracePortBackend trace(board, fifo);
    bool raised = false;
    // Far more accesses than the ring and the pipe hold; the loop ends at the raise.
    for (uint64_t i = 0; i < 2000000000 && !raised; ++i) {
      Accesses(trace, 20, static_cast<int>(i % 2) * 2);
      if (i % 256 == 0) {
        try {
          TraceSafePoint();
        } catch (const EFileError& e) {
          raised = true;
          EXPECT_NE(std::string(e.what()).find("as fast as the port is used"), std::string::npos) << e.what();
        }
      }
    }
    EXPECT_TRUE(raised);
    EXPECT_TRUE(trace.Cut());
    EXPECT_GE(trace.Recorded(), TTracePortBackend::kDefaultCapacity) << "cut before the ring was full";
    try {
      trace.Close();
      ADD_FAILURE() << "the stalled FIFO was written whole";
    } catch (const EFileError& e) {
      EXPECT_NE(std::string(e.what()).find("It took nothing for 500 ms"), std::string::npos) << e.what();
    }
  }
  // What the pipe holds is the trace's beginning, whole lines in order.
  char text[64] = {};
  ASSERT_GT(read(reader, text, sizeof text - 1), 0);
  EXPECT_EQ(std::string(text).rfind("out 0x378 0x00\nin 0x379 0x78\n", 0), 0u) << text;
  close(reader);
}

// A safe point lets a trace that falls behind catch up: with a file that
// takes everything, a long run of accesses with safe points between is never
// cut, however much faster the board is than the text.
TEST(TraceSafePoint, ARunWithSafePointsIsNeverCutByAFileThatKeepsUp) {
  TempDir dir;
  const std::string path = dir.path + "/trace.gz";
  TVirtualBoard board(TBoardKind::AldraPro);
  TTracePortBackend trace(board, path);
  const int accesses = 2000 * static_cast<int>(3 * TTracePortBackend::kDefaultCapacity / 2000);
  for (int done = 0; done < accesses; done += 2000) {
    Accesses(trace, 2000, done);
    EXPECT_NO_THROW(TraceSafePoint());
  }
  EXPECT_FALSE(trace.Cut());
  EXPECT_NO_THROW(trace.Close());
  const std::string text = Gunzip(path), expected = Lines(accesses);
  EXPECT_EQ(text.size(), expected.size());
  const auto differ = std::mismatch(text.begin(), text.end(), expected.begin(), expected.end());
  EXPECT_TRUE(differ.first == text.end()) << "from byte " << differ.first - text.begin() << ": "
                                          << std::string(differ.first, std::min(differ.first + 60, text.end()));
}

}  // namespace
}  // namespace aldrabm
