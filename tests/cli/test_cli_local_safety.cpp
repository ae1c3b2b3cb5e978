// SPDX-License-Identifier: GPL-3.0-or-later
// aldrabm-cli on a machine shared with other users, as the rows of the
// trouble report met it: a board file named with "~", a board file that
// could not be saved, a lock file that another user replaced with a FIFO,
// and a dictionary download stopped with Ctrl+C.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/uProgramDir.h"
#include "port/uBoardLock.h"
#include "tests/base/unprivileged_test_util.h"
#include "cli_test_util.h"
#include "tests/net/http_test_server.h"
#include "tests/support/env_scope.h"
#include "tests/support/text.h"

using namespace clitest;

namespace {

using aldrabm::test::Contains;

// HOME for the programs this test starts.
struct THomeScope : aldrabm::test::TScopedEnv {
  explicit THomeScope(const std::string& home) : TScopedEnv("HOME", home) {}
};

}  // namespace

// "~" after the colon is the user's home; a board file that cannot be saved
// stops the run before it writes, never after "Successfully flashed".
TEST(CliLocalSafety, BoardFileIsCheckedAndExpandedBeforeTheWrite) {
  TempHome home;
  const std::string image = home.File("image.bin");
  // Blank after the first 8 KB of each 64 KB sector: where the board file
  // goes is under test, and the board programs an eighth of the chip.
  std::vector<uint8_t> bytes = BiosImage(0x100000, 0x40000, 7);
  for (size_t s = 0; s < bytes.size(); s += 0x10000)
    std::fill(bytes.begin() + static_cast<long>(s + 0x2000), bytes.begin() + static_cast<long>(s + 0x10000 - 32), 0xFF);
  WriteBytes(image, bytes);
  THomeScope scope(home.path);

  RunResult ok = RunCli({"--port-backend", "sim:aldra-pro:~/b.bin", "write", image}, home.path);
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_TRUE(SameFiles(image, home.File("b.bin")));

  RunResult lost = RunCli({"--port-backend", "sim:aldra-pro:" + home.File("no-folder/b.bin"), "write", image},
                          home.path);
  EXPECT_EQ(lost.code, 1);
  EXPECT_TRUE(Contains(lost.err, "Virtual board file \"" + home.File("no-folder/b.bin") + "\": the folder \"" +
                                     home.File("no-folder") + "\" does not exist."))
      << lost.err;
  EXPECT_FALSE(Contains(lost.out + lost.err, "Successfully")) << lost.out << lost.err;
}

// The lock file of a real port at an address no other test uses: the lock
// folder is the machine's, shared with every run going on.
std::string FreshPortLock(std::string* address) {
  const std::string dir = aldrabm::PortLockDir();
  for (unsigned a = 0x4000 + static_cast<unsigned>(getpid()) % 0xB000;; ++a) {
    const std::string path = aldrabm::PortLockPath(dir, static_cast<uint16_t>(a));
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      char text[8];
      std::snprintf(text, sizeof text, "%X", a);
      *address = text;
      return path;
    }
  }
}

// A FIFO where a port's lock file belongs: refused at once, exit 2, with the
// lock file and its owner named. A virtual board's lock is its file: a FIFO
// there is no board file, refused at once as well.
TEST(CliLocalSafety, LockFileThatIsAFifoEndsTheRunAtOnceWithExitTwo) {
  TempHome home;
  std::string address;
  const std::string lock = FreshPortLock(&address);
  ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0) << lock;
  RunResult r = RunCli({"--port-backend", "direct", "--port", address, "--wait", "3600", "detect"}, home.path);
  unlink(lock.c_str());
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_TRUE(Contains(r.err, "Cannot use lock file \"" + lock + "\" (owned by ")) << r.err;
  EXPECT_TRUE(Contains(r.err, "). It is a FIFO, not a regular file.")) << r.err;
  EXPECT_FALSE(Contains(r.err, "Waiting")) << r.err;

  const std::string board = home.File("b.bin");
  ASSERT_EQ(mkfifo(board.c_str(), 0644), 0);
  RunResult fifo = RunCli({"--port-backend", "sim:aldra-pro:" + board, "--wait", "3600", "detect"}, home.path);
  EXPECT_EQ(fifo.code, 1) << fifo.err;
  EXPECT_TRUE(Contains(fifo.err, board)) << fifo.err;
  EXPECT_FALSE(Contains(fifo.err, "Waiting")) << fifo.err;
}

// A lock file that this user may not open (another user's, mode 0600): no
// board in use but a lock no wait gets, so exit 2 at once with its owner, as
// for any other lock file that cannot serve.
TEST(CliLocalSafety, LockFileThatMayNotBeOpenedEndsTheRunWithExitTwoNamingItsOwner) {
  TempHome home;
  std::string address;
  const std::string lock = FreshPortLock(&address);
  // Root's own file is closed to nobody; anyone else's own file, mode 0000,
  // is closed to its owner too.
  const bool root = aldrabm::test::RunningAsRoot();
  const int fd = open(lock.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << lock;
  close(fd);
  ASSERT_EQ(chmod(lock.c_str(), root ? 0600 : 0000), 0);
  const std::string owner = aldrabm::UserNameOf(geteuid());
  const aldrabm::test::TCliProgramCopy program(home.path);
  EXPECT_TRUE(aldrabm::test::RunUnprivileged(
      [&] {
        RunResult r = RunCli({"--port-backend", "direct", "--port", address, "--wait", "3600", "detect"}, home.path);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_TRUE(Contains(r.err, "Cannot use lock file \"" + lock + "\" (owned by " + owner + ", mode " +
                                        (root ? "0600" : "0000") + "). Permission denied."))
            << r.err;
        EXPECT_FALSE(Contains(r.err, "Waiting")) << r.err;
      },
      {home.path}));
  unlink(lock.c_str());
}

// Ctrl+C during a download that gets no answer: the run stops at once with
// exit 4 (a download left to run would end after its 30 s time-out with
// exit 1), and the dictionary is as it was.
TEST(CliLocalSafety, CtrlCStopsADictionaryDownloadAndKeepsTheDictionary) {
  TempHome home;
  ASSERT_EQ(RunCli({"dict", "set", std::string(32, 'a'), "Local"}, home.path).code, 0);
  const std::string before = ReadText(home.File("bios.ini"));
  aldrabm::test::TTestHttpServer silent(aldrabm::test::THttpAnswer::Silent);

  int out = -1, err = -1;
  const pid_t pid = SpawnCli({"dict", "update", "--url", silent.Url()}, home.path, out, err);
  ASSERT_GT(pid, 0);
  // Interrupted once the request is in: the download is then under way.
  for (int i = 0; i < 1000 && silent.Requests().empty(); ++i) poll(nullptr, 0, 10);
  ASSERT_FALSE(silent.Requests().empty());
  kill(pid, SIGINT);
  std::string text;
  char buf[4096];
  for (int fd : {out, err}) {
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 4) << text;
  EXPECT_TRUE(Contains(text, "Stopped by the user; the dictionary is unchanged.")) << text;
  EXPECT_EQ(ReadText(home.File("bios.ini")), before);
}
