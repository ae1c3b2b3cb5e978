// SPDX-License-Identifier: GPL-3.0-or-later
// The chip commands and the detection timer on the virtual boards, answered
// through the scripted message seam.
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <stdexcept>

#include "base/uAbort.h"
#include "base/uFormat.h"
#include "tests/ui/main/commands_test_util.h"
#include "tests/support/port_tap.h"
#include "ui/dialogs/fErase.h"
#include "ui/dialogs/fProgress.h"
#include "ui/dialogs/uAppGuard.h"

namespace aldrabm::testing {
namespace {

// A board whose accesses can be made to fail on demand, as a driver does when
// it has shown its own message (the silent abort) or as any other fault.
class TFailingPort : public aldrabm::test::TPortTap {
 public:
  explicit TFailingPort(IPortBackend& inner) : TPortTap(&inner) {}
  // None lets accesses through, so a test can open the window normally, switch the fault on for
  // one tick and switch it off again.
  enum class TFail { None, Silent, Error };
  TFail fail = TFail::None;

 private:
  // The exception leaves through the window's own port access, so it surfaces in the middle of
  // whatever detection or command made that access.
  void Before() override {
    if (fail == TFail::Silent) SilentAbort(fkOther);
    if (fail == TFail::Error) throw std::runtime_error("port failure");
  }
};

// The multiplier alone would repeat every 256 bytes; the shifted index changes the bytes from one
// 512-byte stretch to the next. With seed 0x5A, byte 0 is 0x5A, while byte 512 is 0x5A ^ 1 = 0x5B.
// The whole pattern repeats after 128 KB, so equal offsets in two 256 KB banks hold the same
// value.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 13 + seed) ^ (i >> 9));
  return bytes;
}

// The caller must keep at + bytes.size() within the flash, because the length compared comes from
// bytes alone. An empty bytes compares equal.
bool Equal(const std::vector<uint8_t>& flash, uint32_t at, const std::vector<uint8_t>& bytes) {
  return std::equal(bytes.begin(), bytes.end(), flash.begin() + at);
}

// The largest bar maximum the progress window shows while an operation runs
// (sampled whenever the window lets events through).
class TMaximumSampler {
 public:
  // An interval of 0 makes the timer fire whenever events are processed, including inside a
  // command that blocks its caller. The sampler must therefore exist before the command is
  // triggered.
  TMaximumSampler() {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (ProgressShowing() && ProgressForm()->Maximum() > maximum) maximum = ProgressForm()->Maximum();
    });
    timer_.start();
  }
  // Stays 0 if the progress window was never seen, so a test that expects a certain maximum also
  // proves that the window came up.
  int32_t maximum = 0;

 private:
  QTimer timer_;
};

class ChipCommandsTest : public CommandsTest {
 protected:
  // After every command: the progress window gone, the main window enabled
  // and the driver's observer, the timer running.
  void ExpectRestored(TfrmMain& w) {
    EXPECT_FALSE(ProgressShowing());
    EXPECT_TRUE(w.isEnabled());
    // The cast picks the observer part of the window, so that both sides are pointers of the same
    // type to the same subobject.
    EXPECT_EQ(&w.ActiveFlasher().Observer(), static_cast<IFlashObserver*>(&w));
    // This holds for commands that got as far as starting. One that is declined or refused
    // beforehand leaves the timer as it was, so tests of those check the timer themselves.
    EXPECT_TRUE(w.tmrAutoDetect->isActive());
  }

  // Confirmations and errors are left out, so a size of 1 means exactly one closing message even
  // when a question came before it. The order is the order shown.
  std::vector<std::string> Notices() const {
    std::vector<std::string> texts;
    for (const auto& m : messages_.Messages())
      if (m.kind == mkInformation || m.kind == mkCustom) texts.push_back(m.text);
    return texts;
  }
};

// ---------------------------------------------------------------- Read

struct TReadCase {
  const char* name;
  TBoardKind kind;
  // The file name that each bank read from this board must carry in place of a real one.
  const char* fileName;
};

class ReadTest : public ChipCommandsTest, public ::testing::WithParamInterface<TReadCase> {};

TEST_P(ReadTest, ReadTakesTheWholeFlashIntoTheImage) {
  TVirtualBoard board(GetParam().kind);
  // 256 KB + 256 KB + 512 KB fill the 1 MB flash exactly. The different seeds make swapped banks
  // show up in the comparison.
  const std::vector<uint8_t> contents = Concat({BiosImage(1, 0x11), BiosImage(1, 0x22), BiosImage(2, 0x33)});
  board.Flash() = contents;
  TfrmMain& w = OpenWithBoard(board, true);
  // The image is left unmodified, so that Read starts without asking to save it.
  SetBanks({kBlock, 0, 0, 0}, false);
  Select({0});
  // Sets a copy source and a selection beforehand; otherwise the checks below that Read drops both
  // would pass without proving anything.
  Trigger(w.actBankCopy);
  Select({0});

  Trigger(w.actCorvaneRead);
  // The single bank from before is gone, and the flash has been split along the sizes of the BIOS
  // images in it.
  ASSERT_EQ(Classes(), (std::vector<TBankSizeClass>{bs256K, bs256K, bs512K}));
  std::vector<uint8_t> read;
  for (int k = 0; k < w.FImage->BankCount(); ++k) {
    const TFlashBank& bank = w.FImage->GetBank(k);
    EXPECT_EQ(bank.FileName, GetParam().fileName);
    read.insert(read.end(), bank.Data.Bytes().begin(), bank.Data.Bytes().end());
  }
  // Joining the banks in order must give back the flash byte for byte, which shows that the split
  // neither lost nor moved anything.
  EXPECT_EQ(read, contents);
  EXPECT_TRUE(w.FImage->Modified);
  EXPECT_EQ(w.FCopySource, nullptr);
  EXPECT_EQ(w.SelectedCount(), 0);
  EXPECT_EQ(w.lvBanksModel->rowCount(), 3);
  ASSERT_EQ(Notices().size(), 1u);
  // rfind with position 0 can match only at the very start, so this is a prefix test; the text
  // after the prefix is left open.
  EXPECT_EQ(Notices()[0].rfind("Finished reading flash memory in ", 0), 0u);
  EXPECT_EQ(board.FramingErrors(), 0u);
  ExpectRestored(w);
}

INSTANTIATE_TEST_SUITE_P(Boards, ReadTest,
                         ::testing::Values(TReadCase{"AldraPro", TBoardKind::AldraPro, "<Direct from Aldra Pro>"},
                                           TReadCase{"AldraLite", TBoardKind::AldraLite, "<Direct from Aldra Lite>"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChipCommandsTest, ReadAsksBeforeDroppingAChangedImage) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenWithBoard(board);
  SetBanks({kBlock, 0, 0, 0}, true);
  messages_.Answer(mrCancel);
  Trigger(w.actCorvaneRead);
  EXPECT_EQ(Messages(), std::vector<std::string>{"BIOS image changed.  Save changes to a file?"});
  // The old bank is still in place, so the cancelled question stopped Read before it replaced the
  // image.
  EXPECT_EQ(w.FImage->GetBank(0).FileName, "bank1.bin");
  EXPECT_FALSE(w.tmrAutoDetect->isActive());  // nothing started, nothing resumed
}

// ---------------------------------------------------------------- Flash

TEST_F(ChipCommandsTest, FlashOfBanksOneAndThreeWritesExactlyThoseRanges) {
  TVirtualBoard board(TBoardKind::AldraPro);
  const std::vector<uint8_t> before = Pattern(0x100000, 0x5A);
  board.Flash() = before;
  TfrmMain& w = OpenWithBoard(board, true);
  SetBanks({kBlock, kBlock, kBlock, kBlock});
  // Given out of order on purpose: the indexes 2 and 0 stand for the banks at 0x80000 and 0,
  // whatever order they were selected in.
  Select({2, 0});

  // Declined: nothing happens and the timer is not touched.
  messages_.Answer(mrCancel);
  Trigger(w.actBankFlash);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Flash selected banks?"});
  EXPECT_EQ(messages_.Last().buttons, mbsYesCancel);
  EXPECT_EQ(board.Flash(), before);
  EXPECT_FALSE(w.tmrAutoDetect->isActive());

  // Drops the declined question, so that the count of notices below belongs to the second run.
  messages_.Clear();
  messages_.Answer(mrYes);
  TMaximumSampler sampler;
  Trigger(w.actBankFlash);
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0].rfind("Successfully flashed memory in ", 0), 0u);
  // Flashing counts each byte twice on the bar: 2 banks x 2 x 0x40000 = 0x100000. A verify of a
  // whole image counts each byte once.
  EXPECT_EQ(sampler.maximum, static_cast<int32_t>(2 * 2 * kBlock));
  const std::vector<uint8_t>& flash = board.Flash();
  EXPECT_TRUE(Equal(flash, 0, w.FImage->GetBank(0).Data.Bytes()));
  EXPECT_TRUE(Equal(flash, 0x80000, w.FImage->GetBank(2).Data.Bytes()));
  // The banks not selected, at 0x40000 and 0xC0000, must keep their old bytes. A write or an erase
  // that ran past the end of its bank would show here.
  EXPECT_TRUE(std::equal(before.begin() + kBlock, before.begin() + 2 * kBlock, flash.begin() + kBlock));
  EXPECT_TRUE(std::equal(before.begin() + 3 * kBlock, before.end(), flash.begin() + 3 * kBlock));
  // A chip erase would have wiped the two banks that were not selected, so this route must do
  // without it.
  EXPECT_EQ(board.ChipErases(), 0u);
  EXPECT_EQ(board.FramingErrors(), 0u);
  EXPECT_EQ(w.SelectedCount(), 2);
  ExpectRestored(w);
}

TEST_F(ChipCommandsTest, FlashWholeImageOnTheLiteErasesOnceAndProgramsEveryBank) {
  TVirtualBoard board(TBoardKind::AldraLite);
  board.Timing().chipEraseMicros = 20000;  // the command's flow is under test, not the chip's 16 s
  board.Flash() = Pattern(0x100000, 0x17);
  TfrmMain& w = OpenWithBoard(board);
  // Two banks of 512 KB cover the whole 1 MB, so a chip erase loses nothing that the image does
  // not write again.
  SetBanks({2 * kBlock, 2 * kBlock});
  Select({0});
  EXPECT_FALSE(Enabled(w.actBankFlash));  // no sector erase on this board
  messages_.Answer(mrYes);
  TMaximumSampler sampler;
  Trigger(w.actCorvaneFlash);
  ASSERT_EQ(Notices().size(), 1u);
  std::vector<uint8_t> image;
  for (int k = 0; k < 2; ++k)
    image.insert(image.end(), w.FImage->GetBank(k).Data.Bytes().begin(), w.FImage->GetBank(k).Data.Bytes().end());
  EXPECT_EQ(board.Flash(), image);
  EXPECT_EQ(board.ChipErases(), 1u);
  EXPECT_EQ(board.SectorErases(), 0u);
  // The same double count as for single banks, over the whole flash: 2 x 0x100000 = 0x200000.
  EXPECT_EQ(sampler.maximum, static_cast<int32_t>(2 * 0x100000));
  EXPECT_EQ(w.SelectedCount(), 2);  // every node stays selected
  EXPECT_EQ(board.FramingErrors(), 0u);
  ExpectRestored(w);
}

// An image without banks (what a failed Open leaves) has no empty bank, yet
// nothing to write or compare: Flash and Verify stay closed, and reached
// anyway they refuse before the board sees a single access.
class NoBanksTest : public ChipCommandsTest, public ::testing::WithParamInterface<TBoardKind> {};

TEST_P(NoBanksTest, FlashAndVerifyOfAnImageWithoutBanksAreRefused) {
  TVirtualBoard board(GetParam());
  board.Flash() = Pattern(board.FlashSize(), 0x29);
  const std::vector<uint8_t> before = board.Flash();
  TfrmMain& w = OpenWithBoard(board, true);
  // 300 KB is more than one 256 KB block and less than two. Opening such a file leaves the image
  // with no banks, which is the state under test.
  dialogs_.ChooseFile(WriteFile("short.bin", std::vector<uint8_t>(300 * 1024, 0x5A)));
  Trigger(w.actImageOpen);
  ASSERT_EQ(w.FImage->BankCount(), 0);
  EXPECT_FALSE(Enabled(w.actCorvaneFlash));
  EXPECT_FALSE(Enabled(w.actCorvaneVerify));
  EXPECT_FALSE(Enabled(w.actBankFlash));
  EXPECT_FALSE(Enabled(w.actBankVerify));

  // Reached some other way (the Orvik Pro's are closed anyway: its code is not accepted).
  const uint64_t accesses = board.Accesses();
  for (QAction* action : {w.actCorvaneFlash, w.actCorvaneVerify, w.actBankFlash, w.actBankVerify}) {
    messages_.Clear();
    messages_.Answer(mrYes);  // would confirm "Flash selected banks?"
    // Qt ignores trigger() on a disabled action, so the action is opened by force to reach the
    // check inside the command.
    action->setEnabled(true);
    action->trigger();
    // Comparing the whole list shows that the refusal came without a confirmation first, although
    // a Yes was waiting for one.
    EXPECT_EQ(Messages(), std::vector<std::string>{"The image holds no banks."}) << action->objectName().toStdString();
    EXPECT_EQ(messages_.Last().kind, mkError);
    EXPECT_TRUE(Notices().empty());
    EXPECT_FALSE(ProgressShowing());
    EXPECT_TRUE(w.isEnabled());
  }
  EXPECT_EQ(board.Accesses(), accesses);
  EXPECT_EQ(board.ChipErases(), 0u);
  EXPECT_EQ(board.SectorErases(), 0u);
  EXPECT_EQ(board.Flash(), before);
}

INSTANTIATE_TEST_SUITE_P(Boards, NoBanksTest,
                         ::testing::Values(TBoardKind::AldraPro, TBoardKind::AldraLite, TBoardKind::OrvikPro),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in the names
                           // of parameterized tests, so hyphens have to go.
                           std::string name = BoardKindName(info.param);
                           std::erase(name, '-');
                           return name;
                         });

TEST_F(ChipCommandsTest, FlashOfAnEmptySelectionIsRefused) {
  TVirtualBoard board(TBoardKind::AldraLite);
  board.Flash() = Pattern(0x100000, 0x31);
  const std::vector<uint8_t> before = board.Flash();
  TfrmMain& w = OpenWithBoard(board);
  SetBanks({2 * kBlock, 2 * kBlock});
  const uint64_t accesses = board.Accesses();
  messages_.Answer(mrYes);
  // Calls the handler directly, past the enabled state of the action, so that its own check of the
  // selection is what refuses.
  RunGuarded([&] { w.actBankFlashExecute(); });
  // A single message means that the question about flashing was never asked; the Yes above would
  // have answered it.
  EXPECT_EQ(Messages(), std::vector<std::string>{"No bank selected"});
  RunGuarded([&] { w.actBankVerifyExecute(); });
  EXPECT_EQ(messages_.Last().text, "No bank selected");
  EXPECT_EQ(board.Accesses(), accesses);
  EXPECT_EQ(board.Flash(), before);
}

TEST_F(ChipCommandsTest, MainWindowRefusesToCloseUnderARunningOperation) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenWithBoard(board, true);
  IFlashObserver* observer = nullptr;
  // Putting up the progress window is enough to stand for a running operation; no flash access is
  // needed for the main window to refuse.
  ShowProgress("Write Flash Memory", "Writing flash memory...", &w, observer);
  EXPECT_FALSE(w.close());
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(ProgressForm()->isVisible());
  HideProgress();
  // Once the progress window is gone the same call succeeds, so the refusal above was due to that
  // window and nothing else.
  EXPECT_TRUE(w.close());
}

TEST_F(ChipCommandsTest, OneMegabyteBankAtBankFiveGoesToItsAddressOnTheOrvikPro) {
  TVirtualBoard board(TBoardKind::OrvikPro);
  board.Timing().sectorEraseMicros = 2000;  // where the bank lands is under test, not sixteen erases of 1 s
  TfrmMain& w = OpenWithBoard(board);
  SetBanks({2 * kBlock, 2 * kBlock, 4 * kBlock});
  TFlashBank& bank = w.FImage->GetBank(2);
  // Bank numbers count 256 KB blocks and start at 1, not positions in the list. The third bank
  // starts after 512 KB + 512 KB = 0x100000, which is block 4 counted from 0 and therefore bank 5.
  ASSERT_EQ(bank.BankNumber(), 5);
  ASSERT_EQ(w.FImage->AddressOfBank(2), 0x100000u);
  // The window's chip commands are closed for this board: the driver directly.
  w.ActiveFlasher().ProgramBlock(bank.Data.Memory(), bank.Data.Size(), w.FImage->AddressOfBank(2), 0x100000);
  EXPECT_TRUE(Equal(board.Flash(), 0x100000, bank.Data.Bytes()));
  EXPECT_EQ(board.FramingErrors(), 0u);
}

TEST_F(ChipCommandsTest, BankBeyondTheBoardsFlashIsRefusedBeforeAnythingIsWritten) {
  TVirtualBoard board(TBoardKind::AldraPro);
  board.Flash() = Pattern(0x100000, 3);
  const std::vector<uint8_t> before = board.Flash();
  TfrmMain& w = OpenWithBoard(board);
  // An image made for a 2 MB board: bank 5 would wrap onto bank 1.
  SetBanks({kBlock, kBlock, kBlock, kBlock, kBlock});
  // Index 4 is bank 5, at 4 x 0x40000 = 0x100000, the first address past the 1 MB flash of this
  // board.
  Select({4});
  messages_.Answer(mrYes);
  Trigger(w.actBankFlash);
  EXPECT_EQ(messages_.Last().text, "Bank 5 lies beyond the flash memory of the Aldra Pro.");
  EXPECT_EQ(messages_.Last().kind, mkError);
  // Yes was already given when the refusal came, so the range check has to run before the first
  // erase or write.
  EXPECT_EQ(board.Flash(), before);
  Select({4});
  Trigger(w.actBankVerify);
  EXPECT_EQ(messages_.Last().text, "Bank 5 lies beyond the flash memory of the Aldra Pro.");
}

TEST_F(ChipCommandsTest, AbortDuringFlashRestoresTheWindow) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenWithBoard(board, true);
  SetBanks({kBlock, kBlock, kBlock, kBlock});
  Select({0, 1, 2, 3});
  // The answers are used in the order they are queued, so the one for the flash question must come
  // before the one for the abort question.
  messages_.Answer(mrYes);  // Flash selected banks?
  messages_.Answer(mrYes);  // Abort this operation?
  // Once programming has begun, the user clicks Abort (the timer fires
  // whenever the progress window lets events through).
  QTimer clicker;
  clicker.setInterval(0);
  QObject::connect(&clicker, &QTimer::timeout, [&] {
    if (ProgressShowing() && ProgressForm()->Position() > 0) {
      // Stopped before the click, because the abort question lets events through again and the
      // timer would otherwise click a second time.
      clicker.stop();
      ProgressForm()->btnAbort->click();
    }
  });
  clicker.start();
  Trigger(w.actBankFlash);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Flash selected banks?", "Abort this operation?"}));
  // Neither a success nor an error follows the abort; the two questions are all that the user
  // sees.
  EXPECT_TRUE(Notices().empty());
  ExpectRestored(w);
  // The timer is stopped only in the branch that clicks, so this proves that the abort came from
  // the button while programming was under way.
  EXPECT_FALSE(clicker.isActive());
  // Between commands the driver reports to the status line again.
  w.ActiveFlasher().Observer().SetStatus("idle text");
  EXPECT_EQ(w.lblStatus->text(), QStringLiteral("idle text"));
}

// ---------------------------------------------------------------- Verify

TEST_F(ChipCommandsTest, VerifyReportsTheFirstDifferenceAndNoSuccess) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenWithBoard(board);
  SetBanks({2 * kBlock, kBlock, kBlock});
  std::vector<uint8_t> image;
  for (int k = 0; k < 3; ++k)
    image.insert(image.end(), w.FImage->GetBank(k).Data.Bytes().begin(), w.FImage->GetBank(k).Data.Bytes().end());
  // The flash is filled straight from the image, so the first verify has to succeed without a
  // flash command having run.
  board.Flash() = image;

  TMaximumSampler sampler;
  Trigger(w.actCorvaneVerify);
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0].rfind("Successfully verified flash memory in ", 0), 0u);
  // Verify counts each byte once: 0x100000 for the 1 MB image.
  EXPECT_EQ(sampler.maximum, 0x100000);
  EXPECT_EQ(w.SelectedCount(), 3);
  ExpectRestored(w);

  messages_.Clear();
  // Address 0x81234 lies in the second bank, because the first one takes 512 KB. The message
  // therefore has to give the address in the flash, not the offset in the bank.
  const uint32_t at = 0x80000 + 0x1234;
  // Flipping one bit guarantees a byte that differs from the image, whatever value it had.
  board.Flash()[at] = static_cast<uint8_t>(image[at] ^ 0x40);
  Trigger(w.actCorvaneVerify);
  ASSERT_EQ(messages_.Messages().size(), 1u);
  // The address is padded to six digits, here 0x081234. The byte read comes from the board and the
  // expected one from the image, so swapping them would fail the test.
  EXPECT_EQ(messages_.Last().text, Format("Error at flash address 0x%0.6x\r\n\r\nRead [%0.2x], Expecting [%0.2x]",
                                          {at, board.Flash()[at], image[at]}));
  EXPECT_TRUE(Notices().empty());
  ExpectRestored(w);
  w.ActiveFlasher().Observer().SetStatus("after verify");
  EXPECT_EQ(w.lblStatus->text(), QStringLiteral("after verify"));
}

TEST_F(ChipCommandsTest, VerifyWithoutBoardEndsBeforeTheTimerIsTouched) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenWithBoard(board);
  SetBanks({kBlock, 0, 0, 0});
  Select({0});
  // The actions are brought up to date while the board still answers. Verify is thus open when
  // triggered, and the command itself has to find out that the board is gone.
  w.UpdateActions();
  board.Faults().noBoard = true;
  w.actBankVerify->trigger();
  ASSERT_EQ(messages_.Messages().size(), 1u);
  EXPECT_EQ(messages_.Last().text, "Aldra Pro not detected.");
  EXPECT_FALSE(w.tmrAutoDetect->isActive());
  EXPECT_FALSE(ProgressShowing());
}

// ---------------------------------------------------------------- Erase

TEST_F(ChipCommandsTest, EraseRunsThroughTheDialogAndRestoresTheWindow) {
  TVirtualBoard board(TBoardKind::AldraPro);
  const std::vector<uint8_t> before = Pattern(0x100000, 0x21);
  board.Flash() = before;
  TfrmMain& w = OpenWithBoard(board, true);

  // Cancelled: nothing erased.
  QTimer::singleShot(0, [] {
    auto* form = qobject_cast<TfrmErase*>(QApplication::activeModalWidget());
    if (form) form->btnCancel->click();
  });
  Trigger(w.actCorvaneErase);
  EXPECT_EQ(board.Flash(), before);
  // Erase starts the timer again even when its dialog is cancelled, unlike a declined Flash, which
  // leaves it alone.
  EXPECT_TRUE(w.tmrAutoDetect->isActive());
  EXPECT_EQ(&w.ActiveFlasher().Observer(), static_cast<IFlashObserver*>(&w));

  // Bank 2 only.
  w.SuspendAutoDetect();
  // Set inside the dialog, so a dialog that never appeared fails the test by name instead of
  // through the contents of the flash.
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* form = qobject_cast<TfrmErase*>(QApplication::activeModalWidget());
    if (!form) return;
    seen = true;
    // Bank boxes are numbered from 1. Each enabled box is set explicitly, so the outcome does not
    // depend on which ones the dialog ticks at first; disabled boxes are left as they are.
    for (int n = 1; n <= TfrmErase::kBankCount; ++n)
      if (form->BankBox(n)->isEnabled()) form->BankBox(n)->setChecked(n == 2);
    form->btnErase->click();
  });
  Trigger(w.actCorvaneErase);
  ASSERT_TRUE(seen);
  ASSERT_FALSE(Notices().empty());
  EXPECT_EQ(Notices().back().rfind("Erase completed successfully in ", 0), 0u);
  const std::vector<uint8_t>& flash = board.Flash();
  // Bank 2 covers 0x40000 to 0x7FFFF. Erased flash reads 0xFF, and the two checks after this one
  // show that its neighbours kept their bytes.
  EXPECT_TRUE(std::all_of(flash.begin() + kBlock, flash.begin() + 2 * kBlock, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + kBlock, flash.begin()));
  EXPECT_TRUE(std::equal(before.begin() + 2 * kBlock, before.end(), flash.begin() + 2 * kBlock));
  ExpectRestored(w);
}

// ---------------------------------------------------------------- Info

struct TInfoCase {
  const char* name;
  TBoardKind kind;
  // The complete message expected. Both Aldra boards answer with code 01D5, so the name in it
  // cannot follow from that code alone.
  const char* notice;
};

class InfoTest : public ChipCommandsTest, public ::testing::WithParamInterface<TInfoCase> {};

TEST_P(InfoTest, InfoReportsTheCodeTheBoardAnswered) {
  TVirtualBoard board(GetParam().kind);
  InstallPortBackend(&board);
  TfrmMain& w = Open(false);
  // Keeps the timer out of the way, so that Info itself looks for the board; it also makes the
  // check at the end show that Info started the timer, even with no board there.
  w.SuspendAutoDetect();
  Trigger(w.actCorvaneInfo);
  EXPECT_EQ(Messages(), std::vector<std::string>{GetParam().notice});
  EXPECT_TRUE(w.tmrAutoDetect->isActive());
}

INSTANTIATE_TEST_SUITE_P(
    Boards, InfoTest,
    ::testing::Values(TInfoCase{"AldraPro", TBoardKind::AldraPro, "Aldra Pro Detected :: Device Code = 01D5"},
                      TInfoCase{"AldraLite", TBoardKind::AldraLite, "Aldra Lite Detected :: Device Code = 01D5"},
                      TInfoCase{"OrvikPro", TBoardKind::OrvikPro, "Orvik Pro Detected :: Device Code = 01AD"},
                      // Floating lines: every probe reads ones.
                      TInfoCase{"NoBoard", TBoardKind::None,
                                "Attempt to detect Aldra failed.\r\nReturn value retrieved: 0xFFFF"}),
    [](const auto& info) { return std::string(info.param.name); });

// A board that answered once and then no longer does (unplugged, or a chip
// left busy by a stopped erase): Info says what it reads now, never the code
// of the earlier detection.
TEST_F(ChipCommandsTest, InfoNeverShowsTheCodeOfAnEarlierDetection) {
  TVirtualBoard board(TBoardKind::AldraPro);
  InstallPortBackend(&board);
  TfrmMain& w = Open(false);
  w.SuspendAutoDetect();
  Trigger(w.actCorvaneInfo);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Aldra Pro Detected :: Device Code = 01D5"});
  messages_.Clear();
  board.Faults().noBoard = true;
  Trigger(w.actCorvaneInfo);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Attempt to detect Aldra failed.\r\nReturn value retrieved: 0xFFFF"});
}

// ---------------------------------------------------------------- wrong model

// A board of another model than the one chosen answers with its own code:
// the status line shows that code, as Info does, rather than sending the user
// to the cable. Only a port where nothing answers says so.
TEST_F(ChipCommandsTest, AWrongModelsBoardShowsItsCodeInTheStatusLine) {
  struct TCase {
    TBoardKind attached;
    int chosenModel;  // FlashType
  };
  const TCase cases[] = {
      {TBoardKind::OrvikPro, 2},   // an Orvik Pro with "Aldra Pro" chosen
      {TBoardKind::AldraPro, 1},   // an Aldra Pro with "Orvik Pro" chosen
      {TBoardKind::OrvikPro, 3},   // an Orvik Pro with "Aldra Lite" chosen
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.attached)) + " as model " + std::to_string(c.chosenModel));
    TVirtualBoard board(c.attached);
    InstallPortBackend(&board);
    TfrmMain& w = Open(false);
    w.SuspendAutoDetect();
    w.ddCorvaneType->setCurrentIndex(c.chosenModel);
    RunGuarded([&] { w.tmrAutoDetectTimer(); });
    w.SuspendAutoDetect();
    const int32_t code = w.FDetector->LastReadCode();
    EXPECT_FALSE(w.ProDetected());
    messages_.Clear();
    Trigger(w.actCorvaneInfo);
    // What Info reports is what the status line names.
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_NE(Messages()[0].find(Format("0x%0.4x", {code})), std::string::npos) << Messages()[0];
    if (code != 0 && code != 0xFFFF)
      EXPECT_EQ(w.lblStatus->text().toStdString(), Format("Corvane chip not detected; Code: 0x%0.4x", {code}));
    else
      EXPECT_EQ(w.lblStatus->text().toStdString(), "Corvane chip not detected: no board answers at port 378.");
    InstallPortBackend(nullptr);
  }
  // An Orvik Pro read as an Aldra Pro answers with its own code.
  TVirtualBoard orvik(TBoardKind::OrvikPro);
  InstallPortBackend(&orvik);
  TfrmMain& w = Open(false);
  w.SuspendAutoDetect();
  w.ddCorvaneType->setCurrentIndex(2);
  RunGuarded([&] { w.tmrAutoDetectTimer(); });
  w.SuspendAutoDetect();
  EXPECT_EQ(w.lblStatus->text().toStdString(),
            Format("Corvane chip not detected; Code: 0x%0.4x", {static_cast<int32_t>(BoardRow(TBoardKind::OrvikPro).deviceCode)}));
}

// ---------------------------------------------------------------- detection timer

TEST_F(ChipCommandsTest, TimerShowsTheBoardAndFollowsItsRemoval) {
  TVirtualBoard board(TBoardKind::AldraPro);
  InstallPortBackend(&board);
  TfrmMain& w = Open(false);
  EXPECT_TRUE(w.tmrAutoDetect->isActive());  // running from the start
  EXPECT_EQ(w.tmrAutoDetect->interval(), 500);
  w.SuspendAutoDetect();
  EXPECT_TRUE(w.imgPro->isHidden());

  // Ticks are called by hand, so the test does not depend on waiting out the interval.
  RunGuarded([&] { w.tmrAutoDetectTimer(); });
  EXPECT_EQ(w.lblStatus->text(), QStringLiteral("Aldra Pro Detected"));
  EXPECT_FALSE(w.imgPro->isHidden());
  // The timer was suspended before this tick, so the tick itself has started it again. That is why
  // the test suspends it after each one.
  EXPECT_TRUE(w.tmrAutoDetect->isActive());
  w.SuspendAutoDetect();
  // An image with data and a selected bank: every chip command is open.
  SetBiosBanks({1, 1, 1, 1});
  Select({0});
  QAction* const chipCommands[] = {w.actCorvaneRead,   w.actCorvaneErase, w.actCorvaneFlash,
                                   w.actCorvaneVerify, w.actBankFlash,    w.actBankVerify};
  for (QAction* a : chipCommands) EXPECT_TRUE(Enabled(a)) << a->objectName().toStdString();

  // Taken away: the detector still holds the code of the board found last,
  // yet the commands that need the board close, as at start-up, and the
  // status says plainly that nothing answers.
  board.Faults().noBoard = true;
  RunGuarded([&] { w.tmrAutoDetectTimer(); });
  w.SuspendAutoDetect();
  EXPECT_EQ(w.lblStatus->text(), QStringLiteral("Corvane chip not detected: no board answers at port 378."));
  EXPECT_TRUE(w.imgPro->isHidden());
  EXPECT_FALSE(w.ProDetected());
  for (QAction* a : chipCommands) EXPECT_FALSE(Enabled(a)) << a->objectName().toStdString();
  // Info stays open without a board, since it is a command that looks for one.
  EXPECT_TRUE(Enabled(w.actCorvaneInfo));
  // A tick reports through the status line alone; a message box for a missing board would come
  // back with every poll.
  EXPECT_TRUE(messages_.Messages().empty());

  // Back: the commands open again.
  board.Faults().noBoard = false;
  RunGuarded([&] { w.tmrAutoDetectTimer(); });
  w.SuspendAutoDetect();
  EXPECT_EQ(w.lblStatus->text(), QStringLiteral("Aldra Pro Detected"));
  EXPECT_FALSE(w.imgPro->isHidden());
  for (QAction* a : chipCommands) EXPECT_TRUE(Enabled(a)) << a->objectName().toStdString();
}

TEST_F(ChipCommandsTest, InfoOnAMissingBoardClosesTheCommandsToo) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenWithBoard(board);
  ASSERT_TRUE(Enabled(w.actCorvaneRead));
  // Changed behind the window's back: Read stays open until something looks at the port, which
  // here is Info and not a tick.
  board.Faults().noBoard = true;
  Trigger(w.actCorvaneInfo);
  EXPECT_FALSE(Enabled(w.actCorvaneRead));
}

TEST_F(ChipCommandsTest, AnOrvikProIsToldWhyItsCommandsStayClosed) {
  TVirtualBoard board(TBoardKind::OrvikPro);
  InstallPortBackend(&board);
  TfrmMain& w = Open(false);
  w.SuspendAutoDetect();
  RunGuarded([&] { w.tmrAutoDetectTimer(); });
  w.SuspendAutoDetect();
  const std::string status = w.lblStatus->text().toStdString();
  // The status has to begin with the plain detection text; the hint about the command-line program
  // may come anywhere after it.
  EXPECT_EQ(status.rfind("Orvik Pro Detected", 0), 0u) << status;
  EXPECT_NE(status.find("aldrabm-cli reads, writes and verifies it"), std::string::npos) << status;
  SetBiosBanks({1, 1, 1, 1});
  Select({0});
  for (QAction* a : {w.actCorvaneRead, w.actCorvaneErase, w.actCorvaneFlash, w.actCorvaneVerify, w.actBankFlash,
                     w.actBankVerify})
    EXPECT_FALSE(Enabled(a)) << a->objectName().toStdString();
  EXPECT_TRUE(w.imgPro->isHidden());
}

TEST_F(ChipCommandsTest, ABoardAtTheStoredPortIsFoundByTheFirstDetection) {
  // Written before the window opens, so that it starts with this port. The value is hexadecimal:
  // 278 matches the board at 0x278 below.
  WriteSettings("[System]\nPort=278\n");
  TVirtualBoard board(TBoardKind::AldraPro, 0x278);
  InstallPortBackend(&board);
  TfrmMain& w = Open(false);
  w.SuspendAutoDetect();
  // One tick has to be enough: the board answers at the stored port and not at 378.
  RunGuarded([&] { w.tmrAutoDetectTimer(); });
  w.SuspendAutoDetect();
  EXPECT_EQ(w.lblStatus->text(), QStringLiteral("Aldra Pro Detected"));
  EXPECT_TRUE(Enabled(w.actCorvaneRead));
}

TEST_F(ChipCommandsTest, TimerLeavesAnUnchangedStatusAlone) {
  TVirtualBoard board(TBoardKind::AldraPro);
  InstallPortBackend(&board);
  TfrmMain& w = Open(false);
  w.SuspendAutoDetect();
  RunGuarded([&] { w.tmrAutoDetectTimer(); });
  // SetStatus lets pending events through; a tick that finds the same board
  // does not call it, so an event posted now stays pending.
  bool ran = false;
  // A queued call runs only when events are processed, so ran tells whether the tick let any
  // through.
  QMetaObject::invokeMethod(&w, [&] { ran = true; }, Qt::QueuedConnection);
  RunGuarded([&] { w.tmrAutoDetectTimer(); });
  EXPECT_FALSE(ran);
  // Changes the label without going through SetStatus. The next tick must notice that the text
  // differs and set it again, which lets the queued call run.
  w.lblStatus->setText(QStringLiteral("something else"));
  RunGuarded([&] { w.tmrAutoDetectTimer(); });
  EXPECT_TRUE(ran);
  EXPECT_EQ(w.lblStatus->text(), QStringLiteral("Aldra Pro Detected"));
}

TEST_F(ChipCommandsTest, SilentAbortInATickAsksWhetherToGoOn) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TFailingPort port(board);
  InstallPortBackend(&port);
  TfrmMain& w = Open(false);
  w.SuspendAutoDetect();
  const char* const ask = "Continue attempting to autodetect the presence of an Aldra?";

  // Switched on after the window has opened, so that the fault meets the tick and not the
  // start-up.
  port.fail = TFailingPort::TFail::Silent;
  messages_.Answer(mrYes);
  RunGuarded([&] { w.tmrAutoDetectTimer(); });
  EXPECT_EQ(Messages(), std::vector<std::string>{ask});
  EXPECT_EQ(messages_.Last().buttons, mbsYesNo);
  EXPECT_TRUE(w.tmrAutoDetect->isActive());

  // Declined: the timer stays stopped until a command that resumes it ends.
  messages_.Clear();
  messages_.Answer(mrNo);
  RunGuarded([&] { w.tmrAutoDetectTimer(); });
  EXPECT_EQ(Messages(), std::vector<std::string>{ask});
  EXPECT_FALSE(w.tmrAutoDetect->isActive());
  // The port has to work again before Info, so that the command runs to its end and resumes the
  // timer.
  port.fail = TFailingPort::TFail::None;
  Trigger(w.actCorvaneInfo);
  EXPECT_TRUE(w.tmrAutoDetect->isActive());
}

TEST_F(ChipCommandsTest, OtherErrorInATickStopsTheTimer) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TFailingPort port(board);
  InstallPortBackend(&port);
  TfrmMain& w = Open(false);
  // Makes sure that the timer is running beforehand, so that finding it stopped below is the work
  // of the failed tick.
  w.ResumeAutoDetect();
  port.fail = TFailingPort::TFail::Error;
  RunGuarded([&] { w.tmrAutoDetectTimer(); });
  // The text of the exception is shown as it is, and it is the only message: unlike after a silent
  // abort, the user is not asked whether to go on.
  EXPECT_EQ(Messages(), std::vector<std::string>{"port failure"});
  EXPECT_EQ(messages_.Last().kind, mkError);
  EXPECT_FALSE(w.tmrAutoDetect->isActive());
}

// A Pro board whose chip is still erasing for a run that was stopped: the
// window's detection waits for the erase, the status line saying so while
// it does, and then finds the board.
TEST_F(CommandsTest, DetectionWaitsForAnEraseAStoppedRunLeftAndSaysSo) {
  TVirtualBoard board(TBoardKind::AldraPro);
  board.Timing().sectorEraseMicros = 50'000;
  // What the window shows as the erase ends, seen from the port.
  struct TWatch : test::TPortTap {
    explicit TWatch(TVirtualBoard& b) : TPortTap(&b), board(b) {}
    void After() override {
      if (window && shown.isEmpty() && !board.ChipBusy()) shown = window->lblStatus->text();
    }
    TVirtualBoard& board;
    TfrmMain* window = nullptr;
    QString shown;
  } watch(board);
  InstallPortBackend(&watch);
  {
    // The stopped run's last cycles: a sector erase, past its time-out window.
    TAldraProFlasher stopped;
    stopped.Open();
    for (uint32_t a : {0x5555u, 0x2AAAu}) stopped.WriteByte(a, a == 0x5555 ? 0xAA : 0x55);
    stopped.WriteByte(0x5555, 0x80);
    for (uint32_t a : {0x5555u, 0x2AAAu}) stopped.WriteByte(a, a == 0x5555 ? 0xAA : 0x55);
    stopped.WriteByte(0x20000, 0x30);
    for (int i = 0; i < 4; ++i) stopped.ReadByte(0);
  }
  ASSERT_TRUE(board.ChipBusy());
  TfrmMain& w = Open(false);
  w.SuspendAutoDetect();
  watch.window = &w;
  EXPECT_TRUE(w.DetectBoard());
  EXPECT_EQ(watch.shown.toStdString(),
            "The chip is still busy, most likely with an erase that a stopped run began: waiting up to 256 s for it "
            "to finish...");
  EXPECT_EQ(w.DetectionStatusText(), "Aldra Pro Detected");
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(board.FramingErrors(), 0u);
}

}  // namespace
}  // namespace aldrabm::testing
