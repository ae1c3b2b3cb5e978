// SPDX-License-Identifier: GPL-3.0-or-later
// One board, one program at a time, in the desktop program: it holds the
// board only while a command or a detection uses it. A busy board skips the
// detection and says so, refuses the chip commands, and never sees an access
// of ours while another program (a real aldrabm-cli here) holds it.
#include <QApplication>
#include <QCheckBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "port/uBoardLock.h"
#include "chip/uPortBackends.h"
#include "tests/ui/main/commands_test_util.h"
#include "tests/support/port_tap.h"
#include "ui/dialogs/fErase.h"
#include "ui/dialogs/fProgress.h"
#include "ui/dialogs/uAppGuard.h"

namespace aldrabm::testing {
namespace {

// Counts the window's port accesses, and those made while `otherHolds` says
// that another program holds the board.
class TWatchedPort : public aldrabm::test::TPortTap {
 public:
  TWatchedPort(IPortBackend& inner, std::function<bool()> otherHolds)
      : TPortTap(&inner), otherHolds_(std::move(otherHolds)) {}
  uint64_t accesses = 0;
  uint64_t whileOtherHeld = 0;

 private:
  void Before() override {
    ++accesses;
    if (otherHolds_()) ++whileOtherHeld;
  }
  std::function<bool()> otherHolds_;
};

// Whether process `pid` holds the flock of `path`, by the kernel's own list.
bool HoldsLock(long pid, const std::string& path) {
  struct stat st;
  if (pid <= 0 || ::stat(path.c_str(), &st) != 0) return false;
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string id, type, mode, access, device;
    long holder = 0;
    if (!(f >> id >> type >> mode >> access >> holder >> device) || type != "FLOCK") continue;
    unsigned maj = 0, min = 0;
    unsigned long long ino = 0;
    if (std::sscanf(device.c_str(), "%x:%x:%llu", &maj, &min, &ino) != 3) continue;
    if (holder == pid && maj == major(st.st_dev) && min == minor(st.st_dev) && ino == st.st_ino) return true;
  }
  return false;
}

std::string SelfName() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// aldrabm-cli sits next to this test in the build's bin folder.
QString CliPath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string exe(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return QString::fromStdString(exe.substr(0, exe.rfind('/') + 1) + "aldrabm-cli");
}

size_t LineCount(const std::string& path) {
  std::ifstream in(path);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

class BoardLockUiTest : public CommandsTest {
 protected:
  void TearDown() override {
    CommandsTest::TearDown();  // the window goes first
    if (session_) session_->Close();
    session_.reset();
  }

  // The window on an Aldra Pro kept in a file, shared as the desktop program
  // shares it, with its accesses traced and watched.
  TfrmMain& OpenShared(const std::vector<uint8_t>& contents) {
    file_ = home_.File("board.bin");
    AtomicWriteFile(file_, contents.data(), contents.size());
    lock_ = file_;  // a virtual board's lock is its file
    TBoardSharing each;
    each.mode = TBoardSharing::TMode::EachUse;
    session_ = std::make_unique<TPortSession>("sim:aldra-pro:" + file_, home_.File("desktop.trace"),
                                              TPortEnvironment{}, each);
    watched_ = std::make_unique<TWatchedPort>(*session_->Backend(), [this] { return otherHolds_(); });
    InstallPortBackend(watched_.get());
    TfrmMain& w = Open(false);
    w.SuspendAutoDetect();
    return w;
  }

  void Tick(TfrmMain& w) {
    RunGuarded([&] { w.tmrAutoDetectTimer(); });
  }

  std::string BusyText(long pid, const std::string& program) const {
    return "The virtual board " + file_ + " is in use by another program (process " + std::to_string(pid) + ", " +
           program + ").";
  }

  std::string file_, lock_;
  std::unique_ptr<TPortSession> session_;
  std::unique_ptr<TWatchedPort> watched_;
  std::function<bool()> otherHolds_ = [] { return false; };
};

TEST_F(BoardLockUiTest, BusyBoardSkipsThePollAndRefusesEveryChipCommandWithoutAnAccess) {
  TfrmMain& w = OpenShared(std::vector<uint8_t>(0x100000, 0xFF));
  Tick(w);
  ASSERT_EQ(w.lblStatus->text(), QStringLiteral("Aldra Pro Detected"));
  ASSERT_GT(watched_->accesses, 0u);
  SetBiosBanks({1, 0, 0, 0}, false);

  std::unique_ptr<TBoardLock> other = BoardLockFor(ParsePortSpec("sim:aldra-pro:" + file_), 0x378);
  ASSERT_TRUE(other->TryAcquire());
  otherHolds_ = [&] { return other->Held(); };
  const std::string busy = BusyText(getpid(), SelfName());

  Tick(w);
  EXPECT_EQ(w.lblStatus->text().toStdString(), busy);
  EXPECT_TRUE(w.tmrAutoDetect->isActive());
  EXPECT_TRUE(messages_.Messages().empty());
  EXPECT_TRUE(Enabled(w.actCorvaneRead)) << "the board found last stays known";

  struct TCommand {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<TCommand> commands = {
      {"Read", [&] { Trigger(w.actCorvaneRead); }},
      {"Flash", [&] {
         Select({0});
         messages_.Answer(mrYes);
         Trigger(w.actBankFlash);
       }},
      {"Verify", [&] {
         Select({0});
         Trigger(w.actBankVerify);
       }},
      {"Info", [&] { Trigger(w.actCorvaneInfo); }},
      {"Erase", [&] {
         bool stayedOpen = false;
         QTimer::singleShot(0, [&] {
           auto* form = qobject_cast<TfrmErase*>(QApplication::activeModalWidget());
           if (!form) return;
           form->btnErase->click();
           stayedOpen = form->isVisible();
           form->btnCancel->click();
         });
         Trigger(w.actCorvaneErase);
         EXPECT_TRUE(stayedOpen) << "the erase dialog stays open for another try";
       }},
  };
  for (const TCommand& c : commands) {
    messages_.Clear();
    c.run();
    const std::vector<TRecordedMessage>& shown = messages_.Messages();
    ASSERT_FALSE(shown.empty()) << c.name;
    EXPECT_EQ(shown.back().text, busy) << c.name;
    EXPECT_EQ(shown.back().kind, mkError) << c.name;
    EXPECT_FALSE(ProgressShowing()) << c.name;
    EXPECT_TRUE(w.isEnabled()) << c.name;
    w.SuspendAutoDetect();  // Info and Erase start it again
  }
  EXPECT_EQ(watched_->whileOtherHeld, 0u);
  EXPECT_EQ(ReadWholeFile(file_), std::vector<uint8_t>(0x100000, 0xFF));

  // Free again: the next poll finds the board.
  other->Release();
  const uint64_t before = watched_->accesses;
  Tick(w);
  EXPECT_EQ(w.lblStatus->text(), QStringLiteral("Aldra Pro Detected"));
  EXPECT_GT(watched_->accesses, before);
}

TEST_F(BoardLockUiTest, DetectionTimerKeepsOffTheBoardWhileACommandLineWriteHoldsIt) {
  const std::vector<uint8_t> erased(0x100000, 0xFF);
  TfrmMain& w = OpenShared(erased);
  const std::vector<uint8_t> bank = BiosImage(1, 0x40);
  const std::string bankFile = WriteFile("bank.bin", bank);

  QProcess cli;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ALDRABM_HOME"), QString::fromStdString(home_.Path()));
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
  env.remove(QStringLiteral("ALDRABM_PORT"));
  cli.setProcessEnvironment(env);
  long cliPid = 0;
  otherHolds_ = [&] { return HoldsLock(cliPid, lock_); };

  // The timer polls far more often than twice a second, so that many polls
  // fall inside the write.
  w.tmrAutoDetect->setInterval(50);
  w.ResumeAutoDetect();
  for (int i = 0; i < 1000 && w.lblStatus->text() != QStringLiteral("Aldra Pro Detected"); ++i) QTest::qWait(5);
  ASSERT_EQ(w.lblStatus->text(), QStringLiteral("Aldra Pro Detected"));

  cli.start(CliPath(), {QStringLiteral("--port-backend"), QString::fromStdString("sim:aldra-pro:" + file_),
                        QStringLiteral("write"), QString::fromStdString(bankFile), QStringLiteral("--bank"),
                        QStringLiteral("2")});
  ASSERT_TRUE(cli.waitForStarted(10000)) << cli.errorString().toStdString();
  cliPid = static_cast<long>(cli.processId());
  const std::string busy = BusyText(cliPid, "aldrabm-cli");
  bool sawBusy = false;
  while (cli.state() != QProcess::NotRunning) {
    QTest::qWait(2);
    if (w.lblStatus->text().toStdString() == busy) sawBusy = true;
  }
  const std::string out = cli.readAllStandardOutput().toStdString();
  const std::string err = cli.readAllStandardError().toStdString();
  ASSERT_EQ(cli.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(cli.exitCode(), 0) << err;
  EXPECT_NE(out.find("Successfully verified"), std::string::npos) << out;
  EXPECT_TRUE(sawBusy) << "the status line told that another program had the board";

  cliPid = 0;  // gone: nothing to watch for any more

  // Once the write is done the window finds the board again, and its next
  // use starts from what the other program wrote.
  for (int i = 0; i < 1000 && w.lblStatus->text() != QStringLiteral("Aldra Pro Detected"); ++i) QTest::qWait(5);
  EXPECT_EQ(w.lblStatus->text(), QStringLiteral("Aldra Pro Detected"));
  w.SuspendAutoDetect();
  std::vector<uint8_t> expected = erased;
  std::copy(bank.begin(), bank.end(), expected.begin() + kBlock);
  {
    TBoardUse use(w.FDetector->PortAddress());
    EXPECT_TRUE(session_->Board()->Flash() == expected);
  }

  EXPECT_EQ(watched_->whileOtherHeld, 0u) << "of " << watched_->accesses << " accesses";
  const uint64_t accesses = watched_->accesses;
  window_.reset();
  session_->Close();  // never writes the board it holds in memory back over the other's write
  EXPECT_TRUE(ReadWholeFile(file_) == expected);
  // The trace holds every access the window made, and no other.
  EXPECT_EQ(LineCount(home_.File("desktop.trace")), accesses);
}

}  // namespace
}  // namespace aldrabm::testing
