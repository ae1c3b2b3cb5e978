// SPDX-License-Identifier: GPL-3.0-or-later
// What the window tells after a command that changes the board ends before
// its end (the user's Abort, a termination signal, the board lost, a failed
// program or erase), and what the board and the backup then hold; and the
// erase's seconds in the progress window while the bar stands. Each command
// is triggered as the user would, every box answered through the scripted
// message seam, on virtual boards.
// Before Qt's headers, whose keyword macros would clash with a field of the
// backup store.
#include "jobs/uBackupStore.h"
#include "jobs/uRestore.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/uDataDir.h"
#include "base/uFormat.h"
#include "tests/ui/main/commands_test_util.h"
#include "ui/dialogs/fErase.h"
#include "ui/dialogs/fProgress.h"
#include "ui/dialogs/uAppGuard.h"

namespace aldrabm::testing {
namespace {

constexpr uint32_t kSector = 0x10000;
const char* const kNotChanged = "Stopped before the board was changed: it holds what it held.";

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 13 + seed) ^ (i >> 9));
  return bytes;
}

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// Every time the progress window lets events through: its status to the
// callback, which may act as the user (or the board) would at that moment.
class TEachPump {
 public:
  explicit TEachPump(std::function<void(TfrmProgress&)> onPump) : onPump_(std::move(onPump)) {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (ProgressShowing() && ProgressForm()) onPump_(*ProgressForm());
    });
    timer_.start();
  }

 private:
  std::function<void(TfrmProgress&)> onPump_;
  QTimer timer_;
};

// ---------------------------------------------------------------- how a stopped command leaves the board

enum class TStop {
  AbortInErase,       // Flash: the user's Abort while the chip erases
  AbortInProgram,     // Flash: the user's Abort while bytes are programmed
  LostInErase,        // Flash: the board pulled off after some sectors were erased
  ProgramFails,       // Flash: the chip reports a failed program at one cell
  EraseFails,         // the erase dialog: a protected sector stays as it was
  AbortInBackupRead,  // Flash: the user's Abort in the read that keeps the backup
  SignalInProgram,    // Flash: a termination signal while bytes are programmed
  SignalInBackupRead, // Flash: a termination signal in the read that keeps the backup
  AbortRead,          // Read: the user's Abort
  AbortVerify,        // Verify: the user's Abort
};

const char* StopName(TStop s) {
  switch (s) {
    case TStop::AbortInErase: return "AbortInErase";
    case TStop::AbortInProgram: return "AbortInProgram";
    case TStop::LostInErase: return "LostInErase";
    case TStop::ProgramFails: return "ProgramFails";
    case TStop::EraseFails: return "EraseFails";
    case TStop::AbortInBackupRead: return "AbortInBackupRead";
    case TStop::SignalInProgram: return "SignalInProgram";
    case TStop::SignalInBackupRead: return "SignalInBackupRead";
    case TStop::AbortRead: return "AbortRead";
    case TStop::AbortVerify: return "AbortVerify";
  }
  return "";
}

struct TStopRow {
  TStop stop;
  TBoardKind kind;
};

std::string RowName(const TStopRow& r) {
  return std::string(StopName(r.stop)) + (r.kind == TBoardKind::AldraLite ? "_AldraLite" : "_AldraPro");
}

void PrintTo(const TStopRow& r, std::ostream* os) { *os << RowName(r); }

// The Aldra Lite differs where the chip is erased whole: every Flash and
// erase row; Read and Verify read alike on both.
std::vector<TStopRow> StopRows() {
  std::vector<TStopRow> rows;
  for (TBoardKind kind : {TBoardKind::AldraPro, TBoardKind::AldraLite})
    for (TStop s : {TStop::AbortInErase, TStop::AbortInProgram, TStop::LostInErase, TStop::ProgramFails,
                    TStop::EraseFails, TStop::AbortInBackupRead, TStop::SignalInProgram, TStop::SignalInBackupRead})
      rows.push_back({s, kind});
  rows.push_back({TStop::AbortRead, TBoardKind::AldraPro});
  rows.push_back({TStop::AbortVerify, TBoardKind::AldraPro});
  return rows;
}

// Where the failing cell and the protected sector lie: inside the range the
// command changes, early.
uint32_t FailAddress(TBoardKind kind) { return kind == TBoardKind::AldraPro ? 0x40123 : 0x00123; }
uint32_t ProtectedSector(TBoardKind kind) { return kind == TBoardKind::AldraPro ? 0x50000 : 0x10000; }

class StopTruthTest : public CommandsTest, public ::testing::WithParamInterface<TStopRow> {};

TEST_P(StopTruthTest, TellsWhatTheBoardMayHoldAndWhichBackupHoldsWhatItHad) {
  const TStopRow& row = GetParam();
  const bool lite = row.kind == TBoardKind::AldraLite;
  TVirtualBoard board(row.kind);
  // Shorter erases than a real chip's, the same course.
  board.Timing().sectorEraseMicros = 200'000;
  board.Timing().chipEraseMicros = 2'000'000;
  TfrmMain& w = OpenWithBoard(board, true);
  // Four 256 KB banks on the Pro, whose bank 2 (0x40000) is written; two
  // 512 KB banks on the Lite, which is written whole.
  SetBiosBanks(lite ? std::vector<int>{2, 2} : std::vector<int>{1, 1, 1, 1}, false);
  const uint32_t first = lite ? 0 : 0x40000;
  const uint32_t count = lite ? 0x100000 : 0x40000;
  std::vector<uint8_t> image;
  for (int k = 0; k < w.FImage->BankCount(); ++k) {
    const std::vector<uint8_t>& data = w.FImage->GetBank(k).Data.Bytes();
    image.insert(image.end(), data.begin(), data.end());
  }
  const std::vector<uint8_t> wanted(image.begin() + first, image.begin() + first + count);
  const std::vector<uint8_t> old = Pattern(board.FlashSize(), 0x3C);
  std::vector<uint8_t> chip = old;
  if (row.stop == TStop::AbortVerify) std::copy(wanted.begin(), wanted.end(), chip.begin() + first);
  board.Flash() = chip;
  RequireDataFolder("backups/");

  TSimFaults& f = board.Faults();
  if (row.stop == TStop::ProgramFails) f.failAddress = FailAddress(row.kind);
  if (row.stop == TStop::EraseFails) f.protectedSectors = 1u << (ProtectedSector(row.kind) / kSector);

  // The moment each row stops at, seen at the progress window's pumps.
  bool backupRead = false, acted = false;
  TEachPump pump([&](TfrmProgress& form) {
    const std::string status = form.lblStatus->text().toStdString();
    if (status == "Reading flash memory...") backupRead = true;
    if (acted) return;
    auto act = [&](bool now, const std::function<void()>& what) {
      if (!now) return;
      acted = true;
      what();
    };
    const bool erasing = backupRead && StartsWith(status, "Erasing...");
    // Past the first 64 KB programmed: some bytes are new, others still blank.
    const bool programming = StartsWith(status, "Flashing ") && form.Position() > static_cast<int32_t>(count + kSector);
    switch (row.stop) {
      case TStop::AbortInErase: act(erasing, [&] { form.btnAbort->click(); }); break;
      case TStop::AbortInProgram: act(programming, [&] { form.btnAbort->click(); }); break;
      case TStop::SignalInProgram: act(programming, [] { StopProgressForSignal(); }); break;
      // A few sectors' time into the erase (a sector every 200 ms, the
      // chip's sixteen in 2 s): some erased, the others not yet.
      case TStop::LostInErase: act(erasing, [&] { f.unplugAfter = board.Accesses() + (lite ? 900'000 : 500'000); }); break;
      case TStop::AbortInBackupRead:
      case TStop::AbortRead: act(backupRead, [&] { form.btnAbort->click(); }); break;
      case TStop::SignalInBackupRead: act(backupRead, [] { StopProgressForSignal(); }); break;
      case TStop::AbortVerify: act(StartsWith(status, "Verifying"), [&] { form.btnAbort->click(); }); break;
      case TStop::ProgramFails:
      case TStop::EraseFails: break;
    }
  });

  const bool flash = row.stop != TStop::EraseFails && row.stop != TStop::AbortRead && row.stop != TStop::AbortVerify;
  const bool userAbort = row.stop == TStop::AbortInErase || row.stop == TStop::AbortInProgram ||
                         row.stop == TStop::AbortInBackupRead || row.stop == TStop::AbortRead ||
                         row.stop == TStop::AbortVerify;
  if (flash) messages_.Answer(mrYes);      // Flash selected banks?
  if (userAbort) messages_.Answer(mrYes);  // Abort this operation?
  if (row.stop == TStop::EraseFails) {
    bool dialogSeen = false;
    QTimer::singleShot(0, [&] {
      auto* form = qobject_cast<TfrmErase*>(QApplication::activeModalWidget());
      if (!form) return;
      dialogSeen = true;
      for (int n = 1; n <= TfrmErase::kBankCount; ++n)
        if (form->BankBox(n)->isEnabled()) form->BankBox(n)->setChecked(n == 2);
      form->btnErase->click();
      if (form->isVisible()) form->btnCancel->click();
    });
    Trigger(w.actCorvaneErase);
    ASSERT_TRUE(dialogSeen);
  } else if (row.stop == TStop::AbortRead) {
    Trigger(w.actCorvaneRead);
  } else if (row.stop == TStop::AbortVerify) {
    Select({1});
    Trigger(w.actBankVerify);
  } else if (lite) {
    Trigger(w.actCorvaneFlash);
  } else {
    Select({1});
    Trigger(w.actBankFlash);
  }
  if (row.stop != TStop::ProgramFails && row.stop != TStop::EraseFails) {
    ASSERT_TRUE(acted) << "the moment never came";
  }

  // What the board holds now, 64 KB sector by sector of the range: outside
  // it, what it held; inside, what a real chip holds at that instant.
  const std::vector<uint8_t>& now = board.Flash();
  auto sectorIs = [&](uint32_t at, const std::vector<uint8_t>& bytes, uint32_t from) {
    return std::equal(now.begin() + at, now.begin() + at + kSector, bytes.begin() + (at - from));
  };
  const std::vector<uint8_t> blank(board.FlashSize(), 0xFF);
  EXPECT_TRUE(std::equal(now.begin(), now.begin() + first, old.begin()));
  EXPECT_TRUE(std::equal(now.begin() + first + count, now.end(), old.begin() + first + count));
  int erased = 0, untouched = 0;
  for (uint32_t at = first; at < first + count; at += kSector) {
    erased += sectorIs(at, blank, 0);
    untouched += sectorIs(at, old, 0);
  }
  const int sectors = static_cast<int>(count / kSector);
  switch (row.stop) {
    case TStop::AbortInErase:
    case TStop::LostInErase:
      // Each sector erased whole or not yet touched: the erase runs sector
      // by sector (a chip erase too); nothing is programmed yet.
      EXPECT_EQ(erased + untouched, sectors);
      if (row.stop == TStop::LostInErase) {
        EXPECT_GT(erased, 0) << "the board went before any sector was erased";
        EXPECT_GT(untouched, 0) << "the board went after the erase";
      }
      break;
    case TStop::AbortInProgram:
    case TStop::SignalInProgram: {
      // All erased first, then programmed in address order up to the stop.
      size_t at = 0;
      while (at < count && now[first + at] == wanted[at]) ++at;
      EXPECT_GT(at, kSector);
      EXPECT_LT(at, count - 1);
      EXPECT_TRUE(std::all_of(now.begin() + first + at + 1, now.begin() + first + count,
                              [](uint8_t b) { return b == 0xFF; }));
      break;
    }
    case TStop::ProgramFails: {
      // Programmed up to the failing cell (which took what it could), blank after it.
      const uint32_t fail = FailAddress(row.kind);
      EXPECT_TRUE(std::equal(now.begin() + first, now.begin() + fail + 1, wanted.begin()));
      EXPECT_TRUE(std::all_of(now.begin() + fail + 1, now.begin() + first + count, [](uint8_t b) { return b == 0xFF; }));
      break;
    }
    case TStop::EraseFails:
      for (uint32_t at = first; at < first + count; at += kSector) {
        EXPECT_TRUE(at == ProtectedSector(row.kind) ? sectorIs(at, old, 0) : sectorIs(at, blank, 0)) << at;
      }
      break;
    case TStop::AbortInBackupRead:
    case TStop::SignalInBackupRead:
    case TStop::AbortRead:
    case TStop::AbortVerify: EXPECT_TRUE(now == chip) << "a command that changed nothing yet changed the board"; break;
  }

  // The backup holds what the board held before.
  const std::vector<TBackupEntry> kept = ReadBackupStore(BackupDir()).entries;
  const bool changed = row.stop == TStop::AbortInErase || row.stop == TStop::AbortInProgram ||
                       row.stop == TStop::LostInErase || row.stop == TStop::ProgramFails ||
                       row.stop == TStop::EraseFails || row.stop == TStop::SignalInProgram;
  std::string told;
  if (changed) {
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].first, first);
    EXPECT_EQ(kept[0].last, first + count - 1);
    EXPECT_TRUE(FileExists(BackupDir() + kept[0].file));
    EXPECT_TRUE(ReadBackupForRestore(BackupDir(), kept[0]) ==
                std::vector<uint8_t>(old.begin() + first, old.begin() + first + count));
    const std::string work = row.stop == TStop::EraseFails ? "erase" : "write";
    told = Format("The %s was stopped: the board may be left partly erased or programmed. The backup of "
                  "0x%0.6x-0x%0.6x in %s holds what it had.",
                  {work, first, first + count - 1, BackupDir() + kept[0].file});
  } else {
    EXPECT_TRUE(kept.empty()) << "a stop in the backup's own read kept half a backup";
  }

  // The boxes: the questions, the failure's own error box as before, then
  // the notice, which only a board being changed gets, and never after a
  // termination signal.
  std::vector<std::string> expected;
  if (flash) expected.push_back("Flash selected banks?");
  if (userAbort) expected.push_back("Abort this operation?");
  const std::vector<TRecordedMessage>& shown = messages_.Messages();
  switch (row.stop) {
    case TStop::LostInErase:
      expected.push_back(lite ? "Error: SYNC=0x0F\r\nThis is usually caused by a bad parallel cable."
                              : "Aldra Pro not detected.");
      break;
    case TStop::ProgramFails:
      expected.push_back(Format("The chip reported a failed program or erase at flash address 0x%0.6x.\r\nThe reset "
                                "command returned it to reading; what that operation was to change may be changed "
                                "only in part.",
                                {FailAddress(row.kind)}));
      break;
    case TStop::EraseFails:
      expected.push_back(Format("Error at flash address 0x%0.6x\r\n\r\nRead [%0.2x], Expecting [FF]",
                                {ProtectedSector(row.kind), old[ProtectedSector(row.kind)]}));
      break;
    default: break;
  }
  const bool signal = row.stop == TStop::SignalInProgram || row.stop == TStop::SignalInBackupRead;
  if (changed && !signal) expected.push_back(told);
  EXPECT_EQ(Messages(), expected);
  if (changed && !signal && !shown.empty()) {
    EXPECT_EQ(shown.back().kind, mkWarning);
  }

  // The status line says it too; after a signal the debug log gets it.
  std::string status = told;
  if (row.stop == TStop::AbortInBackupRead || row.stop == TStop::SignalInBackupRead) status = kNotChanged;
  if (row.stop == TStop::AbortRead) status = "Read stopped: the image was not changed.";
  if (row.stop == TStop::AbortVerify) status = "Verify stopped.";
  EXPECT_TRUE(StartsWith(w.JobNote, status)) << w.JobNote;
  EXPECT_TRUE(StartsWith(w.lblStatus->text().toStdString(), status)) << w.lblStatus->text().toStdString();
  EXPECT_EQ(w.SignalStopText, signal ? status : "");
  // The backups' own sentence would say the same again.
  if (changed) {
    EXPECT_EQ(w.JobNote.find("kept in"), std::string::npos) << w.JobNote;
  }

  // A stopped Read leaves the image as it was.
  if (row.stop == TStop::AbortRead) {
    std::vector<uint8_t> held;
    for (int k = 0; k < w.FImage->BankCount(); ++k) {
      const std::vector<uint8_t>& data = w.FImage->GetBank(k).Data.Bytes();
      held.insert(held.end(), data.begin(), data.end());
    }
    EXPECT_TRUE(held == image);
    EXPECT_FALSE(w.FImage->Modified);
  }
  EXPECT_FALSE(ProgressShowing());
}

INSTANTIATE_TEST_SUITE_P(Rows, StopTruthTest, ::testing::ValuesIn(StopRows()),
                         [](const auto& info) { return RowName(info.param); });

// A restore stopped while it programs is a write like any other: the notice
// names the backup the restore kept of what it replaced, not the one it
// writes back.
TEST_F(CommandsTest, AStoppedRestoreNamesTheBackupOfWhatItReplaced) {
  TVirtualBoard board(TBoardKind::AldraPro);
  board.Timing().sectorEraseMicros = 200'000;
  TfrmMain& w = OpenWithBoard(board, true);
  const std::vector<uint8_t> before = Pattern(board.FlashSize(), 0x21);
  board.Flash() = before;
  RequireDataFolder("backups/");
  // The backup to restore: what bank 2 held, kept by an erase that emptied it.
  SetBiosBanks({1, 1, 1, 1}, false);
  QTimer::singleShot(0, [&] {
    auto* form = qobject_cast<TfrmErase*>(QApplication::activeModalWidget());
    if (!form) return;
    for (int n = 1; n <= TfrmErase::kBankCount; ++n)
      if (form->BankBox(n)->isEnabled()) form->BankBox(n)->setChecked(n == 2);
    form->btnErase->click();
  });
  Trigger(w.actCorvaneErase);
  std::vector<TBackupEntry> kept = ReadBackupStore(BackupDir()).entries;
  ASSERT_EQ(kept.size(), 1u);
  const TBackupEntry restored = kept[0];
  const std::vector<uint8_t> erased = board.Flash();

  messages_.Clear();
  messages_.Answer(mrYes);  // Abort this operation?
  bool clicked = false;
  TEachPump pump([&](TfrmProgress& form) {
    if (clicked || !StartsWith(form.lblStatus->text().toStdString(), "Programming")) return;
    clicked = true;
    form.btnAbort->click();
  });
  RunGuarded([&] { w.RestoreBackup(restored); });
  ASSERT_TRUE(clicked) << "the restore never programmed";
  kept = ReadBackupStore(BackupDir()).entries;
  ASSERT_EQ(kept.size(), 2u);
  const TBackupEntry& ofTheRestore = kept[0].file == restored.file ? kept[1] : kept[0];
  EXPECT_EQ(ofTheRestore.command, "restore");
  EXPECT_TRUE(ReadBackupForRestore(BackupDir(), ofTheRestore) ==
              std::vector<uint8_t>(erased.begin() + 0x40000, erased.begin() + 0x80000));
  const std::string told = Format(
      "The write was stopped: the board may be left partly erased or programmed. The backup of 0x%0.6x-0x%0.6x in "
      "%s holds what it had.",
      {ofTheRestore.first, ofTheRestore.last, BackupDir() + ofTheRestore.file});
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Abort this operation?", told}));
  EXPECT_TRUE(StartsWith(w.JobNote, told)) << w.JobNote;
}

// An erase of the dialog stopped, then tried again: the second try's
// success is what the status line tells, with both backups, and its stop
// told nothing of the first try's backup.
TEST_F(CommandsTest, TheEraseDialogsNextTryTellsOnlyItsOwn) {
  TVirtualBoard board(TBoardKind::AldraPro);
  board.Timing().sectorEraseMicros = 200'000;
  TfrmMain& w = OpenWithBoard(board, true);
  board.Flash() = Pattern(board.FlashSize(), 0x5A);
  RequireDataFolder("backups/");
  messages_.Answer(mrYes);  // Abort this operation?
  bool aborted = false;
  TEachPump pump([&](TfrmProgress& form) {
    if (aborted || !StartsWith(form.lblStatus->text().toStdString(), "Erasing...")) return;
    aborted = true;
    form.btnAbort->click();
  });
  std::string afterFirst;
  QTimer::singleShot(0, [&] {
    auto* form = qobject_cast<TfrmErase*>(QApplication::activeModalWidget());
    if (!form) return;
    for (int n = 1; n <= TfrmErase::kBankCount; ++n)
      if (form->BankBox(n)->isEnabled()) form->BankBox(n)->setChecked(n == 2);
    form->btnErase->click();
    afterFirst = w.JobNote;
    ASSERT_TRUE(form->isVisible()) << "the dialog closed after a stopped erase";
    form->btnErase->click();  // the second try runs to its end
  });
  Trigger(w.actCorvaneErase);
  const std::vector<TBackupEntry> kept = ReadBackupStore(BackupDir()).entries;
  ASSERT_EQ(kept.size(), 2u);
  const std::string firstFile = BackupDir() + kept[0].file;
  EXPECT_EQ(afterFirst, Format("The erase was stopped: the board may be left partly erased or programmed. The backup "
                               "of 0x040000-0x07FFFF in %s holds what it had.",
                               {firstFile}));
  EXPECT_EQ(Messages().size(), 3u);  // the Abort question, the notice, the success
  EXPECT_TRUE(StartsWith(Messages().back(), "Erase completed successfully in ")) << Messages().back();
  EXPECT_EQ(w.JobNote.find("was stopped"), std::string::npos) << w.JobNote;
  EXPECT_NE(w.JobNote.find("Backups of 0x040000-0x07FFFF and 0x040000-0x07FFFF kept in"), std::string::npos)
      << w.JobNote;
}

// ---------------------------------------------------------------- a sign of life through an erase

// The progress window's clock is the virtual board's: the erase's seconds
// are the board's, whatever the machine's speed.
TVirtualBoard* g_clockBoard = nullptr;
int64_t BoardNanoseconds() { return static_cast<int64_t>(g_clockBoard->NowMicroseconds()) * 1000; }

struct TEraseTimeCase {
  const char* name;
  TBoardKind kind;
  bool flash;  // a Flash of the whole image; else the erase dialog's erase of the whole chip
};

class EraseTimeTest : public CommandsTest, public ::testing::WithParamInterface<TEraseTimeCase> {
 protected:
  void TearDown() override {
    SetProgressClock(nullptr);
    g_clockBoard = nullptr;
    CommandsTest::TearDown();
  }
};

TEST_P(EraseTimeTest, TheStatusCountsTheErasesSecondsWhileTheBarStands) {
  const TEraseTimeCase& c = GetParam();
  TVirtualBoard board(c.kind);
  board.Timing().chipEraseMicros = 3'500'000;
  TfrmMain& w = OpenWithBoard(board, true);
  board.Flash() = Pattern(board.FlashSize(), 0x77);
  SetBiosBanks(c.kind == TBoardKind::AldraLite ? std::vector<int>{2, 2} : std::vector<int>{1, 1, 1, 1}, false);
  g_clockBoard = &board;
  SetProgressClock(&BoardNanoseconds);

  // Every status the window shows, once per change, with the bar beside it.
  struct TSeen {
    std::string status;
    int32_t position, maximum;
  };
  std::vector<TSeen> seen;
  TEachPump pump([&](TfrmProgress& form) {
    const std::string status = form.lblStatus->text().toStdString();
    if (seen.empty() || seen.back().status != status) seen.push_back({status, form.Position(), form.Maximum()});
  });
  if (c.flash) {
    messages_.Answer(mrYes);  // Flash selected banks?
    Trigger(w.actCorvaneFlash);
  } else {
    QTimer::singleShot(0, [&] {
      auto* form = qobject_cast<TfrmErase*>(QApplication::activeModalWidget());
      if (!form) return;
      for (int n = 1; n <= TfrmErase::kBankCount; ++n)
        if (form->BankBox(n)->isEnabled()) form->BankBox(n)->setChecked(true);
      form->btnErase->click();
      if (form->isVisible()) form->btnCancel->click();
    });
    Trigger(w.actCorvaneErase);
  }
  ASSERT_FALSE(Messages().empty());
  EXPECT_TRUE(StartsWith(Messages().back(), c.flash ? "Successfully flashed memory in " : "Erase completed successfully"))
      << Messages().back();

  // The seconds count up one by one beside the phase's text, the bar
  // standing where the erase left it: half the chip's bytes before the
  // command (25 % of a Flash, which counts every byte twice; 50 % of an erase).
  size_t from = 0;
  while (from < seen.size() && seen[from].status != "Erasing... the chip is erasing (0 s)") ++from;
  ASSERT_LT(from, seen.size()) << "the erase's wait never showed";
  EXPECT_EQ(seen[from - 1].status, "Erasing...");
  size_t at = from;
  for (int second = 0; second <= 3; ++second, ++at) {
    ASSERT_LT(at, seen.size());
    EXPECT_EQ(seen[at].status, Format("Erasing... the chip is erasing (%d s)", {second}));
    EXPECT_EQ(seen[at].maximum, static_cast<int32_t>(c.flash ? 2 * board.FlashSize() : board.FlashSize()));
    EXPECT_EQ(seen[at].position, static_cast<int32_t>(board.FlashSize() / 2));
  }
  // Then the phase's own texts again, and the seconds never more.
  ASSERT_LT(at, seen.size());
  EXPECT_EQ(seen[at].status.find("the chip is erasing"), std::string::npos) << seen[at].status;
  for (size_t i = at; i < seen.size(); ++i)
    EXPECT_EQ(seen[i].status.find("chip is erasing"), std::string::npos) << seen[i].status;
}

INSTANTIATE_TEST_SUITE_P(Cases, EraseTimeTest,
                         ::testing::Values(TEraseTimeCase{"AldraProEraseDialog", TBoardKind::AldraPro, false},
                                           TEraseTimeCase{"AldraLiteFlash", TBoardKind::AldraLite, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace aldrabm::testing
