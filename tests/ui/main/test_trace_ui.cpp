// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program with a trace whose file takes nothing: the window's
// work goes on without waiting for it, and the progress window's abort check
// is where the cut trace stops a command, with the file's error.
#include <condition_variable>
#include <mutex>

#include "base/uAbort.h"
#include "port/uTracePort.h"
#include "tests/ui/main/commands_test_util.h"
#include "ui/dialogs/fProgress.h"

namespace aldrabm::testing {
namespace {

// A file whose reader never reads: a write waits until the trace gives it up.
class TShutSink final : public ITraceSink {
 public:
  int Write(const char*, size_t, const std::atomic<bool>&, std::atomic<uint64_t>&) override {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return woken_; });
    return ECANCELED;
  }
  void Wake() override {
    std::lock_guard lock(m_);
    woken_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool woken_ = false;
};

class TraceUiTest : public CommandsTest {
 protected:
  void TearDown() override {
    CommandsTest::TearDown();
    trace_.reset();
  }
  TfrmMain& OpenTraced(TVirtualBoard& board) {
    trace_ = std::make_unique<TTracePortBackend>(board, "desktop.trace", std::make_unique<TShutSink>(), false, 64);
    InstallPortBackend(trace_.get());
    TfrmMain& w = Open(false);
    w.SuspendAutoDetect();
    EXPECT_TRUE(w.DetectBoard());
    w.actImageNewExecute();
    return w;
  }
  // What the window said as a notice (a command that went well).
  std::vector<std::string> Notices() const {
    std::vector<std::string> texts;
    for (const auto& m : messages_.Messages())
      if (m.kind == mkInformation || m.kind == mkCustom) texts.push_back(m.text);
    return texts;
  }
  std::unique_ptr<TTracePortBackend> trace_;
};

TEST_F(TraceUiTest, AFlashWhoseTraceIsCutStopsWithTheTraceFilesError) {
  TVirtualBoard board(TBoardKind::AldraPro);
  board.Flash() = std::vector<uint8_t>(0x100000, 0xFF);
  TfrmMain& w = OpenTraced(board);
  // Detection went on, untraced once the ring of 64 was full.
  ASSERT_TRUE(trace_->Cut());
  SetBanks({kBlock, kBlock, kBlock, kBlock});
  Select({0});
  messages_.Answer(mrYes);
  Trigger(w.actBankFlash);
  const std::string cut = "Cannot write file \"desktop.trace\" as fast as the port is used: the trace is cut after "
                          "access " + std::to_string(trace_->Recorded()) + ".";
  const std::vector<std::string> messages = Messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), cut), messages.end()) << ::testing::PrintToString(messages);
  EXPECT_TRUE(Notices().empty()) << "the flash was reported done";
  EXPECT_FALSE(ProgressShowing());
  // The cut is raised once: the next command runs, untraced.
  messages_.Clear();
  messages_.Answer(mrYes);
  Trigger(w.actBankFlash);
  ASSERT_EQ(Notices().size(), 1u) << ::testing::PrintToString(Messages());
  EXPECT_TRUE(std::equal(w.FImage->GetBank(0).Data.Bytes().begin(), w.FImage->GetBank(0).Data.Bytes().end(),
                         board.Flash().begin()));
  EXPECT_THROW(trace_->Close(), EFileError) << "the file never took the trace";
}

}  // namespace
}  // namespace aldrabm::testing
