// SPDX-License-Identifier: GPL-3.0-or-later
// A write traced into a FIFO whose reader stalls or reads slowly: the trace
// never holds the board up. Without a signal the run stops itself with a file
// error once the trace is cut, and the board takes the next write; Ctrl+C and
// SIGTERM end it as a stop, not after the reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/cli/cli_test_util.h"
#include "tests/support/board_file.h"
#include "tests/support/text.h"

using namespace clitest;

namespace {

using aldrabm::test::Contains;

enum class TReader { Stalls, Slow };

struct TraceCase {
  const char* name;
  TReader reader;
  int signal;  // 0: none, the run ends by itself
  int code;
  const char* says;
};

void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

class TraceReaderStalls : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TraceReaderStalls, TheRunEndsAndTheBoardTakesTheNextWrite) {
  const TraceCase& c = GetParam();
  TempHome home;
  const std::string state = home.File("state.bin"), image = home.File("image.bin"), fifo = home.File("trace.fifo");
  const std::vector<uint8_t> bytes = BiosImage(kMB, 2 * kBank, 5);
  WriteBytes(image, bytes);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Open before the program: it never waits for a reader to come.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // The slow reader takes one byte a call, far below what a virtual board makes.
  std::atomic<bool> reading{c.reader == TReader::Slow};
  std::thread slow([&] {
    char byte;
    while (reading.load())
      if (read(reader, &byte, 1) < 0 && errno != EAGAIN) break;
  });
  RunResult r;
  {
    TCliProcess run({"--trace", fifo, "--port-backend", "sim:aldra-pro:" + state, "write", image, "--no-backup"},
                    home.path);
    if (c.signal != 0) {
      ASSERT_TRUE(run.ReadUntil(" bytes at 0x")) << run.result.err;
      run.Signal(c.signal);
    }
    r = run.Wait();
  }
  reading = false;
  slow.join();
  close(reader);
  EXPECT_EQ(r.code, c.code) << r.err;
  EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
  if (c.signal == 0) {
    EXPECT_TRUE(Contains(r.err, "Error: Cannot write file \"" + fifo + "\" as fast as the port is used: the trace is "
                                "cut after access ")) << r.err;
  }
  // Whatever the stop left on the board, it is a board the next write mends.
  const RunResult again = RunCli({"--port-backend", "sim:aldra-pro:" + state, "write", image, "--no-backup"}, home.path);
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(aldrabm::test::BoardFlash(state) == bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TraceReaderStalls,
    ::testing::Values(TraceCase{"stalls", TReader::Stalls, 0, 1, "as fast as the port is used"},
                      TraceCase{"stalls_sigint", TReader::Stalls, SIGINT, 4, "Stopped by the user"},
                      TraceCase{"stalls_sigterm", TReader::Stalls, SIGTERM, 4, "Stopped by the user"},
                      TraceCase{"slow_sigint", TReader::Slow, SIGINT, 4, "Stopped by the user"},
                      TraceCase{"slow_sigterm", TReader::Slow, SIGTERM, 4, "Stopped by the user"}),
    [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

}  // namespace
