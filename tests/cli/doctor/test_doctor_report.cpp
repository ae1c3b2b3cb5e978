// SPDX-License-Identifier: GPL-3.0-or-later
// The doctor's report against a fake /proc/sys/dev/parport and /dev made by
// the test, and fake system calls: port I/O and ppdev that reach a virtual
// board, refuse, or fail as a kernel would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "base/uMessages.h"
#include "base/uScriptedMessages.h"
#include "port/uBoardLock.h"
#include "chip/uPortBackends.h"
#include "cli/uCliDoctor.h"
#include "sim/uVirtualBoard.h"
#include "tests/support/fake_syscalls.h"

namespace aldrabm {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using test::TFakePpdev;
using test::TFakeRawIo;
using test::TFakeSystem;

// What one run of the doctor gave: its exit code and its whole printed report.
struct TReport {
  // Neither 0 nor 2, the two codes the tests expect, so a value that was not set cannot pass for a
  // result.
  int code = -1;
  std::string text;
};

// Runs the doctor into a temporary file and reads the report back as one string. The setup is
// taken by value, so the defaults filled in here do not reach the caller, who can run the same
// setup again. Every test that comes through here also checks that the doctor raised no message.
TReport RunReport(TDoctorSetup setup) {
  // The report prints the sources in brackets after the setting, as in "0x378 (the default)". A
  // test that names its own source, such as "from --port", keeps it.
  if (setup.backendSource.empty()) setup.backendSource = "the default";
  if (setup.portSource.empty()) setup.portSource = "the default";
  if (setup.programDir.empty()) setup.programDir = "/home/user/.config/aldrabm/";
  TScriptedMessages messages;  // installs itself: the doctor shows no box, any it did is recorded
  std::FILE* out = std::tmpfile();
  TReport report;
  report.code = RunDoctor(setup, out);
  // Needed between writing and reading the same stream: it flushes what the doctor wrote and goes
  // back to the start. Without it the loop would read from the end of the report.
  std::rewind(out);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) report.text.append(buf, n);
  std::fclose(out);
  // The streamed part is evaluated only when the check fails, so Last() is asked for only when
  // there is a message to show.
  EXPECT_TRUE(messages.Messages().empty()) << messages.Last().text;
  return report;
}

TEST(DoctorReport, AKernelWithoutPortIoAndWithoutPortsExplainsBothAndFindsNothing) {
  TFakeSystem sys;
  // The first argument is the error the fake ioperm fails with; 0 lets it succeed, and a board may
  // then follow as the second argument.
  TFakeRawIo raw(ENOSYS);
  TFakePpdev ppdev({}, nullptr);
  TDoctorSetup setup;
  setup.backend = "auto";
  setup.env = sys.Env(&raw, &ppdev);
  const TReport r = RunReport(setup);
  // In these tests 2 goes with a report that found no board and 0 with one where a board answered.
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.text, HasSubstr("Settings and dictionary: /home/user/.config/aldrabm/ (aldrabm.ini, bios.ini)\n"));
  EXPECT_THAT(r.text, HasSubstr("Direct port I/O: not possible: this kernel or processor offers no port I/O "
                                "(ioperm: Function not implemented)"));
  EXPECT_THAT(r.text, HasSubstr("Parallel port devices: none (no " + sys.Dev() + "/parport*, nothing in " +
                                sys.Proc() + ")."));
  EXPECT_THAT(r.text, HasSubstr("modprobe parport_pc ppdev"));
  EXPECT_THAT(r.text, HasSubstr("Port address in use: 0x378 (the default).\n"));
  // Both back ends give their own reason here, so a user sees why neither could be picked.
  EXPECT_THAT(r.text, HasSubstr("auto would pick: none (direct: this kernel offers no port I/O (Function not implemented); "
                                "ppdev: no parallel port device)."));
  EXPECT_THAT(r.text, HasSubstr("Back end in use: auto (the default).\n"));
  EXPECT_THAT(r.text, HasSubstr("No detection: the back end in use reaches no port"));
  EXPECT_THAT(r.text, HasSubstr("No board found.\n"));
  // With no back end that reaches a port, the report has one "No detection" line in place of a
  // line for each address.
  EXPECT_THAT(r.text, Not(HasSubstr("Detection at")));
}

// EPERM and EINVAL have explanations of their own, while EIO stands for an error without one and
// is shown by its system text. The EINVAL row needs a port above 0x3FF, since its explanation
// names the limit of 0x400 and the address asked for, 0xE800.
TEST(DoctorReport, NamesTheReasonDirectPortIoIsRefused) {
  struct TCase {
    int error;
    uint16_t port;
    const char* expected;
  };
  const TCase cases[] = {
      {EPERM, 0x378, "not possible: no permission; it needs root or the capability CAP_SYS_RAWIO"},
      {EINVAL, 0xE800, "not possible: ioperm reaches only ports below 0x400; use ppdev for a card at 0xE800"},
      {EIO, 0x378, "not possible: ioperm fails: Input/output error"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.expected);
    TFakeSystem sys;
    TFakeRawIo raw(c.error);
    TFakePpdev ppdev({}, nullptr);
    TDoctorSetup setup;
    setup.backend = "auto";
    setup.portAddress = c.port;
    setup.env = sys.Env(&raw, &ppdev);
    const TReport r = RunReport(setup);
    EXPECT_EQ(r.code, 2);
    EXPECT_THAT(r.text, HasSubstr(std::string("Direct port I/O: ") + c.expected));
  }
}

TEST(DoctorReport, ADeviceTheUserMayNotOpenGetsTheGroupHint) {
  TFakeSystem sys;
  // ListPort gives the port its entry and address in the fake /proc, and AddDevice makes the file
  // in the fake /dev. The two are separate so that a test can have either one without the other.
  sys.ListPort(0, 0x378);
  sys.AddDevice(0);
  TFakeRawIo raw(EPERM);
  // A fake device is its base address, the error its open fails with and the error its claim fails
  // with, 0 meaning success. Here the open fails with EACCES, so the claim is not reached.
  TFakePpdev ppdev({{sys.Device(0), {0x378, EACCES, 0}}}, nullptr);
  TDoctorSetup setup;
  setup.backend = "auto";
  setup.env = sys.Env(&raw, &ppdev);
  const TReport r = RunReport(setup);
  EXPECT_EQ(r.code, 2);
  // The fake device belongs to the test's own group; the hint names it.
  struct stat st {};
  ASSERT_EQ(stat(sys.Device(0).c_str(), &st), 0);
  // The expected pieces stop before the group name and go on after it, because the name depends on
  // the machine the test runs on.
  EXPECT_THAT(r.text, HasSubstr("Parallel port devices:\n  " + sys.Device(0) +
                                " at 0x378: you may not open it (Permission denied); it belongs to the group "));
  EXPECT_THAT(r.text, HasSubstr(": add yourself with 'sudo adduser $USER "));
  EXPECT_THAT(r.text, HasSubstr("', then log in again.\n"));
  // The two errors differ in their text: EPERM from ioperm reads "Operation not permitted", EACCES
  // from the open reads "Permission denied". A mix-up of the two reasons would show here.
  EXPECT_THAT(r.text, HasSubstr("auto would pick: none (direct: no port permission (Operation not permitted); "
                                "ppdev: no parallel port device opens (Permission denied))."));
  EXPECT_EQ(ppdev.OpenCount(), 0u);
}

TEST(DoctorReport, ListsEveryPortWithWhatIsWrongWithIt) {
  TFakeSystem sys;
  sys.ListPort(0, 0x378);
  sys.AddDevice(0);  // busy
  sys.ListPort(1, 0x278);  // listed, but ppdev is not loaded
  sys.AddDevice(2);  // a device the kernel does not list
  sys.ListPort(3, 0x3BC);
  sys.AddDevice(3);  // fine
  TFakeRawIo raw(ENOSYS);
  // One device for each outcome: the first opens but is busy when claimed, the second does not
  // open, the third does both. The address 0x999 must not turn up in the report, which takes
  // addresses from the kernel's list, and parport2 is not in it.
  TFakePpdev ppdev({{sys.Device(0), {0x378, 0, EBUSY}}, {sys.Device(2), {0x999, ENXIO, 0}},
                    {sys.Device(3), {0x3BC, 0, 0}}},
                   nullptr);
  TDoctorSetup setup;
  setup.backend = "auto";
  setup.env = sys.Env(&raw, &ppdev);
  const TReport r = RunReport(setup);
  EXPECT_THAT(r.text, HasSubstr("  " + sys.Device(0) +
                                " at 0x378: opens, but cannot be claimed (Device or resource busy); another program "
                                "or driver holds the port.\n"));
  // Without a device file the port goes by its kernel name, and the path that was looked for is
  // named after it.
  EXPECT_THAT(r.text, HasSubstr("  parport1 at 0x278: no device " + sys.Device(1) + ".\n"));
  EXPECT_THAT(r.text, HasSubstr("  " + sys.Device(2) + ": base address unknown (not listed in " + sys.Proc() +
                                "): does not open (No such device or address).\n"));
  EXPECT_THAT(r.text, HasSubstr("  " + sys.Device(3) + " at 0x3BC: opens and claims.\n"));
  EXPECT_THAT(r.text, HasSubstr("module ppdev ('sudo modprobe ppdev')"));
  // Opening is not enough to be picked: parport0 opens but cannot be claimed, so the choice falls
  // on parport3.
  EXPECT_THAT(r.text, HasSubstr("auto would pick: ppdev (" + sys.Device(3) + ").\n"));
  // ppdev reaches only the listed ports whose device opens: nothing answers
  // on the fake line, so the detection finds nothing.
  EXPECT_THAT(r.text, HasSubstr("Detection at 0x3BC: no board answered.\n"));
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(ppdev.OpenCount(), 0u);  // every probe gave its device back
}

TEST(DoctorReport, FindsABoardThroughPpdevAtEachListedAddress) {
  TFakeSystem sys;
  sys.ListPort(0, 0xE800);  // a PCIe card at an address beyond the usual three
  sys.AddDevice(0);
  // The board, the kernel's entry and the fake device must all have the same address, or the
  // detection would talk to a port where nothing answers.
  TVirtualBoard board(TBoardKind::AldraLite, 0xE800);
  TFakeRawIo raw(EPERM);
  TFakePpdev ppdev({{sys.Device(0), {0xE800, 0, 0}}}, &board);
  TDoctorSetup setup;
  setup.backend = "auto";
  setup.env = sys.Env(&raw, &ppdev);
  const TReport r = RunReport(setup);
  EXPECT_EQ(r.code, 0) << r.text;
  EXPECT_THAT(r.text, HasSubstr("  " + sys.Device(0) + " at 0xE800: opens and claims.\n"));
  EXPECT_THAT(r.text, HasSubstr("auto would pick: ppdev (" + sys.Device(0) + ").\n"));
  // Through ppdev an address can be reached only by a listed device, so the usual three are
  // reported as having no port. With direct port I/O the same addresses are probed and give "no
  // board answered".
  for (const char* base : {"0x378", "0x278", "0x3BC"})
    EXPECT_THAT(r.text, HasSubstr(std::string("Detection at ") + base + ": no parallel port device at this address.\n"));
  EXPECT_THAT(r.text, HasSubstr("Detection at 0xE800: Aldra Lite answered, device code 0x01D5; three more reads "
                                "agreed.\n"));
  EXPECT_THAT(r.text, HasSubstr("Board found: Aldra Lite at 0xE800.\n"));
  EXPECT_EQ(board.FramingErrors(), 0u);
}

// Direct port I/O can reach an address that no list mentions, so the board is found although the
// fake system has no parallel port at all.
TEST(DoctorReport, FindsABoardThroughDirectPortIoAndGivesThePermissionBack) {
  TFakeSystem sys;
  TVirtualBoard board(TBoardKind::OrvikPro, 0x278);
  TFakeRawIo raw(0, &board);
  TFakePpdev ppdev({}, nullptr);
  TDoctorSetup setup;
  setup.backend = "direct";
  setup.backendSource = "from --port-backend";
  setup.portAddress = 0x278;
  setup.portSource = "from --port";
  setup.env = sys.Env(&raw, &ppdev);
  const TReport r = RunReport(setup);
  EXPECT_EQ(r.code, 0) << r.text;
  EXPECT_THAT(r.text, HasSubstr("Direct port I/O: possible at 0x278.\n"));
  EXPECT_THAT(r.text, HasSubstr("Port address in use: 0x278 (from --port).\n"));
  EXPECT_THAT(r.text, HasSubstr("auto would pick: direct.\n"));
  EXPECT_THAT(r.text, HasSubstr("Back end in use: direct (from --port-backend).\n"));
  EXPECT_THAT(r.text, HasSubstr("Detection at 0x378: no board answered.\n"));
  EXPECT_THAT(r.text, HasSubstr("Detection at 0x278: Orvik Pro answered, device code 0x01AD; three more reads "
                                "agreed.\n"));
  EXPECT_THAT(r.text, HasSubstr("Detection at 0x3BC: no board answered.\n"));
  EXPECT_THAT(r.text, HasSubstr("Board found: Orvik Pro at 0x278.\n"));
  // Each range of ports that ioperm granted during the report must have been given back by its
  // end.
  EXPECT_EQ(raw.Held(), 0u);
}

TEST(DoctorReport, AFixedModelNamesTheCodeItReadWhereNoBoardAnswered) {
  TFakeSystem sys;
  TFakeRawIo raw(ENOSYS);
  TDoctorSetup setup;
  setup.backend = "sim:aldra-pro";
  setup.boardModel = 3;  // Aldra Lite fixed, an Aldra Pro attached
  setup.env = sys.Env(&raw, nullptr);
  const TReport r = RunReport(setup);
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.text, HasSubstr("Back end in use: sim:aldra-pro (the default): a virtual board answering at 0x378.\n"));
  // The expected text ends at "0x" because the digits read under the wrong model are not what is
  // checked, only that the report shows a code.
  EXPECT_THAT(r.text, HasSubstr("Detection at 0x378: no board answered (device code read: 0x"));
  EXPECT_THAT(r.text, HasSubstr("No board found.\n"));
}

TEST(DoctorReport, ReadsThatDisagreeAreCalledAFlakyCable) {
  // A status line that flips now and then: the detection may still match,
  // but the reads after it do not all agree. Seeds are tried until one shows
  // exactly that; every run with a seed is repeatable.
  TFakeSystem sys;
  TFakeRawIo raw(ENOSYS);
  bool seen = false;
  for (int seed = 1; seed <= 200 && !seen; ++seed) {
    TDoctorSetup setup;
    setup.backend = "sim:aldra-pro,fault=flaky/20000,seed=" + std::to_string(seed);
    setup.env = sys.Env(&raw, nullptr);
    const TReport r = RunReport(setup);
    // Skips seeds where the detection failed as well as those where all the reads agreed; only a
    // match followed by a disagreement prints this text.
    if (r.text.find("three more reads disagreed (") == std::string::npos) continue;
    seen = true;
    // The leading bracket closes the one that ends the text searched for above; the codes between
    // them change with the seed and are not compared.
    EXPECT_THAT(r.text, HasSubstr("): a flaky cable or connection. Do not write to the board until it reads "
                                  "steadily.\n"));
    EXPECT_EQ(r.code, 0);  // a board did answer
  }
  // Without this the test would pass when none of the 200 seeds showed the disagreement.
  EXPECT_TRUE(seen);
}

TEST(DoctorReport, ABackEndWrittenWronglyIsRefusedAfterTheMachineReport) {
  TFakeSystem sys;
  TFakeRawIo raw(ENOSYS);
  TDoctorSetup setup;
  setup.backend = "sim:nonsense";
  setup.env = sys.Env(&raw, nullptr);
  std::FILE* out = std::tmpfile();
  // RunDoctor is called directly because an exception would leave RunReport before it closed its
  // file. Here the macro catches it and the file is closed below.
  EXPECT_THROW(RunDoctor(setup, out), EPortSpecError);
  std::fclose(out);
}

// A port another program is using is named, not probed: a probe's bus cycles
// would land in the middle of that program's.
TEST(DoctorReport, LeavesAPortThatAnotherProgramHoldsAlone) {
  TFakeSystem sys;
  TVirtualBoard board(TBoardKind::AldraPro, 0x278);
  TFakeRawIo raw(0, &board);
  TFakePpdev ppdev({}, nullptr);
  TDoctorSetup setup;
  setup.backend = "direct";
  setup.portAddress = 0x278;
  setup.env = sys.Env(&raw, &ppdev);
  TPortSpec direct;
  direct.kind = TPortSpec::TKind::Direct;
  // The lock is made from the same kind of back end, address and environment as the doctor's own
  // setup, so that both sides mean the same lock.
  std::unique_ptr<TBoardLock> other = BoardLockFor(direct, 0x278, setup.env);
  // The pointer is tested first, so a missing lock fails the test instead of being dereferenced.
  ASSERT_TRUE(other && other->TryAcquire());

  const TReport r = RunReport(setup);
  EXPECT_EQ(r.code, 2) << r.text;
  EXPECT_THAT(r.text, HasSubstr("Detection at 0x278: "));
  EXPECT_THAT(r.text, HasSubstr("in use by another program"));
  // The lock covers one address: the detection goes on at the others.
  EXPECT_THAT(r.text, HasSubstr("Detection at 0x378: no board answered.\n"));
  // Stricter than looking at the text: not a single access may have reached the board while the
  // lock was held.
  EXPECT_EQ(board.Accesses(), 0u);

  // Destroying the lock object releases it. The second report uses the same setup and now finds
  // the board, which shows that the lock alone had kept the doctor away.
  other.reset();
  const TReport free = RunReport(setup);
  EXPECT_EQ(free.code, 0) << free.text;
  EXPECT_THAT(free.text, HasSubstr("Board found: Aldra Pro at 0x278.\n"));
}

// After a board answered steadily, the two framings read the device code and
// the first 64 KB side by side; a board that does not follow the fast one is
// named so, and a blank sample proves nothing either way.
TEST(DoctorReport, ComparesTheTwoFramingsOnTheFirst64KB) {
  struct TCase {
    const char* what;
    TBoardKind kind;
    bool fault;
    bool blank;
    const char* says;
  };
  // The last row is both faulty and blank: the board would not follow the fast framing, yet with
  // one value everywhere the comparison must be called inconclusive, not failed or passed.
  const TCase cases[] = {
      {"Pro, follows", TBoardKind::AldraPro, false, false,
       "Framings: the described and the fast framing read the device code and 64 KB at 0x000000 alike ("},
      {"Lite, follows", TBoardKind::AldraLite, false, false,
       "Framings: the described and the fast framing read the device code and 64 KB at 0x000000 alike ("},
      {"Pro, no-fast-latch", TBoardKind::OrvikPro, true, false, "does not follow it"},
      {"Lite, three-write-clock", TBoardKind::AldraLite, true, false, "does not follow it"},
      {"Pro, blank", TBoardKind::AldraPro, true, true, "hold one value only, which proves nothing"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TFakeSystem sys;
    TVirtualBoard board(c.kind, 0x278);
    // The product alone repeats every 256 bytes; the shifted term adds one for each 512, so the
    // blocks differ. Byte 0 is 0 and byte 1 is 13, while byte 0x200 is 1, as 0x200 * 13 ends in a
    // zero byte. Blank rows keep the flash as the board was made.
    for (uint32_t i = 0; i < board.FlashSize() && !c.blank; ++i) board.Flash()[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    // The fault has a different switch by model: threeWriteClock for the Lite, noFastLatch for the
    // others.
    board.Faults().noFastLatch = c.fault && c.kind != TBoardKind::AldraLite;
    board.Faults().threeWriteClock = c.fault && c.kind == TBoardKind::AldraLite;
    TFakeRawIo raw(0, &board);
    TFakePpdev ppdev({}, nullptr);
    TDoctorSetup setup;
    setup.backend = "direct";
    setup.portAddress = 0x278;
    setup.env = sys.Env(&raw, &ppdev);
    const TReport r = RunReport(setup);
    // A board that does not follow the fast framing was still found, so the exit code stays 0 in
    // every row.
    EXPECT_EQ(r.code, 0) << r.text;
    EXPECT_THAT(r.text, HasSubstr(c.says));
    // The repeated reads of the device code must agree even on the faulty boards, so the fault
    // shows in the framing comparison and not as a flaky cable.
    EXPECT_THAT(r.text, HasSubstr("three more reads agreed."));
    // Only the fast reads of a board that does not follow them misframe.
    if (!c.fault) {
      EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();
    }
  }
}

}  // namespace
}  // namespace aldrabm
