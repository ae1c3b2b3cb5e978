// SPDX-License-Identifier: GPL-3.0-or-later
// Board detection against the virtual boards, and the debug log.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "base/uScriptedMessages.h"
#include "chip/uDetectAldra.h"
#include "flasher_test_util.h"
#include "sim/uVirtualBoard.h"
#include "tests/support/env_scope.h"

namespace fs = std::filesystem;
using namespace aldrabm;
using namespace aldrabm::test;

namespace {

const std::string kHyphens = "-----------------";

// Goes through the same parser as a real command line. The first element is the program name,
// which the parser skips, so the switch sits at index 1. "-nodebug" is simply not a form the
// parser accepts, and that leaves the switch off. Tests also rely on this call emptying the log,
// even when the switch was already on.
void DebugSwitch(bool on) {
  const char* argv[] = {"aldrabm", on ? "-debug" : "-nodebug"};
  ReadDebugSwitch(2, argv);
}

// Turns the debug log on (or off) for one test and off again afterwards.
class Detection : public ::testing::Test {
 protected:
  void SetUp() override { DebugSwitch(true); }
  void TearDown() override { DebugSwitch(false); }
  TScriptedMessages messages;
};

// Compares addresses with the detector's own three drivers, so a driver that belongs to another
// detector gives "?". A null pointer is what CurrentFlasher() returns before the first detection.
const char* Name(TAldraFlashDetector& d, TAldraFlasher* f) {
  if (f == nullptr) return "none";
  if (f == &d.OrvikPro()) return "OrvikPro";
  if (f == &d.AldraPro()) return "AldraPro";
  if (f == &d.AldraLite()) return "AldraLite";
  return "?";
}

// One automatic detection on a fresh detector. The result is 2 for either Pro board, 3 for the
// Lite and 0 when no board was accepted.
struct TProbeCase {
  uint8_t probeOrder;
  TBoardKind board;
  uint8_t result;
  // The driver left current afterwards. A detection that finds nothing still leaves one current,
  // the Orvik Pro's, so a current driver does not prove that a board was found.
  const char* current;
  // What LastFlashID() returns, which can differ from the "LastFlashID" line of the log. With no
  // board the log shows the 0xFFFF just read, while the detector keeps its initial 0.
  int32_t lastFlashID;
  std::vector<std::string> log;
};

// A log line ending in "*" stands for any code: what a driver reads from a
// board of the other framing depends on how that board takes traffic that is
// not meant for it, which nothing fixes (floating lines, with no board at all,
// give 0xFFFF).
const std::vector<TProbeCase> kProbeCases = {
    {2, TBoardKind::AldraPro, 2, "AldraPro", 0x01D5,
     {kHyphens, "Stage1 AldraPro: 0x01D5", "LastFlashID: 0x01D5", kHyphens}},
    {2, TBoardKind::OrvikPro, 2, "OrvikPro", 0x01AD,
     {kHyphens, "Stage1 AldraPro: 0x01AD", "Stage2 OrvikPro: 0x01AD", "LastFlashID: 0x01AD", kHyphens}},
    {1, TBoardKind::OrvikPro, 2, "OrvikPro", 0x01AD,
     {kHyphens, "Stage1 OrvikPro: 0x01AD", "LastFlashID: 0x01AD", kHyphens}},
    {1, TBoardKind::AldraPro, 2, "AldraPro", 0x01D5,
     {kHyphens, "Stage1 OrvikPro: 0x01D5", "Stage2 AldraPro: 0x01D5", "LastFlashID: 0x01D5", kHyphens}},
    {3, TBoardKind::AldraLite, 3, "AldraLite", 0x01D5,
     {kHyphens, "Stage1 AldraLite: 0x01D5", "LastFlashID: 0x01D5", kHyphens}},
    {2, TBoardKind::AldraLite, 3, "AldraLite", 0x01D5,
     {kHyphens, "Stage1 AldraPro: *", "Stage2 OrvikPro: *", "Stage3 AldraLite: 0x01D5",
      "LastFlashID: 0x01D5", kHyphens}},
    {1, TBoardKind::AldraLite, 3, "AldraLite", 0x01D5,
     {kHyphens, "Stage1 OrvikPro: *", "Stage2 AldraPro: *", "Stage3 AldraLite: 0x01D5",
      "LastFlashID: 0x01D5", kHyphens}},
    {3, TBoardKind::AldraPro, 2, "AldraPro", 0x01D5,
     {kHyphens, "Stage1 AldraLite: *", "Stage2 OrvikPro: 0x01D5", "Stage3 AldraPro: 0x01D5", "LastFlashID: 0x01D5",
      kHyphens}},
    {3, TBoardKind::OrvikPro, 2, "OrvikPro", 0x01AD,
     {kHyphens, "Stage1 AldraLite: *", "Stage2 OrvikPro: 0x01AD", "LastFlashID: 0x01AD", kHyphens}},
    {2, TBoardKind::None, 0, "OrvikPro", 0,
     {kHyphens, "Stage1 AldraPro: 0xFFFF", "Stage2 OrvikPro: 0xFFFF", "Stage3 AldraLite: 0xFFFF",
      "LastFlashID: 0xFFFF", kHyphens}},
    {0, TBoardKind::AldraPro, 0, "OrvikPro", 0, {kHyphens, "LastFlashID: 0x0000", kHyphens}},
    {4, TBoardKind::AldraPro, 0, "OrvikPro", 0, {kHyphens, "LastFlashID: 0x0000", kHyphens}},
    {255, TBoardKind::OrvikPro, 0, "OrvikPro", 0, {kHyphens, "LastFlashID: 0x0000", kHyphens}},
};

// The size is asserted first because the loop indexes both lists together. A failed ASSERT leaves
// only this helper, so the calling test goes on with its remaining checks.
void ExpectLog(const std::vector<std::string>& expected) {
  const std::vector<std::string>& log = DebugLog();
  ASSERT_EQ(log.size(), expected.size()) << ::testing::PrintToString(log);
  for (size_t i = 0; i < log.size(); ++i) {
    const std::string& want = expected[i];
    if (!want.empty() && want.back() == '*') {
      // Only the text before the star is compared. For "Stage1 AldraPro: *", 18 characters long,
      // the first 17 of the logged line must match, and the star is put back so that a failure
      // prints both in the same form.
      EXPECT_EQ(log[i].substr(0, want.size() - 1) + "*", want);
      // The code takes six characters where the star took one, hence the 5: a pattern of 18
      // characters needs a line of 23. This catches a code with too few or too many digits, which
      // the prefix check would let through.
      EXPECT_EQ(log[i].size(), want.size() + 5) << log[i];  // "0x" and four digits
    } else {
      EXPECT_EQ(log[i], want);
    }
  }
}

}  // namespace

TEST_F(Detection, ProbeOrders) {
  for (const TProbeCase& c : kProbeCases) {
    SCOPED_TRACE(::testing::Message() << "order " << int(c.probeOrder) << ", board " << BoardKindName(c.board));
    // Empties the log between cases. Without it the lines of earlier rows would still be there and
    // ExpectLog would fail on the size.
    DebugSwitch(true);
    TVirtualBoard board(c.board);
    TPortScope scope(&board);
    // A new detector for each row, since LastFlashID survives an automatic detection that finds
    // nothing and would carry over from the row before.
    TAldraFlashDetector detector;
    detector.SetPortAddress(0x378);
    detector.SetProbeOrder(c.probeOrder);
    const uint64_t accessesBefore = board.Accesses();
    EXPECT_EQ(detector.Detect(), c.result);
    EXPECT_STREQ(Name(detector, detector.CurrentFlasher()), c.current);
    EXPECT_EQ(detector.LastFlashID(), c.lastFlashID);
    // ProDetected follows the code alone, not the board found. The Aldra Lite answers 0x01D5 as
    // well, so its rows expect true here although Detect() returns 3.
    EXPECT_EQ(detector.ProDetected(), c.lastFlashID == 0x01D5);
    ExpectLog(c.log);
    EXPECT_TRUE(messages.Messages().empty());
    // Detection silences the Lite driver while it probes, and the setting must be back to its
    // former value afterwards.
    EXPECT_FALSE(detector.AldraLite().Quiet());
    // Orders outside 1 to 3 have no stages, so the port must not be touched even though a board is
    // there to answer.
    if (c.probeOrder < 1 || c.probeOrder > 3) {
      EXPECT_EQ(board.Accesses(), accessesBefore);
    }
    // Detection only identifies: the chip is left reading, nothing written.
    EXPECT_EQ(board.Programs() + board.ChipErases() + board.SectorErases(), 0u);
    EXPECT_FALSE(board.ChipInIdMode());
    // Not even the traffic of the other framing breaks a board's framing.
    EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();
  }
}

// A fixed model tries its own driver only and leaves it current even when the board does not
// match. Model 1 on an Aldra Pro reads 0x01D5, which is not the Orvik Pro's code, so the result is
// 0 but the code is still recorded.
TEST_F(Detection, FixedModels) {
  struct TFixedCase {
    uint8_t model;
    TBoardKind board;
    uint8_t result;
    const char* current;
    // -1 means that the value is not checked: the Lite's driver on a Pro board uses the wrong
    // framing, and what it reads there is not fixed.
    int32_t lastFlashID;
  };
  const TFixedCase cases[] = {
      {1, TBoardKind::OrvikPro, 2, "OrvikPro", 0x01AD},   {2, TBoardKind::AldraPro, 2, "AldraPro", 0x01D5},
      {3, TBoardKind::AldraLite, 3, "AldraLite", 0x01D5}, {1, TBoardKind::AldraPro, 0, "OrvikPro", 0x01D5},
      {2, TBoardKind::OrvikPro, 0, "AldraPro", 0x01AD},   {2, TBoardKind::None, 0, "AldraPro", 0xFFFF},
      {3, TBoardKind::AldraPro, 0, "AldraLite", -1},     {5, TBoardKind::AldraPro, 0, "OrvikPro", 0},
  };
  for (const TFixedCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "model " << int(c.model) << ", board " << BoardKindName(c.board));
    TVirtualBoard board(c.board);
    TPortScope scope(&board);
    TAldraFlashDetector detector;
    detector.SetPortAddress(0x378);
    // A valid probe order is set as well, to show that a nonzero model overrides it. If the order
    // still counted, model 1 on an Aldra Pro would find the board instead of returning 0.
    detector.SetProbeOrder(2);
    detector.SetBoardModel(c.model);
    EXPECT_EQ(detector.Detect(), c.result);
    EXPECT_STREQ(Name(detector, detector.CurrentFlasher()), c.current);
    if (c.lastFlashID >= 0) {
      EXPECT_EQ(detector.LastFlashID(), c.lastFlashID);
    }
    EXPECT_TRUE(DebugLog().empty());  // a fixed model logs nothing
    EXPECT_TRUE(messages.Messages().empty());
    // Model 5 has no driver, so nothing is read: the code is 0 and the Orvik Pro driver becomes
    // current, as after an automatic detection without success.
    if (c.model == 5) {
      EXPECT_EQ(board.Accesses(), 0u);
    }
    EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();
  }
}

TEST_F(Detection, FixedLiteRecordsWhateverItReads) {
  // Model 3 reads only through the LPC framing and records the code whatever it is.
  TVirtualBoard board(TBoardKind::AldraLite);
  // The Lite now answers the Orvik Pro's code, so the read itself works but the comparison with
  // the expected 0x01D5 fails.
  board.Faults().idCode = 0x01AD;
  TPortScope scope(&board);
  TAldraFlashDetector detector;
  detector.SetBoardModel(3);
  detector.SetPortAddress(0x378);
  EXPECT_EQ(detector.Detect(), 0);
  EXPECT_EQ(detector.LastFlashID(), 0x01AD);
  EXPECT_EQ(detector.CurrentFlasher(), &detector.AldraLite());
  EXPECT_TRUE(DebugLog().empty());
}

TEST_F(Detection, NothingToProbeTouchesNoPort) {
  TRecordingPort port;
  TPortScope scope(&port);
  TAldraFlashDetector detector;
  detector.SetProbeOrder(0);
  EXPECT_EQ(detector.Detect(), 0);
  // Order 2 alone would probe all three boards here. The unknown model set next must suppress
  // that, not fall back to automatic detection.
  detector.SetProbeOrder(2);
  detector.SetBoardModel(5);
  EXPECT_EQ(detector.Detect(), 0);
  EXPECT_EQ(detector.LastFlashID(), 0);
  EXPECT_EQ(detector.CurrentFlasher(), &detector.OrvikPro());
  EXPECT_TRUE(port.accesses.empty());
}

// One detector goes through all the steps, and each step checks what the previous one left behind,
// so their order matters.
TEST_F(Detection, LastFlashIDRules) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TPortScope scope(&board);
  TAldraFlashDetector detector;
  detector.SetPortAddress(0x378);
  EXPECT_EQ(detector.CurrentFlasher(), nullptr);
  EXPECT_EQ(detector.LastFlashID(), 0);
  EXPECT_FALSE(detector.ProDetected());

  detector.SetProbeOrder(2);
  EXPECT_EQ(detector.Detect(), 2);
  EXPECT_TRUE(detector.ProDetected());

  // An automatic detection that finds nothing leaves LastFlashID alone.
  board.Faults().noBoard = true;
  EXPECT_EQ(detector.Detect(), 0);
  // The code from the earlier success stays, and ProDetected with it, while the current driver has
  // already changed to the Orvik Pro's. The three values need not describe the same detection.
  EXPECT_EQ(detector.LastFlashID(), 0x01D5);
  EXPECT_TRUE(detector.ProDetected());
  EXPECT_EQ(detector.CurrentFlasher(), &detector.OrvikPro());

  // A fixed model always records what it read.
  detector.SetBoardModel(2);
  EXPECT_EQ(detector.Detect(), 0);
  EXPECT_EQ(detector.LastFlashID(), 0xFFFF);
  EXPECT_FALSE(detector.ProDetected());

  // An Orvik Pro is found but is not a "Pro detected" board.
  board.Faults().noBoard = false;
  // The two Pro drivers can read each other's boards, so changing the code is enough to make this
  // virtual Aldra Pro pass for an Orvik Pro.
  board.Faults().idCode = 0x01AD;
  detector.SetBoardModel(0);
  detector.SetProbeOrder(1);
  EXPECT_EQ(detector.Detect(), 2);
  EXPECT_EQ(detector.LastFlashID(), 0x01AD);
  EXPECT_FALSE(detector.ProDetected());

  // A probe order naming no stage records 0.
  detector.SetProbeOrder(9);
  EXPECT_EQ(detector.Detect(), 0);
  // Unlike a probe that ran and found nothing, this overwrites the 0x01AD of the step before.
  EXPECT_EQ(detector.LastFlashID(), 0);
}

TEST_F(Detection, QuietIsGivenBackAlsoWhenDetectionThrows) {
  TVirtualBoard board(TBoardKind::AldraLite);
  board.Faults().syncNibble = 3;
  TPortScope scope(&board);
  TAldraFlashDetector detector;
  detector.SetPortAddress(0x378);
  detector.SetBoardModel(3);
  TRecordingObserver observer;
  detector.AldraLite().SetObserver(&observer);

  // Quiet: the sync error reaches the observer only, and the cycles complete
  // normally (the data nibbles still carry the code).
  EXPECT_EQ(detector.Detect(), 3);
  EXPECT_FALSE(observer.statuses.empty());
  EXPECT_EQ(observer.statuses.front(), "Error: SYNC=0x03");
  EXPECT_TRUE(messages.Messages().empty());
  EXPECT_FALSE(detector.AldraLite().Quiet());

  // The first pass runs with the fixed model and Quiet off, the second with automatic detection
  // and Quiet on. The second shows that the former value is restored, not merely set to false.
  for (bool before : {false, true}) {
    detector.AldraLite().SetQuiet(before);
    // The bad sync nibble makes the driver report a status in the middle of detection, so this
    // exception leaves Detect() from inside a bus cycle.
    observer.onStatus = [](const std::string&) { throw EAldraError("observer failed"); };
    EXPECT_THROW(detector.Detect(), EAldraError);
    EXPECT_EQ(detector.AldraLite().Quiet(), before);
    // Switches the next pass to automatic detection, with the Lite as its first stage so that the
    // sync error comes up at once.
    detector.SetBoardModel(0);
    detector.SetProbeOrder(3);
  }
}

TEST_F(Detection, SetPortAddressReachesAllThreeDrivers) {
  TAldraFlashDetector detector;
  detector.SetPortAddress(0x278);
  EXPECT_EQ(detector.PortAddress(), 0x278);
  EXPECT_EQ(detector.OrvikPro().PortAddress(), 0x278);
  EXPECT_EQ(detector.AldraPro().PortAddress(), 0x278);
  EXPECT_EQ(detector.AldraLite().PortAddress(), 0x278);

  // Every driver's traffic goes to 0x278, 0x279 and 0x27A only.
  TRecordingPort port;
  TPortScope scope(&port);
  // With the lines reading zero no driver sees its code, so all three stages run and both framings
  // leave traffic to check. Order 1 puts the Lite last.
  port.idle = 0x00;
  detector.SetProbeOrder(1);
  detector.Detect();
  ASSERT_FALSE(port.accesses.empty());
  for (const auto& a : port.accesses) EXPECT_TRUE(a.port >= 0x278 && a.port <= 0x27A) << a.port;
  EXPECT_FALSE(port.Writes(0x27A).empty());  // the Pro framings
  EXPECT_EQ(port.Writes(0x278).back(), 0x7F);  // the LPC framing ran last

  for (TBoardKind kind : {TBoardKind::OrvikPro, TBoardKind::AldraPro, TBoardKind::AldraLite}) {
    TVirtualBoard board(kind, 0x278);
    TPortScope boardScope(&board);
    EXPECT_NE(detector.Detect(), 0) << BoardKindName(kind);
    EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();
  }
  // The counterpart of the loop above: a board at the other address must stay unseen while the
  // detector still uses 0x278.
  TVirtualBoard elsewhere(TBoardKind::AldraPro, 0x378);
  TPortScope elsewhereScope(&elsewhere);
  EXPECT_EQ(detector.Detect(), 0);
}

TEST(DebugSwitchTest, SwitchForms) {
  struct TCase {
    const char* arg;
    bool on;
  };
  // The switch needs a single "-" or "/" and then the whole word in any letter case. Longer,
  // shorter or double-dashed forms do not count. The false rows after the true ones also show that
  // each call sets the switch anew.
  const TCase cases[] = {{"-debug", true},  {"/debug", true},   {"-DEBUG", true},  {"/DeBuG", true},
                         {"debug", false},  {"--debug", false}, {"-debugx", false}, {"-debu", false},
                         {"-", false},      {"", false},        {"+debug", false}};
  for (const TCase& c : cases) {
    const char* argv[] = {"aldrabm", "image.bin", c.arg};
    ReadDebugSwitch(3, argv);
    EXPECT_EQ(DebugSwitchOn(), c.on) << c.arg;
  }
  const char* programOnly[] = {"-debug"};  // the program's own name is not an argument
  ReadDebugSwitch(1, programOnly);
  EXPECT_FALSE(DebugSwitchOn());
}

TEST(DebugSwitchTest, LogValueHasAtLeastFourUpperCaseDigits) {
  DebugSwitch(true);
  TAldraFlashDetector detector;
  detector.LogValue("A", 0x1ad);
  // Four digits is a minimum width, not a limit: a fifth digit must not be cut off.
  detector.LogValue("B", 0x12345);
  detector.LogValue("C", 0);
  detector.LogLine("text");
  EXPECT_EQ(DebugLog(), (std::vector<std::string>{"A: 0x01AD", "B: 0x12345", "C: 0x0000", "text"}));
  DebugSwitch(false);
  detector.LogLine("more");
  // Empty, not four lines: switching off drops what was logged before, and LogLine adds nothing
  // while it is off.
  EXPECT_TRUE(DebugLog().empty());
}

namespace {

class DebugLogFile : public ::testing::Test {
 protected:
  void TearDown() override { DebugSwitch(false); }
  std::string File() const { return home_.File("debug_log.txt"); }

  // Redirects the folder in which the log is written to a temporary one. It must stay declared
  // before dir, which is initialised from it.
  TFilesFolderScope home_{"aldrabm-detect"};
  const std::string& dir = home_.Path();
};

}  // namespace

TEST_F(DebugLogFile, AnAldraProAtStage1WritesFourLinesAtExit) {
  DebugSwitch(true);
  TVirtualBoard board(TBoardKind::AldraPro);
  TPortScope scope(&board);
  {
    // The detector is gone before the log is written, so the lines must be held outside it.
    TAldraFlashDetector detector;
    detector.SetPortAddress(0x378);
    detector.SetProbeOrder(2);
    EXPECT_EQ(detector.Detect(), 2);
  }
  EXPECT_EQ(board.FramingErrors(), 0u);
  EXPECT_EQ(DebugLogFileName(), File());
  EXPECT_FALSE(fs::exists(File()));  // nothing is written before the end
  WriteDebugLog();
  EXPECT_EQ(ReadTextFile(File()),
            "-----------------\r\nStage1 AldraPro: 0x01D5\r\nLastFlashID: 0x01D5\r\n-----------------\r\n");
  // Written only once, and nothing else is left in the folder.
  fs::remove(File());
  WriteDebugLog();
  EXPECT_FALSE(fs::exists(File()));
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(DebugLogFile, TheLogGrowsOverTheRunAndReplacesAnEarlierFile) {
  // An existing file shows that the log replaces it whole: appended output would still begin with
  // "old log".
  AtomicWriteFile(File(), std::string("old log\r\n"));
  DebugSwitch(true);
  TRecordingPort port;  // floating lines: nothing answers
  TPortScope scope(&port);
  TAldraFlashDetector detector;
  detector.SetPortAddress(0x378);
  detector.SetProbeOrder(2);
  detector.Detect();
  detector.Detect();
  WriteDebugLog();
  const std::string once =
      "-----------------\r\nStage1 AldraPro: 0xFFFF\r\nStage2 OrvikPro: 0xFFFF\r\nStage3 AldraLite: 0xFFFF\r\n"
      "LastFlashID: 0xFFFF\r\n-----------------\r\n";
  // Two detections in one run give two complete blocks one after the other, as a new detection
  // does not clear the log.
  EXPECT_EQ(ReadTextFile(File()), once + once);
}

TEST_F(DebugLogFile, NoSwitchNoFile) {
  DebugSwitch(false);
  TVirtualBoard board(TBoardKind::AldraPro);
  TPortScope scope(&board);
  TAldraFlashDetector detector;
  detector.SetPortAddress(0x378);
  detector.SetProbeOrder(2);
  // Detection itself must work the same with the log off.
  EXPECT_EQ(detector.Detect(), 2);
  EXPECT_EQ(board.FramingErrors(), 0u);
  EXPECT_TRUE(DebugLog().empty());
  WriteDebugLog();
  EXPECT_FALSE(fs::exists(File()));
  EXPECT_TRUE(fs::is_empty(dir));
}
