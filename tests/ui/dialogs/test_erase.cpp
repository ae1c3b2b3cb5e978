// SPDX-License-Identifier: GPL-3.0-or-later
// The erase dialog on the virtual boards: the real drivers erase the virtual
// flash, the progress window is the real one, and every box the dialog or a
// driver shows is answered through the scripted message seam.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/uAbort.h"
#include "base/uScriptedMessages.h"
#include "chip/uAldraLite.h"
#include "chip/uAldraPro.h"
#include "chip/uFlasher.h"
#include "chip/uOrvikPro.h"
#include "port/uPortDriver.h"
#include "sim/uVirtualBoard.h"
#include "tests/ui/dialogs/dialogs_test_util.h"
#include "tests/support/port_tap.h"
#include "ui/dialogs/fErase.h"
#include "ui/dialogs/fProgress.h"
#include "ui/dialogs/uDialogs.h"

namespace aldrabm {
namespace {

constexpr uint32_t kBank = 0x40000;
constexpr uint32_t kSector = 0x10000;
const char* const kDone = "Erase completed successfully in ";

// A clock that moves 16 ms on every reading: the progress window then lets
// events through at every abort check, so a click queued by a test lands in
// the middle of an erase, and no test waits on real time.
int64_t g_ticks = 0;
int64_t SteppingClock() { return g_ticks += 16'000'000; }

// "Erase completed successfully in " and an elapsed time: "[N Hours, ][N min, ]S.mmm sec".
bool IsDoneText(const std::string& text) {
  if (text.rfind(kDone, 0) != 0) return false;
  size_t at = std::string(kDone).size();
  auto digits = [&] {
    const size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at - from;
  };
  auto word = [&](const std::string& w) {
    if (text.compare(at, w.size(), w) != 0) return false;
    at += w.size();
    return true;
  };
  for (const char* unit : {" Hours, ", " min, "}) {
    const size_t start = at;
    if (digits() == 0) return false;
    if (!word(unit)) at = start;
  }
  return digits() > 0 && word(".") && digits() == 3 && word(" sec") && at == text.size();
}

// The flash contents before an erase: no byte reads as erased.
uint8_t Pattern(size_t i) { return static_cast<uint8_t>(i % 251); }

std::unique_ptr<TAldraFlasher> MakeDriver(TBoardKind kind) {
  switch (kind) {
    case TBoardKind::OrvikPro: return std::make_unique<TOrvikProFlasher>();
    case TBoardKind::AldraPro: return std::make_unique<TAldraProFlasher>();
    case TBoardKind::AldraLite: return std::make_unique<TAldraLiteFlasher>();
    default: return nullptr;
  }
}

// The virtual board seen through the port: records the 64 KB sectors in the
// order they came out erased, and what the progress window showed while the
// board was being talked to.
class TWatchedBoard : public aldrabm::test::TPortTap {
 public:
  TVirtualBoard* board = nullptr;
  std::vector<int> erasedSectors;
  int32_t barMax = -1;        // the bar's maximum at the last access with the progress window up
  int32_t highestPosition = 0;
  bool ownerEnabledDuringErase = false;  // the owner took input while the progress window was up
  QWidget* owner = nullptr;

  void Attach(TVirtualBoard* b) {
    board = b;
    inner_ = b;
    // The dialog's flows are under test, not the chip's times: erases of a
    // few milliseconds on the board's clock keep each test short.
    board->Timing().sectorEraseMicros = 2000;
    board->Timing().chipEraseMicros = 20000;
    erasedSectors.clear();
    unseen_.clear();
    for (size_t s = 0; s < board->FlashSize() / kSector; ++s)
      if (board->Flash()[s * kSector] != 0xFF) unseen_.push_back(s);
  }

 private:
  // Runs after every port access, millions of times for a read-back of the
  // whole chip: only the sectors not yet seen erased are looked at.
  void After() override {
    if (!unseen_.empty()) {
      size_t kept = 0;
      for (size_t s : unseen_) {
        if (board->Flash()[s * kSector] == 0xFF)
          erasedSectors.push_back(static_cast<int>(s));
        else
          unseen_[kept++] = s;
      }
      unseen_.resize(kept);
    }
    if (ProgressShowing() && ProgressForm()) {
      barMax = ProgressForm()->Maximum();
      highestPosition = std::max(highestPosition, ProgressForm()->Position());
      if (owner && owner->isEnabled()) ownerEnabledDuringErase = true;
    }
  }
  std::vector<size_t> unseen_;  // ascending
};

// The main window as the dialog sees it: the dialogs' owner, and the drivers'
// observer between operations.
class TOwnerWindow : public QWidget, public IFlashObserver {
 public:
  void SetMax(int32_t) override {}
  void SetPosition(int32_t) override {}
  void SetStatus(const std::string&) override {}
  void StepBy(int32_t) override {}
  void CheckAbort() override {}
  void ResetProgress() override {}
};

class EraseDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    previousClock_ = SetProgressClock(&SteppingClock);
    savedTitle_ = ApplicationTitle();
    owner_ = new TOwnerWindow;
    owner_->setGeometry(60, 60, 640, 480);
    owner_->show();
    watched_.owner = owner_;
    previousPort_ = InstallPortBackend(&watched_);
  }

  void TearDown() override {
    delete dialog_.data();
    delete owner_;  // the progress window goes with it
    InstallPortBackend(previousPort_);
    SetApplicationTitle(savedTitle_);
    SetProgressClock(previousClock_);
  }

  // A board of that kind filled with the pattern, its driver reporting to the
  // owner, and the dialog for it, shown without a modal loop.
  void Open(TBoardKind kind) {
    board_ = std::make_unique<TVirtualBoard>(kind);
    for (size_t i = 0; i < board_->Flash().size(); ++i) board_->Flash()[i] = Pattern(i);
    watched_.Attach(board_.get());
    driver_ = MakeDriver(kind);
    driver_->SetObserver(owner_);
    current_ = driver_.get();
    dialog_ = new TfrmErase(owner_, [this]() -> TAldraFlasher& {
      if (!current_) throw EAldraError("No flasher");
      return *current_;
    });
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_));
  }

  void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

  // Bank b (1-based) of the board: all erased, or all as filled.
  bool BankErased(int b) const {
    const auto& f = board_->Flash();
    return std::all_of(f.begin() + (b - 1) * kBank, f.begin() + b * kBank, [](uint8_t v) { return v == 0xFF; });
  }
  bool BankUntouched(int b) const {
    const auto& f = board_->Flash();
    for (size_t i = (b - 1) * kBank; i < static_cast<size_t>(b) * kBank; ++i)
      if (f[i] != Pattern(i)) return false;
    return true;
  }
  int BankCount() const { return static_cast<int>(board_->FlashSize() / kBank); }

  bool NoticeShown() const {
    for (const auto& m : messages_.Messages())
      if (m.text.rfind(kDone, 0) == 0) return true;
    return false;
  }

  // What holds after every erase, however it ended.
  void ExpectPutBack() {
    EXPECT_FALSE(ProgressShowing());
    EXPECT_TRUE(owner_->isEnabled());
    EXPECT_EQ(&driver_->Observer(), static_cast<IFlashObserver*>(owner_));
    EXPECT_FALSE(dialog_->Erasing());
    EXPECT_EQ(board_->FramingErrors(), 0u) << board_->LastFramingError();
  }

  TScriptedMessages messages_;
  TOwnerWindow* owner_ = nullptr;
  TWatchedBoard watched_;
  std::unique_ptr<TVirtualBoard> board_;
  std::unique_ptr<TAldraFlasher> driver_;
  TAldraFlasher* current_ = nullptr;
  QPointer<TfrmErase> dialog_;
  IPortBackend* previousPort_ = nullptr;
  TProgressClock previousClock_ = nullptr;
  QString savedTitle_;
};

// ---------------------------------------------------------------------------
// What Erase does on each board

struct TEraseCase {
  const char* name;
  TBoardKind kind;
  std::vector<int> unchecked;  // boxes the user clicks off before Erase
  bool lowerEnabled, upperEnabled;
  bool wholeChip;              // one whole-chip erase
  std::vector<int> banks;      // else: the banks erased, in this order
  uint32_t barMax;
};

const TEraseCase kEraseCases[] = {
    {"OrvikProBoxes2And7Off", TBoardKind::OrvikPro, {2, 7}, true, true, false, {1, 3, 4, 5, 6, 8}, 6 * kBank},
    {"OrvikProAllChecked", TBoardKind::OrvikPro, {}, true, true, true, {}, 0x200000},
    {"OrvikProOnlyUpperHalf", TBoardKind::OrvikPro, {1, 2, 3, 4}, true, true, false, {5, 6, 7, 8}, 4 * kBank},
    {"AldraProAllChecked", TBoardKind::AldraPro, {}, true, false, true, {}, 0x100000},
    {"AldraProOnlyBox3", TBoardKind::AldraPro, {1, 2, 4}, true, false, false, {3}, kBank},
    {"AldraLiteAlwaysWholeChip", TBoardKind::AldraLite, {}, false, false, true, {}, 0x100000},
    // The Lite's boxes are disabled: clicking them changes nothing.
    {"AldraLiteClicksIgnored", TBoardKind::AldraLite, {1, 3}, false, false, true, {}, 0x100000},
};

class EraseOnBoard : public EraseDialog, public ::testing::WithParamInterface<TEraseCase> {};

TEST_P(EraseOnBoard, ErasesWhatTheBoxesChooseAndClosesWithTheNotice) {
  const TEraseCase& c = GetParam();
  Open(c.kind);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(dialog_->BankBox(n)->isEnabled(), c.lowerEnabled) << "box " << n;
  for (int n = 5; n <= 8; ++n) EXPECT_EQ(dialog_->BankBox(n)->isEnabled(), c.upperEnabled) << "box " << n;
  for (int n : c.unchecked) Click(dialog_->BankBox(n));
  board_->ResetCounters();

  Click(dialog_->btnErase);

  // Success: the notice with the elapsed time, and the dialog closed with Cancel.
  ASSERT_EQ(messages_.Messages().size(), 1u) << messages_.Messages()[0].text;
  EXPECT_TRUE(IsDoneText(messages_.Last().text)) << messages_.Last().text;
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->result(), QDialog::Rejected);
  ExpectPutBack();
  EXPECT_FALSE(watched_.ownerEnabledDuringErase);

  EXPECT_EQ(watched_.barMax, static_cast<int32_t>(c.barMax));
  EXPECT_EQ(watched_.highestPosition, static_cast<int32_t>(c.barMax));
  std::vector<int> erasedBanks;
  if (c.wholeChip) {
    EXPECT_EQ(board_->ChipErases(), 1u);
    EXPECT_EQ(board_->SectorErases(), 0u);
    for (int b = 1; b <= BankCount(); ++b) EXPECT_TRUE(BankErased(b)) << "bank " << b;
  } else {
    EXPECT_EQ(board_->ChipErases(), 0u);
    std::vector<int> expectedSectors;
    for (int b : c.banks)
      for (int s = 0; s < 4; ++s) expectedSectors.push_back((b - 1) * 4 + s);
    EXPECT_EQ(watched_.erasedSectors, expectedSectors);
    for (int b = 1; b <= BankCount(); ++b) {
      const bool chosen = std::find(c.banks.begin(), c.banks.end(), b) != c.banks.end();
      if (chosen)
        EXPECT_TRUE(BankErased(b)) << "bank " << b;
      else
        EXPECT_TRUE(BankUntouched(b)) << "bank " << b;
    }
  }
  // The program never changes a box's check state.
  for (int n = 1; n <= 8; ++n) {
    const bool clicked = std::find(c.unchecked.begin(), c.unchecked.end(), n) != c.unchecked.end();
    EXPECT_EQ(dialog_->BankBox(n)->isChecked(), !(clicked && dialog_->BankBox(n)->isEnabled())) << "box " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, EraseOnBoard, ::testing::ValuesIn(kEraseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// No counted box checked on a board with sector erase: nothing is erased, and
// the notice still comes. On the Aldra Pro, boxes 5 to 8 stay checked but are
// not counted.
struct TNothingCase {
  const char* name;
  TBoardKind kind;
  std::vector<int> unchecked;
};
const TNothingCase kNothingCases[] = {
    {"OrvikPro", TBoardKind::OrvikPro, {1, 2, 3, 4, 5, 6, 7, 8}},
    {"AldraPro", TBoardKind::AldraPro, {1, 2, 3, 4}},
};

class EraseNothing : public EraseDialog, public ::testing::WithParamInterface<TNothingCase> {};

TEST_P(EraseNothing, NoCountedBoxCheckedErasesNothingAndStillReports) {
  Open(GetParam().kind);
  for (int n : GetParam().unchecked) Click(dialog_->BankBox(n));
  board_->ResetCounters();

  Click(dialog_->btnErase);

  EXPECT_EQ(board_->ChipErases(), 0u);
  EXPECT_EQ(board_->SectorErases(), 0u);
  EXPECT_TRUE(watched_.erasedSectors.empty());
  EXPECT_EQ(watched_.highestPosition, 0);
  for (int b = 1; b <= BankCount(); ++b) EXPECT_TRUE(BankUntouched(b)) << "bank " << b;
  EXPECT_TRUE(NoticeShown());
  EXPECT_FALSE(dialog_->isVisible());
  ExpectPutBack();
}

INSTANTIATE_TEST_SUITE_P(Boards, EraseNothing, ::testing::ValuesIn(kNothingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Failures leave the dialog open

struct TAbsentCase {
  const char* name;
  TBoardKind kind;
  int32_t idCode;  // the code the board answers; -1: no board at all
  const char* message;
  TMessageKind messageKind;
};
const char* const kBadCable = "Error: SYNC=0x0F\r\nThis is usually caused by a bad parallel cable.";
const TAbsentCase kAbsentCases[] = {
    {"OrvikProMissing", TBoardKind::OrvikPro, -1, "Orvik not detected.", mkError},
    {"OrvikProWrongCode", TBoardKind::OrvikPro, 0x01D5, "Orvik not detected.", mkError},
    {"AldraProMissing", TBoardKind::AldraPro, -1, "Aldra Pro not detected.", mkError},
    {"AldraProWrongCode", TBoardKind::AldraPro, 0x01AD, "Aldra Pro not detected.", mkError},
    // Undriven LPC lines read as a sync the Lite's driver blames on the cable.
    {"AldraLiteMissing", TBoardKind::AldraLite, -1, kBadCable, mkWarning},
    {"AldraLiteWrongCode", TBoardKind::AldraLite, 0x01AD, "Aldra Lite not detected.", mkError},
};

class EraseAbsentBoard : public EraseDialog, public ::testing::WithParamInterface<TAbsentCase> {};

TEST_P(EraseAbsentBoard, ShowsTheDriversMessageNoNoticeAndStaysOpen) {
  const TAbsentCase& c = GetParam();
  Open(c.kind);
  if (c.idCode < 0)
    board_->Faults().noBoard = true;
  else
    board_->Faults().idCode = c.idCode;

  Click(dialog_->btnErase);

  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{c.message});
  EXPECT_EQ(messages_.Last().kind, c.messageKind);
  EXPECT_FALSE(NoticeShown());
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_TRUE(dialog_->btnErase->isEnabled());
  EXPECT_TRUE(dialog_->btnCancel->isEnabled());
  ExpectPutBack();
  for (int b = 1; b <= BankCount(); ++b) EXPECT_TRUE(BankUntouched(b)) << "bank " << b;

  // The board is back: the same dialog erases it.
  board_->Faults() = TSimFaults{};
  messages_.Clear();
  Click(dialog_->btnErase);
  EXPECT_TRUE(NoticeShown());
  EXPECT_FALSE(dialog_->isVisible());
  for (int b = 1; b <= BankCount(); ++b) EXPECT_TRUE(BankErased(b)) << "bank " << b;
  ExpectPutBack();
}

INSTANTIATE_TEST_SUITE_P(Boards, EraseAbsentBoard, ::testing::ValuesIn(kAbsentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs `act` once, the first time `when` holds at an event pump of the erase.
class TDuringErase {
 public:
  TDuringErase(std::function<bool()> when, std::function<void()> act) {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this, when = std::move(when), act = std::move(act)] {
      if (done_ || !when()) return;
      done_ = true;
      timer_.stop();
      act();
    });
    timer_.start();
  }
  bool Ran() const { return done_; }

 private:
  QTimer timer_;
  bool done_ = false;
};

TEST_F(EraseDialog, AbortDuringAnEraseKeepsWhatWasErasedAndLeavesTheDialogOpen) {
  Open(TBoardKind::OrvikPro);
  Click(dialog_->BankBox(2));
  Click(dialog_->BankBox(7));
  board_->ResetCounters();
  messages_.Answer(mrYes);  // "Abort this operation?"
  // The user clicks Abort once bank 1 is done and bank 3 has begun.
  TDuringErase abort([this] { return board_->SectorErases() >= 5; },
                     [] { QTest::mouseClick(ProgressForm()->btnAbort, Qt::LeftButton); });

  Click(dialog_->btnErase);

  ASSERT_TRUE(abort.Ran());
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"Abort this operation?"});
  EXPECT_TRUE(dialog_->isVisible());
  ExpectPutBack();
  EXPECT_TRUE(BankErased(1));
  for (int b : {2, 4, 5, 6, 7, 8}) EXPECT_TRUE(BankUntouched(b)) << "bank " << b;
  EXPECT_LT(board_->SectorErases(), 8u);

  // A real chip finishes the sector it was erasing on its own, long before
  // the user can click again; the virtual one counts its busy time in reads.
  for (int i = 0; i < 1000 && board_->ChipBusy(); ++i) driver_->ReadByte(0);
  ASSERT_FALSE(board_->ChipBusy());
  EXPECT_EQ(board_->FramingErrors(), 0u);

  // Erase again: the rest goes, the dialog closes with the notice.
  messages_.Clear();
  Click(dialog_->btnErase);
  EXPECT_TRUE(NoticeShown());
  EXPECT_FALSE(dialog_->isVisible());
  for (int b : {1, 3, 4, 5, 6, 8}) EXPECT_TRUE(BankErased(b)) << "bank " << b;
  for (int b : {2, 7}) EXPECT_TRUE(BankUntouched(b)) << "bank " << b;
  ExpectPutBack();
}

TEST_F(EraseDialog, WhileAnEraseRunsTheDialogTakesNoInput) {
  Open(TBoardKind::OrvikPro);
  Click(dialog_->BankBox(2));
  Click(dialog_->BankBox(7));
  board_->ResetCounters();
  bool eraseEnabled = true, cancelEnabled = true, closed = true, stillVisible = false;
  TDuringErase meddle([this] { return board_->SectorErases() >= 2; }, [&] {
    eraseEnabled = dialog_->btnErase->isEnabled();
    cancelEnabled = dialog_->btnCancel->isEnabled();
    // Every way to start a second erase or to close the dialog under the first.
    Click(dialog_->btnErase);
    dialog_->btnErase->click();
    dialog_->btnEraseClick();
    Click(dialog_->btnCancel);
    QTest::keyClick(dialog_, Qt::Key_Escape);
    dialog_->reject();
    closed = dialog_->close();
    stillVisible = dialog_->isVisible();
  });

  Click(dialog_->btnErase);

  ASSERT_TRUE(meddle.Ran());
  EXPECT_FALSE(eraseEnabled);
  EXPECT_FALSE(cancelEnabled);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(stillVisible);
  // One erase ran, once: six banks of four sectors, one notice.
  EXPECT_EQ(board_->SectorErases(), 24u);
  EXPECT_EQ(board_->ChipErases(), 0u);
  EXPECT_EQ(messages_.Messages().size(), 1u);
  EXPECT_TRUE(NoticeShown());
  EXPECT_FALSE(dialog_->isVisible());
  ExpectPutBack();
  EXPECT_TRUE(dialog_->btnErase->isEnabled());
  EXPECT_TRUE(dialog_->btnCancel->isEnabled());
}

TEST_F(EraseDialog, CancelEscapeAndEnterOnCancelCloseWithoutTouchingTheBoard) {
  for (const char* way : {"Cancel", "Escape", "Enter"}) {
    SCOPED_TRACE(way);
    Open(TBoardKind::OrvikPro);
    board_->ResetCounters();
    const std::string w = way;
    if (w == "Cancel")
      Click(dialog_->btnCancel);
    else if (w == "Escape")
      QTest::keyClick(dialog_, Qt::Key_Escape);
    else
      QTest::keyClick(test::KeyTarget(dialog_), Qt::Key_Return);  // the focus starts on Cancel
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(dialog_->result(), QDialog::Rejected);
    EXPECT_EQ(board_->Accesses(), 0u);
    EXPECT_TRUE(messages_.Messages().empty());
    EXPECT_EQ(ProgressForm(), nullptr);
    delete dialog_.data();
  }
}

// Enter presses the button that has the focus, and Cancel, the default
// button, while a check box has it. Qt would otherwise make Erase the default
// as the dialog shows, and Tab then Return would erase the board.
TEST_F(EraseDialog, EnterOnACheckBoxCancels) {
  struct TRow {
    const char* name;
    std::vector<Qt::Key> keys;
  };
  const TRow rows[] = {
      {"Tab to a box, Return", {Qt::Key_Tab, Qt::Key_Return}},
      {"Tab to a box, keypad Enter", {Qt::Key_Tab, Qt::Key_Enter}},
      {"Tab, Tab to the next box, Space, Return", {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space, Qt::Key_Return}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    Open(TBoardKind::OrvikPro);
    QApplication::setActiveWindow(dialog_);
    board_->ResetCounters();
    ASSERT_EQ(dialog_->focusWidget(), dialog_->btnCancel);
    EXPECT_TRUE(dialog_->btnCancel->isDefault());
    EXPECT_FALSE(dialog_->btnErase->isDefault());
    for (Qt::Key key : row.keys) QTest::keyClick(test::KeyTarget(dialog_), key);
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(dialog_->result(), QDialog::Rejected);
    EXPECT_EQ(board_->Accesses(), 0u);
    EXPECT_EQ(ProgressForm(), nullptr);
    EXPECT_FALSE(NoticeShown());
    delete dialog_.data();
  }
}

TEST_F(EraseDialog, WithoutACurrentDriverTheErrorIsShownAndNothingHappens) {
  Open(TBoardKind::AldraPro);
  current_ = nullptr;
  board_->ResetCounters();

  Click(dialog_->btnErase);

  ASSERT_EQ(messages_.Messages().size(), 1u);
  EXPECT_EQ(messages_.Last().text, "No flasher");
  EXPECT_EQ(messages_.Last().kind, mkError);
  EXPECT_EQ(messages_.Last().buttons, mbsCancel);
  EXPECT_EQ(board_->Accesses(), 0u);
  EXPECT_EQ(ProgressForm(), nullptr);
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_TRUE(dialog_->btnErase->isEnabled());
}

// The boxes keep the state they got at creation, but every erase asks the
// current driver what it can do.
TEST_F(EraseDialog, AnEraseAsksTheDriverThatIsCurrentThen) {
  Open(TBoardKind::OrvikPro);
  Click(dialog_->BankBox(2));
  // The Orvik Pro is replaced by an Aldra Lite while the dialog is open.
  auto lite = std::make_unique<TVirtualBoard>(TBoardKind::AldraLite);
  for (size_t i = 0; i < lite->Flash().size(); ++i) lite->Flash()[i] = Pattern(i);
  auto liteDriver = MakeDriver(TBoardKind::AldraLite);
  liteDriver->SetObserver(owner_);
  board_ = std::move(lite);
  driver_ = std::move(liteDriver);
  current_ = driver_.get();
  watched_.Attach(board_.get());

  Click(dialog_->btnErase);

  for (int n = 1; n <= 8; ++n) EXPECT_TRUE(dialog_->BankBox(n)->isEnabled()) << "box " << n;
  EXPECT_EQ(board_->ChipErases(), 1u);
  EXPECT_EQ(watched_.barMax, 0x100000 - static_cast<int32_t>(kBank));  // box 2 is off, yet the Lite erases it all
  for (int b = 1; b <= BankCount(); ++b) EXPECT_TRUE(BankErased(b)) << "bank " << b;
  EXPECT_TRUE(NoticeShown());
  ExpectPutBack();
}

TEST_F(EraseDialog, ShowsTheQuestionTheBoxesAndTheButtons) {
  Open(TBoardKind::OrvikPro);
  EXPECT_EQ(dialog_->windowTitle(), "Erase");
  EXPECT_EQ(dialog_->size(), QSize(354, 159));
  EXPECT_TRUE(dialog_->windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(dialog_->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_EQ(dialog_->Label1->text(),
            "The flashing process automatically erases the chip before it flashes.  You only need to perform "
            "this step if you need to erase the chip without flashing a new BIOS.");
  EXPECT_EQ(dialog_->Label1->textFormat(), Qt::PlainText);
  // 49 pixels high, or as high as the font's three lines need, above the boxes.
  const QRect label = dialog_->Label1->geometry();
  EXPECT_EQ(label.topLeft(), QPoint(52, 8));
  EXPECT_EQ(label.width(), 293);
  EXPECT_EQ(label.height(), std::max(49, dialog_->Label1->heightForWidth(293)));
  EXPECT_LT(label.bottom(), dialog_->ckBank1->y());
  EXPECT_EQ(dialog_->Image1->geometry(), QRect(4, 7, 46, 41));
  // The question sign: a blue badge with a white mark, transparent corners.
  const QImage sign = dialog_->Image1->pixmap().toImage();
  ASSERT_EQ(sign.size(), QSize(32, 32));
  EXPECT_EQ(qAlpha(sign.pixel(0, 0)), 0);
  const QColor rim = sign.pixelColor(16, 29);
  EXPECT_GT(rim.blue(), rim.red() + 40);
  EXPECT_EQ(sign.pixelColor(16, 23), QColor(Qt::white));
  for (int n = 1; n <= 8; ++n) {
    QCheckBox* box = dialog_->BankBox(n);
    EXPECT_EQ(box->text(), QString("Bank %1").arg(n));
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(box->geometry(), QRect(64 + 72 * ((n - 1) % 4), n <= 4 ? 68 : 92, 57, 17));
  }
  EXPECT_EQ(dialog_->btnErase->text(), "Erase");
  EXPECT_EQ(dialog_->btnErase->geometry(), QRect(190, 120, 75, 25));
  EXPECT_EQ(dialog_->btnCancel->text(), "Cancel");
  EXPECT_EQ(dialog_->btnCancel->geometry(), QRect(270, 120, 75, 25));
  EXPECT_EQ(dialog_->focusWidget(), dialog_->btnCancel);
  // Tab order: boxes 1-4, Erase, Cancel, boxes 5-8, and round again.
  std::vector<QWidget*> order;
  QWidget* w = dialog_->BankBox(1);
  for (int i = 0; i < 10; ++i, w = w->nextInFocusChain()) {
    while (!(w->focusPolicy() & Qt::TabFocus)) w = w->nextInFocusChain();
    order.push_back(w);
  }
  const std::vector<QWidget*> expected = {dialog_->ckBank1,  dialog_->ckBank2,  dialog_->ckBank3, dialog_->ckBank4,
                                          dialog_->btnErase, dialog_->btnCancel, dialog_->ckBank5, dialog_->ckBank6,
                                          dialog_->ckBank7,  dialog_->ckBank8};
  EXPECT_EQ(order, expected);
  // Centred over its owner.
  EXPECT_LE(std::abs(dialog_->frameGeometry().center().x() - owner_->frameGeometry().center().x()), 2);
  EXPECT_LE(std::abs(dialog_->frameGeometry().center().y() - owner_->frameGeometry().center().y()), 2);
}

TEST_F(EraseDialog, MinimizingTheDialogMinimizesTheApplication) {
  Open(TBoardKind::AldraPro);
  dialog_->setWindowState(Qt::WindowMinimized);
  EXPECT_TRUE(owner_->isMinimized());
  RestoreApplication();
  EXPECT_FALSE(owner_->isMinimized());
}

// The program shows the dialog modally. The progress window must still take
// the user's Abort, which a modal dialog would swallow for any window not its
// own: the click goes through the window system as a person's would.
TEST_F(EraseDialog, AbortWorksWhileTheDialogRunsModally) {
  board_ = std::make_unique<TVirtualBoard>(TBoardKind::OrvikPro);
  for (size_t i = 0; i < board_->Flash().size(); ++i) board_->Flash()[i] = Pattern(i);
  watched_.Attach(board_.get());
  driver_ = MakeDriver(TBoardKind::OrvikPro);
  driver_->SetObserver(owner_);
  TAldraFlasher* driver = driver_.get();
  auto* dialog = new TfrmErase(owner_, [driver]() -> TAldraFlasher& { return *driver; });
  dialog_ = dialog;
  messages_.Answer(mrYes);
  bool stillOpen = false, clicked = false;
  std::vector<std::string> textsAfterAbort;
  std::unique_ptr<TDuringErase> abort;
  test::WhenModal([&](QWidget* modal) {
    ASSERT_EQ(modal, dialog);
    Click(dialog->BankBox(2));
    Click(dialog->BankBox(7));
    abort = std::make_unique<TDuringErase>([this] { return board_->SectorErases() >= 5; }, [&] {
      clicked = true;
      TfrmProgress* progress = ProgressForm();
      QTest::mouseClick(progress->windowHandle(), Qt::LeftButton, {}, progress->btnAbort->geometry().center());
    });
    Click(dialog->btnErase);
    stillOpen = dialog->isVisible();
    textsAfterAbort = messages_.Texts();
    QTest::keyClick(dialog, Qt::Key_Escape);
  });

  const int result = dialog->exec();

  EXPECT_EQ(result, QDialog::Rejected);
  ASSERT_TRUE(clicked);
  EXPECT_EQ(textsAfterAbort, std::vector<std::string>{"Abort this operation?"});
  EXPECT_TRUE(stillOpen);
  EXPECT_LT(board_->SectorErases(), 24u);
  EXPECT_TRUE(BankErased(1));
  EXPECT_TRUE(BankUntouched(8));
  ExpectPutBack();
}

}  // namespace
}  // namespace aldrabm
