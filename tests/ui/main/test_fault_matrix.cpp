// SPDX-License-Identifier: GPL-3.0-or-later
// The fault matrix of the desktop program: every fault the virtual boards can
// show, on every board whose chip commands the window offers, times Read,
// Erase (through the erase dialog), Flash and Verify, each triggered as the
// user would with every box answered through the scripted message seam. The
// board is found healthy first; the fault then strikes the command.
// Before Qt's headers, whose keyword macros would clash with a field of the
// backup store.
#include "jobs/uBackupStore.h"
#include "jobs/uRestore.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "base/uDataDir.h"
#include "base/uFormat.h"
#include "tests/ui/main/commands_test_util.h"
#include "ui/dialogs/fErase.h"
#include "ui/dialogs/fProgress.h"

namespace aldrabm::testing {
namespace {

enum class TOp { Read, Erase, Flash, Verify };

const char* OpName(TOp op) {
  switch (op) {
    case TOp::Read: return "Read";
    case TOp::Erase: return "Erase";
    case TOp::Flash: return "Flash";
    case TOp::Verify: return "Verify";
  }
  return "";
}

enum class TFault { NoBoard, WrongId, BadSync, StuckLine, StuckBusy, Protect, WeakByte, Dq5, Unplug };

const char* FaultName(TFault f) {
  switch (f) {
    case TFault::NoBoard: return "NoBoard";
    case TFault::WrongId: return "WrongId";
    case TFault::BadSync: return "BadSync";
    case TFault::StuckLine: return "StuckLine";
    case TFault::StuckBusy: return "StuckBusy";
    case TFault::Protect: return "Protect";
    case TFault::WeakByte: return "WeakByte";
    case TFault::Dq5: return "Dq5";
    case TFault::Unplug: return "Unplug";
  }
  return "";
}

// Found when the driver first asks the board for its code: nothing reaches the chip.
bool FoundAtTheStart(TFault f) {
  return f == TFault::NoBoard || f == TFault::WrongId || f == TFault::BadSync || f == TFault::StuckLine;
}

struct TRow {
  TFault fault;
  TBoardKind kind;
  TOp op;
  uint64_t unplugAfter = 0;  // port accesses into the command
};

std::string RowName(const TRow& r) {
  return std::string(FaultName(r.fault)) + "_" + (r.kind == TBoardKind::AldraLite ? "AldraLite" : "AldraPro") + "_" +
         OpName(r.op);
}

void PrintTo(const TRow& r, std::ostream* os) { *os << RowName(r); }

// Where each command works. The Aldra Pro: the 256 KB bank 2 (0x40000) of an
// image of four such banks, selected alone. The Aldra Lite erases only the
// whole chip, and the window flashes only its whole image there (1 MB in two
// 512 KB banks); its verify takes the selected 512 KB bank 1.
struct TRange {
  uint32_t address;
  uint32_t size;
};
TRange RangeOf(TBoardKind kind, TOp op) {
  if (kind == TBoardKind::AldraPro) return {kBlock, kBlock};
  if (op == TOp::Verify) return {0, 2 * kBlock};
  return {0, 4 * kBlock};
}

// Inside each range: sector 5 (0x50000) and 0x40123 on the Aldra Pro, sector
// 1 (0x10000) and 0x00123 on the Lite, early so a failing flash ends soon.
uint32_t ProtectedSector(TBoardKind kind) { return kind == TBoardKind::AldraPro ? 5 : 1; }
uint32_t WeakAddress(TBoardKind kind) { return kind == TBoardKind::AldraPro ? 0x40123 : 0x00123; }
constexpr uint8_t kWeakWanted = 0x5A;

// The table. Which rows exist, and why the others do not:
// - The Orvik Pro is left out: the window keeps its chip commands closed for
//   it (they open only for the Aldra code 0x01D5); the command line covers it.
// - No board, wrong device code and bad cable apply to every command: the
//   driver finds them when it first asks for the code. A bad sync nibble
//   exists only in the Aldra Lite's LPC cycles; a stuck status line applies to
//   both boards (line 6 on the Pro, where it spoils the device code; line 3 on
//   the Lite, which is also bit 0 of the sync nibble).
// - Stuck busy, protected sector and weak byte act only when the chip programs
//   or erases, so Read and Verify rows are left out, and a weak byte has no
//   Erase row. A stuck chip is ended by the user's Abort in the progress window.
// - The chip's failure flag (DQ5) rises on a program at the weak byte's
//   address: a Flash row only; the driver resets the chip and names the address.
// - Unplugged after N accesses applies to every command; N falls inside the
//   work (a Pro read cycle is 23 accesses, an LPC one 57; a programmed byte
//   about 130 and 700).
std::vector<TRow> Rows() {
  std::vector<TRow> rows;
  for (TBoardKind kind : {TBoardKind::AldraPro, TBoardKind::AldraLite}) {
    const bool lite = kind == TBoardKind::AldraLite;
    for (TOp op : {TOp::Read, TOp::Erase, TOp::Flash, TOp::Verify}) {
      rows.push_back({TFault::NoBoard, kind, op});
      rows.push_back({TFault::WrongId, kind, op});
      if (lite) rows.push_back({TFault::BadSync, kind, op});
      rows.push_back({TFault::StuckLine, kind, op});
    }
    for (TOp op : {TOp::Erase, TOp::Flash}) {
      rows.push_back({TFault::StuckBusy, kind, op});
      rows.push_back({TFault::Protect, kind, op});
    }
    rows.push_back({TFault::WeakByte, kind, TOp::Flash});
    rows.push_back({TFault::Dq5, kind, TOp::Flash});  // the chip's failure flag, on a program
    rows.push_back({TFault::Unplug, kind, TOp::Read, lite ? 12'000'000u : 5'000'000u});
    rows.push_back({TFault::Unplug, kind, TOp::Erase, lite ? 3'000u : 1'000u});
    rows.push_back({TFault::Unplug, kind, TOp::Flash, lite ? 20'000'000u : 5'000'000u});
    rows.push_back({TFault::Unplug, kind, TOp::Verify, lite ? 10'000'000u : 2'000'000u});
  }
  return rows;
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 13 + seed) ^ (i >> 9));
  return bytes;
}

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The status texts the progress window shows while a command runs (sampled
// whenever it lets events through, and always when the text changes). With
// `abortOn` set, the user clicks Abort once that status shows; onStatus sees
// every sample.
class TProgressWatcher {
 public:
  explicit TProgressWatcher(const char* abortOn, std::function<void(const std::string&)> onStatus = {})
      : abortOn_(abortOn), onStatus_(std::move(onStatus)) {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (!ProgressShowing()) return;
      TfrmProgress* form = ProgressForm();
      statuses.insert(form->lblStatus->text().toStdString());
      if (onStatus_) onStatus_(form->lblStatus->text().toStdString());
      if (abortOn_ && !clicked && form->lblStatus->text() == QString::fromLatin1(abortOn_)) {
        clicked = true;
        form->btnAbort->click();
      }
    });
    timer_.start();
  }
  std::set<std::string> statuses;
  bool clicked = false;

 private:
  const char* abortOn_;
  std::function<void(const std::string&)> onStatus_;
  QTimer timer_;
};

class FaultMatrixTest : public CommandsTest, public ::testing::WithParamInterface<TRow> {
 protected:
  // The error box the row's cause deserves ("" for none: an abort by the user).
  std::string ExpectedError(const TRow& row, const std::vector<uint8_t>& old, const std::vector<uint8_t>& bytes,
                            const TRange& range) const {
    const bool lite = row.kind == TBoardKind::AldraLite;
    const std::string notDetected = lite ? "Aldra Lite not detected." : "Aldra Pro not detected.";
    auto sync = [](int nibble) {
      return Format("Error: SYNC=0x%0.2x\r\nThis is usually caused by a bad parallel cable.", {nibble});
    };
    auto mismatch = [](uint32_t at, uint8_t read, uint8_t expected) {
      return Format("Error at flash address 0x%0.6x\r\n\r\nRead [%0.2x], Expecting [%0.2x]", {at, read, expected});
    };
    switch (row.fault) {
      case TFault::NoBoard:
      case TFault::Unplug:
        // Floating lines: the Lite reads a sync nibble of 1111.
        return lite ? sync(0xF) : notDetected;
      case TFault::WrongId: return notDetected;
      case TFault::BadSync: return sync(5);
      case TFault::StuckLine: return lite ? sync(1) : notDetected;
      case TFault::StuckBusy: return "";
      case TFault::WeakByte: return mismatch(WeakAddress(row.kind), 0x00, kWeakWanted);
      case TFault::Dq5:
        return Format("The chip reported a failed program or erase at flash address 0x%0.6x.\r\nThe reset command "
                      "returned it to reading; what that operation was to change may be changed only in part.",
                      {WeakAddress(row.kind)});
      case TFault::Protect: {
        // The first byte of the protected sector that could not be made what
        // was asked: blank for an erase, the image's byte for a flash.
        const uint32_t sector = ProtectedSector(row.kind) * 0x10000;
        uint32_t at = sector;
        while (at < sector + 0x10000 && old[at] == (row.op == TOp::Erase ? 0xFF : bytes[at - range.address])) ++at;
        EXPECT_LT(at, sector + 0x10000) << "the fixture leaves nothing to find";
        return mismatch(at, old[at], row.op == TOp::Erase ? 0xFF : bytes[at - range.address]);
      }
    }
    return "";
  }
};

TEST_P(FaultMatrixTest, FailsByItsCauseAndLeavesNothingHalfDone) {
  const TRow& row = GetParam();
  const bool lite = row.kind == TBoardKind::AldraLite;
  const TRange range = RangeOf(row.kind, row.op);
  TVirtualBoard board(row.kind);
  TfrmMain& w = OpenWithBoard(board, true);

  // The image: four 256 KB banks on the Pro, two 512 KB banks on the Lite;
  // saved, so that Read asks nothing before it drops it.
  SetBiosBanks(lite ? std::vector<int>{2, 2} : std::vector<int>{1, 1, 1, 1}, false);
  std::vector<uint8_t> image;
  for (int k = 0; k < w.FImage->BankCount(); ++k) {
    TFlashBank& bank = w.FImage->GetBank(k);
    std::vector<uint8_t> data = bank.Data.Bytes();
    const uint32_t at = w.FImage->AddressOfBank(k);
    if ((row.fault == TFault::WeakByte || row.fault == TFault::Dq5) && WeakAddress(row.kind) >= at &&
        WeakAddress(row.kind) < at + data.size()) {
      data[WeakAddress(row.kind) - at] = kWeakWanted;
      bank.Data = TMemoryStream(data);
    }
    image.insert(image.end(), data.begin(), data.end());
  }
  const std::vector<uint8_t> bytes(image.begin() + range.address, image.begin() + range.address + range.size);
  const std::vector<uint8_t> old = Pattern(board.FlashSize(), 0x3C);
  std::vector<uint8_t> chip = old;
  if (row.op == TOp::Verify) std::copy(bytes.begin(), bytes.end(), chip.begin() + range.address);
  board.Flash() = chip;
  const std::vector<std::string> namesBefore = [&] {
    std::vector<std::string> n;
    for (int k = 0; k < w.FImage->BankCount(); ++k) n.push_back(w.FImage->GetBank(k).FileName);
    return n;
  }();

  // The program's own files, which no chip command may touch.
  const std::string settings = "[System]\r\nPort=378\r\nFlashType=0\r\n";
  const std::string dictionary = "faed4431391d653c36f5700de2afc9dc=\"Award 6.00PG\"\r\n";
  AtomicWriteFile(home_.File("aldrabm.ini"), settings);
  AtomicWriteFile(home_.File("bios.ini"), dictionary);
  // The backup folder is the write's own: made as the program makes it,
  // before, so that the program's files alone are compared below.
  RequireDataFolder("backups/");
  const std::set<std::string> filesBefore = FilesIn(home_.Path());
  const bool changes = row.op == TOp::Flash || row.op == TOp::Erase;

  // The fault strikes.
  TSimFaults& f = board.Faults();
  switch (row.fault) {
    case TFault::NoBoard: f.noBoard = true; break;
    case TFault::WrongId: f.idCode = 0x01AD; break;
    case TFault::BadSync: f.syncNibble = 5; break;
    case TFault::StuckLine:
      f.stuckLine = lite ? 3 : 6;
      f.stuckLevel = 1;
      break;
    case TFault::StuckBusy: f.stuckBusy = true; break;
    case TFault::Protect: f.protectedSectors = 1u << ProtectedSector(row.kind); break;
    case TFault::WeakByte:
      f.weakAddress = WeakAddress(row.kind);
      f.weakResult = 0x00;
      break;
    case TFault::Dq5: f.failAddress = WeakAddress(row.kind); break;
    case TFault::Unplug:
      // A flash or an erase first keeps what it replaces: the board goes
      // away once the described work has begun after that read.
      if (!changes) f.unplugAfter = board.Accesses() + row.unplugAfter;
      break;
  }

  const bool stuck = row.fault == TFault::StuckBusy;
  if (row.op == TOp::Flash) messages_.Answer(mrYes);  // Flash selected banks?
  if (stuck) messages_.Answer(mrYes);                 // Abort this operation?
  bool backupRead = false, described = false;
  const std::string describedStatus = row.op == TOp::Flash ? "Writing flash memory..." : "Erasing flash memory...";
  TProgressWatcher watcher(stuck ? "Erasing..." : nullptr, [&](const std::string& status) {
    if (status == "Reading flash memory...") backupRead = true;
    if (!backupRead || described || status != describedStatus) return;
    described = true;
    if (row.fault == TFault::Unplug && changes) f.unplugAfter = board.Accesses() + row.unplugAfter;
  });
  bool dialogSeen = false;
  switch (row.op) {
    case TOp::Read: Trigger(w.actCorvaneRead); break;
    case TOp::Flash:
      if (lite) {
        Trigger(w.actCorvaneFlash);
      } else {
        Select({1});
        Trigger(w.actBankFlash);
      }
      break;
    case TOp::Verify:
      Select({lite ? 0 : 1});
      Trigger(w.actBankVerify);
      break;
    case TOp::Erase:
      // The user ticks bank 2 alone (the Lite's boxes are closed: it erases
      // the whole chip), presses Erase, and closes the dialog if it stays.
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
      break;
  }

  // What the user was told: the question a flash asks, the Abort question,
  // then exactly the error box of the cause, and no success notice. A fault
  // that struck while the board was being changed is followed by the notice
  // that says so and names the backup; one found before tells the status
  // line alone that the board holds what it held.
  const std::string error = ExpectedError(row, old, bytes, range);
  const bool midChange = changes && !FoundAtTheStart(row.fault);
  std::string stopped;
  if (midChange) {
    const std::vector<TBackupEntry> kept = ReadBackupStore(BackupDir()).entries;
    ASSERT_EQ(kept.size(), 1u);
    // The erase dialog's stop says it was an erase.
    const std::string work = row.op == TOp::Erase ? "erase" : "write";
    stopped = Format("The %s was stopped: the board may be left partly erased or programmed. The backup of "
                     "0x%0.6x-0x%0.6x in %s holds what it had.",
                     {work, kept[0].first, kept[0].last, BackupDir() + kept[0].file});
  }
  std::vector<std::string> expected;
  if (row.op == TOp::Flash) expected.push_back("Flash selected banks?");
  if (stuck) expected.push_back("Abort this operation?");
  if (!error.empty()) expected.push_back(error);
  if (midChange) expected.push_back(stopped);
  EXPECT_EQ(Messages(), expected);
  const std::vector<TRecordedMessage>& shown = messages_.Messages();
  if (!error.empty() && shown.size() >= (midChange ? 2u : 1u)) {
    EXPECT_EQ(shown[shown.size() - (midChange ? 2 : 1)].kind,
              error.rfind("Error: SYNC", 0) == 0 ? mkWarning : mkError);
  }
  if (midChange && !shown.empty()) {
    EXPECT_EQ(shown.back().kind, mkWarning);
  }
  if (midChange) {
    EXPECT_TRUE(StartsWith(w.JobNote, stopped)) << w.JobNote;
  } else if (changes) {
    EXPECT_TRUE(StartsWith(w.JobNote, "Stopped before the board was changed: it holds what it held.")) << w.JobNote;
  } else if (row.op == TOp::Read) {
    EXPECT_EQ(w.JobNote, "Read stopped: the image was not changed.");
  } else if (!FoundAtTheStart(row.fault)) {
    EXPECT_EQ(w.JobNote, "Verify stopped.");
  }

  // Never a success over a chip that differs from what was asked.
  const std::vector<uint8_t>& now = board.Flash();
  for (const auto& m : messages_.Messages()) {
    const bool success = m.text.rfind("Successfully", 0) == 0 || m.text.rfind("Finished reading", 0) == 0 ||
                         m.text.rfind("Erase completed successfully", 0) == 0;
    if (!success) continue;
    ADD_FAILURE() << "success reported: " << m.text;
    if (row.op == TOp::Erase) {
      EXPECT_TRUE(std::all_of(now.begin() + range.address, now.begin() + range.address + range.size,
                              [](uint8_t b) { return b == 0xFF; }));
    } else if (row.op != TOp::Read) {
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), now.begin() + range.address));
    }
  }
  if (FoundAtTheStart(row.fault)) {
    EXPECT_TRUE(now == chip) << "the chip changed although the board was never recognised";
  }
  if (row.fault == TFault::Dq5) {
    EXPECT_FALSE(board.ChipFailed()) << "the chip was not sent the reset command";
    EXPECT_EQ(board.FailedPrograms(), 1u);
  }
  if (stuck) {
    EXPECT_TRUE(watcher.clicked);
    EXPECT_TRUE(board.ChipBusy()) << "only the abort ended the wait";
  }
  if (row.fault == TFault::Unplug) {
    // The board went away in the middle of the work, not before it began.
    if (row.op == TOp::Erase) {
      EXPECT_GT(board.SectorErases() + board.ChipErases(), 0u);
    }
    if (row.op == TOp::Flash) {
      EXPECT_GT(board.Programs(), 0u);
    }
    if (row.op == TOp::Read || row.op == TOp::Verify) {
      EXPECT_GT(board.ChipReads(), 10'000u);
    }
  }

  // A failed read leaves the image as it was.
  if (row.op == TOp::Read) {
    ASSERT_EQ(w.FImage->BankCount(), static_cast<int>(namesBefore.size()));
    std::vector<uint8_t> held;
    for (int k = 0; k < w.FImage->BankCount(); ++k) {
      EXPECT_EQ(w.FImage->GetBank(k).FileName, namesBefore[static_cast<size_t>(k)]);
      held.insert(held.end(), w.FImage->GetBank(k).Data.Bytes().begin(), w.FImage->GetBank(k).Data.Bytes().end());
    }
    EXPECT_TRUE(held == image);
    EXPECT_FALSE(w.FImage->Modified);
  }

  // The window is back: no progress window, enabled, the driver reporting to
  // the status line, and the timer running again, except after a Verify whose
  // board did not answer, which ends before it hands anything over.
  const bool bracketRan = !(row.op == TOp::Verify && FoundAtTheStart(row.fault));
  EXPECT_FALSE(ProgressShowing());
  EXPECT_TRUE(w.isEnabled());
  if (bracketRan) {
    EXPECT_EQ(&w.ActiveFlasher().Observer(), static_cast<IFlashObserver*>(&w));
  }
  EXPECT_EQ(w.tmrAutoDetect->isActive(), bracketRan);

  // What a flash or an erase was to replace is kept before the board is
  // first changed, and the write stays open in the index: the next start
  // tells it. A fault found before the backup's read leaves neither.
  if (changes) {
    const std::vector<TBackupEntry> kept = ReadBackupStore(BackupDir()).entries;
    // A virtual board without a file has no key among the records; its
    // records are the index's alone.
    std::vector<TWriteRecord> open;
    for (const TWriteRecord& r : ReadWriteRecords(BackupDir()))
      if (!r.ended) open.push_back(r);
    if (FoundAtTheStart(row.fault)) {
      EXPECT_TRUE(kept.empty());
      EXPECT_TRUE(open.empty());
    } else {
      EXPECT_TRUE(described) << "the described phase never showed after the backup's read";
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(kept[0].first, range.address);
      EXPECT_EQ(kept[0].last, range.address + range.size - 1);
      EXPECT_TRUE(ReadBackupForRestore(BackupDir(), kept[0]) ==
                  std::vector<uint8_t>(old.begin() + range.address, old.begin() + range.address + range.size));
      ASSERT_EQ(open.size(), 1u);
      EXPECT_EQ(open[0].command, row.op == TOp::Flash ? "write" : "erase");
      EXPECT_EQ(open[0].backup, kept[0].file);
    }
  }

  // No file written, none half-written, none left behind.
  EXPECT_EQ(ReadTextFile(home_.File("aldrabm.ini")), settings);
  EXPECT_EQ(ReadTextFile(home_.File("bios.ini")), dictionary);
  EXPECT_EQ(FilesIn(home_.Path()), filesBefore);
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrixTest, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return RowName(info.param); });

}  // namespace
}  // namespace aldrabm::testing
