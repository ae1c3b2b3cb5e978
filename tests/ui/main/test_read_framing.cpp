// SPDX-License-Identifier: GPL-3.0-or-later
// The window's Read and Verify read with the framing a write would: the fast
// one only once the board has proven it since it was last found, else the
// described one, and the Framing setting forces either. A board that does
// not follow the fast framing (no-fast-latch on the Aldra Pro,
// three-write-clock on the Aldra Lite) is read exactly all the same, and the
// status line says once why it is read in the described framing. A data line
// stuck at 0 fails Verify and the erase dialog's blank check as the bad cable
// it is.
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>
#include <random>

#include "tests/support/image_builders.h"
#include "tests/ui/main/commands_test_util.h"
#include "ui/dialogs/fErase.h"

namespace aldrabm::testing {
namespace {

// An image as BIOS images are: code-like bytes in a few places, long runs of
// 0xFF and of 0x00 elsewhere, so that much of a sample reads one value.
std::vector<uint8_t> TypicalImage(size_t size, size_t bank, uint32_t seed) {
  std::vector<uint8_t> bytes(size, 0xFF);
  std::mt19937 rng(seed);
  auto fill = [&](size_t from, size_t count) {
    for (size_t i = from; i < from + count && i < size; ++i) bytes[i] = static_cast<uint8_t>(rng());
  };
  fill(0x00000, 0x6000);
  fill(0x31000, 0x2800);
  std::fill(bytes.begin() + 0x50000, bytes.begin() + 0x58000, 0x00);
  fill(size - 0x20000, 0x20000);  // the boot block at the top
  // The signatures that split the flash into banks on reading.
  std::copy(std::begin(test::kStartSignature), std::end(test::kStartSignature), bytes.begin());
  for (size_t end = bank; end <= size; end += bank)
    std::copy(std::begin(test::kEndSignature), std::end(test::kEndSignature), bytes.begin() + static_cast<long>(end - 32));
  return bytes;
}

struct TCase {
  const char* name;
  TBoardKind kind;
  bool lite;
};

const TCase kCases[] = {{"AldraPro", TBoardKind::AldraPro, false}, {"AldraLite", TBoardKind::AldraLite, true}};

class ReadFramingTest : public CommandsTest, public ::testing::WithParamInterface<TCase> {
 protected:
  // The Lite holds no bank smaller than 512 KB.
  size_t Bank() const { return GetParam().lite ? 2 * test::kBlock : test::kBlock; }
  void Misframe(TVirtualBoard& board) {
    if (GetParam().lite)
      board.Faults().threeWriteClock = true;
    else
      board.Faults().noFastLatch = true;
  }
  // Read, then Verify of what was read: both succeed and the image holds the chip.
  void ReadAndVerify(TfrmMain& w, const std::vector<uint8_t>& chip) {
    Trigger(w.actCorvaneRead);
    std::vector<uint8_t> held;
    for (int k = 0; k < w.FImage->BankCount(); ++k)
      held.insert(held.end(), w.FImage->GetBank(k).Data.Bytes().begin(), w.FImage->GetBank(k).Data.Bytes().end());
    EXPECT_TRUE(held == chip) << "the image does not hold the chip";
    Trigger(w.actCorvaneVerify);
    const std::vector<std::string> m = Messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].rfind("Finished reading flash memory in ", 0), 0u) << m[0];
    EXPECT_EQ(m[1].rfind("Successfully verified flash memory in ", 0), 0u) << m[1];
  }
};

INSTANTIATE_TEST_SUITE_P(Boards, ReadFramingTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ReadFramingTest, ABoardThatDoesNotFollowTheFastFramingIsReadAndVerifiedExactly) {
  for (const char* setting : {"", "described"}) {
    SCOPED_TRACE(*setting ? "Framing=described" : "auto");
    messages_.Clear();
    TVirtualBoard board(GetParam().kind);
    const std::vector<uint8_t> chip = TypicalImage(board.FlashSize(), Bank(), 7);
    board.Flash() = chip;
    Misframe(board);
    if (*setting) WriteSettings(std::string("[System]\r\nFraming=") + setting + "\r\n");
    TfrmMain& w = OpenWithBoard(board);
    ReadAndVerify(w, chip);
    // The Lite sees the proof's fast cycles as misframed; the Pro board's
    // latches take any byte, so its cycles stay well framed.
    if (!GetParam().lite) {
      EXPECT_EQ(board.FramingErrors(), 0u) << board.LastFramingError();
    }
    EXPECT_EQ(w.ActiveFlasher().Framing(), TFraming::Described);
    if (*setting) {
      EXPECT_EQ(w.FramingNote, "") << "a forced framing needs no proof";
    } else {
      EXPECT_NE(w.FramingNote.find("does not prove the fast framing"), std::string::npos) << w.FramingNote;
      EXPECT_NE(w.StatusNotes().find(w.FramingNote), std::string::npos);
    }
    window_.reset();
    InstallPortBackend(nullptr);
    WriteSettings("");
  }
}

TEST_P(ReadFramingTest, AProvenBoardIsReadFastUntilItIsLost) {
  TVirtualBoard board(GetParam().kind);
  const std::vector<uint8_t> chip = TypicalImage(board.FlashSize(), Bank(), 9);
  board.Flash() = chip;
  TfrmMain& w = OpenWithBoard(board);
  TAldraFlasher& flasher = w.ActiveFlasher();
  EXPECT_EQ(flasher.Framing(), TFraming::Described) << "nothing is proven before the first read";
  ReadAndVerify(w, chip);
  EXPECT_EQ(w.FramingNote, "");
  EXPECT_NE(flasher.Framing(), TFraming::Described);
  // The proof ran once: the Verify after the Read used it as it stood.
  const uint64_t reads = board.ChipReads();
  messages_.Clear();
  w.FImage->Modified = false;  // nothing to save before the next Read
  ReadAndVerify(w, chip);
  const uint64_t perRound = board.ChipReads() - reads;
  EXPECT_LT(perRound, 4 * static_cast<uint64_t>(board.FlashSize()) + 1000) << "the proof ran again";
  // The board goes away: whatever it proved goes with it.
  board.Faults().noBoard = true;
  EXPECT_FALSE(w.DetectBoard());
  EXPECT_EQ(flasher.Framing(), TFraming::Described);
  board.Faults().noBoard = false;
  EXPECT_TRUE(w.DetectBoard());
  EXPECT_EQ(flasher.Framing(), TFraming::Described);
}

// A flaky cable on a board that holds exactly the image: Verify reads a byte
// that differs again until three reads agree before it counts, whichever
// reads the cable flips.
TEST_F(CommandsTest, VerifyOverAFlakyCablePassesInEverySeed) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    messages_.Clear();
    TVirtualBoard board(TBoardKind::AldraPro, 0x378, seed);
    TfrmMain& w = OpenWithBoard(board);
    SetBiosBanks({1, 1, 1, 1}, false);
    std::vector<uint8_t> image;
    for (int k = 0; k < w.FImage->BankCount(); ++k)
      image.insert(image.end(), w.FImage->GetBank(k).Data.Bytes().begin(), w.FImage->GetBank(k).Data.Bytes().end());
    board.Flash() = image;
    board.Faults().flakyPpm = 300;
    Trigger(w.actCorvaneVerify);
    const std::vector<std::string> m = Messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].rfind("Successfully verified flash memory in ", 0), 0u) << m[0];
    window_.reset();
    InstallPortBackend(nullptr);
  }
}

// A data line stuck at 0 (status line 4: data bits 1 and 5), which the Aldra
// device code cannot show: Verify, the erase dialog's blank check and
// Flash's read-back name the stuck bit as a bad cable, never a difference at
// an address.
enum class TStuckCommand { Verify, Erase, Flash };

class StuckLineTest : public CommandsTest, public ::testing::WithParamInterface<TStuckCommand> {};

INSTANTIATE_TEST_SUITE_P(Commands, StuckLineTest,
                         ::testing::Values(TStuckCommand::Verify, TStuckCommand::Erase, TStuckCommand::Flash),
                         [](const auto& info) {
                           return std::string(info.param == TStuckCommand::Verify  ? "Verify"
                                              : info.param == TStuckCommand::Erase ? "Erase"
                                                                                   : "Flash");
                         });

TEST_P(StuckLineTest, NamesTheLineAsABadCable) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenWithBoard(board);
  SetBiosBanks({1, 1, 1, 1}, false);
  std::vector<uint8_t> image;
  for (int k = 0; k < w.FImage->BankCount(); ++k)
    image.insert(image.end(), w.FImage->GetBank(k).Data.Bytes().begin(), w.FImage->GetBank(k).Data.Bytes().end());
  board.Flash() = image;
  board.Faults().stuckLine = 4;
  board.Faults().stuckLevel = 0;
  std::string range = "from 0x040000 to 0x07FFFF";
  switch (GetParam()) {
    case TStuckCommand::Erase:
      QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<TfrmErase*>(QApplication::activeModalWidget());
        if (!form) return;
        for (int n = 1; n <= TfrmErase::kBankCount; ++n)
          if (form->BankBox(n)->isEnabled()) form->BankBox(n)->setChecked(n == 2);
        form->btnErase->click();
        if (form->isVisible()) form->btnCancel->click();
      });
      Trigger(w.actCorvaneErase);
      break;
    case TStuckCommand::Verify:
      Select({1});
      Trigger(w.actBankVerify);
      break;
    case TStuckCommand::Flash:
      // The read of what the bank holds, for its backup, finds the line over
      // the whole bank before anything is erased.
      messages_.Answer(mrYes);  // Flash selected banks?
      Select({1});
      Trigger(w.actBankFlash);
      break;
  }
  const std::vector<std::string> m = Messages();
  ASSERT_FALSE(m.empty());
  const std::string& last = m.back();
  EXPECT_EQ(last.rfind("Data bit ", 0), 0u) << last;
  EXPECT_NE(last.find(" read only as 0 " + range + ": its line is stuck.\r\n"
                      "This is usually caused by a bad parallel cable."),
            std::string::npos)
      << last;
  EXPECT_TRUE(last.find("bit 1 ") != std::string::npos || last.find("bit 5 ") != std::string::npos) << last;
  EXPECT_EQ(m.size(), GetParam() == TStuckCommand::Flash ? 2u : 1u);
  // Each reads the range before it changes it (a backup, a verify), so the
  // cable is named before the board is touched.
  EXPECT_EQ(board.SectorErases() + board.ChipErases(), 0u);
  EXPECT_TRUE(board.Flash() == image);
}

}  // namespace
}  // namespace aldrabm::testing
