// SPDX-License-Identifier: GPL-3.0-or-later
// The image and bank commands, driven through the window's own actions with
// real files in a temporary folder.
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

#include "base/uAbort.h"
#include "bios_id/uBiosDictionary.h"
#include "tests/ui/main/commands_test_util.h"
#include "ui/dialogs/uAppGuard.h"

namespace aldrabm::testing {
namespace {

const char* const kOverwrite = "Overwrite these banks?\r\n\r\n";

// ---------------------------------------------------------------- file dialogs

TEST(FileDialogs, FilterInQtNotation) {
  EXPECT_EQ(QtFileFilter("BIOS Files (*.bin)|*.bin|All Files (*.*)|*.*"),
            QStringLiteral("BIOS Files (*.bin);;All Files (*)"));
  EXPECT_EQ(QtFileFilter("Images|*.bin;*.rom"), QStringLiteral("Images (*.bin *.rom)"));
  EXPECT_EQ(QtFileFilter(""), QString());
}

TEST_F(CommandsTest, DialogsAreSetUpAsTheCommandsNeedThem) {
  TfrmMain& w = Open(false);
  EXPECT_EQ(w.dlgOpenBIOS.Kind, TFileDialogKind::Open);
  EXPECT_EQ(w.dlgSaveBIOS.Kind, TFileDialogKind::Save);

  QFileDialog open;
  ConfigureQtFileDialog(open, w.dlgOpenBIOS);
  EXPECT_EQ(open.acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_EQ(open.fileMode(), QFileDialog::ExistingFile);
  EXPECT_EQ(open.nameFilters(), (QStringList{QStringLiteral("BIOS Files (*.bin)"), QStringLiteral("Intel HEX (*.hex *.ihx)"),
                                             QStringLiteral("Motorola S-record (*.s19 *.s28 *.s37 *.srec *.mot)"),
                                             QStringLiteral("All Files (*)")}));
  EXPECT_EQ(open.selectedNameFilter(), QStringLiteral("BIOS Files (*.bin)"));

  QFileDialog save;
  w.dlgSaveBIOS.FileName = home_.File("old.bin");
  ConfigureQtFileDialog(save, w.dlgSaveBIOS);
  EXPECT_EQ(save.acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(save.fileMode(), QFileDialog::AnyFile);
  EXPECT_EQ(save.defaultSuffix(), QStringLiteral("bin"));
  // The program asks before replacing, in its own message form.
  EXPECT_TRUE(save.testOption(QFileDialog::DontConfirmOverwrite));
  EXPECT_EQ(save.directory().absolutePath(), QDir(QString::fromStdString(home_.Path())).absolutePath());
  EXPECT_TRUE(w.dlgSaveBIOS.Options & ofPathMustExist);
  EXPECT_TRUE(w.dlgOpenBIOS.Options & ofFileMustExist);
}

// ---------------------------------------------------------------- placement

struct TPlacementCase {
  const char* name;
  int blocks;     // size of the BIOS file in 256 KB blocks
  int row;        // selected node of eight empty 256 KB banks
  const char* warning;  // nullptr: loaded
  std::vector<TBankSizeClass> after;
};

class PlacementTest : public CommandsTest, public ::testing::WithParamInterface<TPlacementCase> {};

TEST_P(PlacementTest, BankOpenOnTwoMegabyteBoard) {
  const TPlacementCase& c = GetParam();
  TVirtualBoard board(TBoardKind::OrvikPro);
  TfrmMain& w = OpenWithBoard(board);
  ASSERT_EQ(w.FImage->BankCount(), 8);
  Select({c.row});
  dialogs_.ChooseFile(WriteFile("bios.bin", BiosImage(c.blocks, 0x40)));
  Trigger(w.actBankOpen);
  if (c.warning) {
    ASSERT_EQ(Messages(), std::vector<std::string>{c.warning});
    EXPECT_EQ(messages_.Last().kind, mkWarning);
    EXPECT_EQ(messages_.Last().buttons, mbsCancel);
    EXPECT_EQ(w.FImage->BankCount(), 8);
    EXPECT_TRUE(w.FImage->IsEmpty());
    EXPECT_EQ(w.SelectedCount(), 1);  // nothing rebuilt
  } else {
    EXPECT_TRUE(Messages().empty());  // only empty banks covered: nothing asked
    EXPECT_EQ(Classes(), c.after);
    EXPECT_EQ(w.lvBanksModel->rowCount(), w.FImage->BankCount());
    EXPECT_EQ(w.SelectedCount(), 0);
    const TFlashBank& loaded = w.FImage->GetBank(c.row);
    EXPECT_EQ(loaded.FileName, "bios.bin");
    EXPECT_EQ(loaded.BankNumber(), c.row + 1);
    EXPECT_TRUE(w.FImage->Modified);
  }
}

const char* const k1M = "You can only load a 1024KB image into Bank 1.";
const char* const k512 = "You can only load a 512KB image into Bank 1, 3, 5 or 7.";
const TBankSizeClass E = bsEmpty;

INSTANTIATE_TEST_SUITE_P(
    Cases, PlacementTest,
    ::testing::Values(TPlacementCase{"OneMegAtBank1", 4, 0, nullptr, {bs1M, E, E, E, E}},
                      TPlacementCase{"OneMegAtBank5", 4, 4, nullptr, {E, E, E, E, bs1M}},
                      TPlacementCase{"OneMegAtBank2", 4, 1, k1M, {}}, TPlacementCase{"OneMegAtBank3", 4, 2, k1M, {}},
                      TPlacementCase{"OneMegAtBank4", 4, 3, k1M, {}}, TPlacementCase{"OneMegAtBank6", 4, 5, k1M, {}},
                      TPlacementCase{"OneMegAtBank7", 4, 6, k1M, {}}, TPlacementCase{"OneMegAtBank8", 4, 7, k1M, {}},
                      TPlacementCase{"HalfMegAtBank2", 2, 1, k512, {}}, TPlacementCase{"HalfMegAtBank8", 2, 7, k512, {}},
                      TPlacementCase{"HalfMegAtBank3", 2, 2, nullptr, {E, E, bs512K, E, E, E, E}},
                      TPlacementCase{"HalfMegAtBank7", 2, 6, nullptr, {E, E, E, E, E, E, bs512K}},
                      TPlacementCase{"QuarterMegAtBank8", 1, 7, nullptr, {E, E, E, E, E, E, E, bs256K}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandsTest, QuarterMegIsDoubledOnTheAldraLite) {
  TVirtualBoard board(TBoardKind::AldraLite);
  TfrmMain& w = OpenWithBoard(board);
  ASSERT_EQ(w.FImage->BankCount(), 4);
  const std::vector<uint8_t> bios = BiosImage(1, 0x20);
  dialogs_.ChooseFile(WriteFile("small.bin", bios));
  Select({1});
  Trigger(w.actBankOpen);
  EXPECT_EQ(Messages(), std::vector<std::string>{k512});
  EXPECT_TRUE(w.FImage->IsEmpty());

  messages_.Clear();
  dialogs_.ChooseFile(home_.File("small.bin"));
  Select({0});
  Trigger(w.actBankOpen);
  EXPECT_TRUE(Messages().empty());
  // Both halves carry the image's end signature: two banks of the same BIOS.
  ASSERT_EQ(Classes(), (std::vector<TBankSizeClass>{bs256K, bs256K, E, E}));
  EXPECT_EQ(w.FImage->GetBank(0).Data.Bytes(), bios);
  EXPECT_EQ(w.FImage->GetBank(1).Data.Bytes(), bios);
}

TEST_F(CommandsTest, OverwriteQuestionListsTheReplacedBankIndented) {
  TVirtualBoard board(TBoardKind::OrvikPro);
  TfrmMain& w = OpenWithBoard(board);
  dialogs_.ChooseFile(WriteFile("old.bin", BiosImage(2, 0x30)));
  Select({0});
  Trigger(w.actBankOpen);
  ASSERT_EQ(w.FImage->GetBank(0).SizeClass(), bs512K);
  const std::string info = w.FImage->GetBank(0).GetInfoText();
  ASSERT_EQ(info, "File: old.bin\r\nSize: 512 KB        Banks: 1,2");
  // Each bank's text ends with its own blank line, indented as every other
  // line, the last bank's too; every line ends with CR LF.
  const std::string question =
      std::string(kOverwrite) + "   File: old.bin\r\n   Size: 512 KB        Banks: 1,2\r\n   \r\n";

  // Declined: nothing changes.
  const std::string small = WriteFile("new.bin", BiosImage(1, 0x50));
  dialogs_.ChooseFile(small);
  Select({0});
  messages_.Answer(mrNo);
  Trigger(w.actBankOpen);
  ASSERT_EQ(Messages(), std::vector<std::string>{question});
  EXPECT_EQ(messages_.Last().kind, mkConfirmation);
  EXPECT_EQ(messages_.Last().buttons, mbsYesNo);
  EXPECT_EQ(w.FImage->GetBank(0).FileName, "old.bin");

  // Accepted: the new 256 KB bank and one empty bank in its place.
  messages_.Clear();
  dialogs_.ChooseFile(small);
  Select({0});
  messages_.Answer(mrYes);
  Trigger(w.actBankOpen);
  EXPECT_EQ(Messages(), std::vector<std::string>{question});
  EXPECT_EQ(Classes(), (std::vector<TBankSizeClass>{bs256K, E, E, E, E, E, E, E}));
  EXPECT_EQ(w.FImage->GetBank(0).FileName, "new.bin");
}

TEST_F(CommandsTest, FileWithoutSignaturesEmptiesTheCoveredBanks) {
  TVirtualBoard board(TBoardKind::OrvikPro);
  TfrmMain& w = OpenWithBoard(board);
  SetBanks({kBlock, kBlock, 0, 0, 0, 0, 0, 0});
  dialogs_.ChooseFile(WriteFile("plain.bin", BiosImage(2, 0x60, false)));
  Select({0});
  messages_.Answer(mrYes);
  Trigger(w.actBankOpen);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].rfind(kOverwrite, 0), 0u);
  EXPECT_EQ(w.FImage->BankCount(), 8);
  EXPECT_TRUE(w.FImage->IsEmpty());
}

TEST_F(CommandsTest, FlashSizedFileCountsAsSavedOnlyOnceLoaded) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenWithBoard(board);
  const std::string whole = WriteFile("whole.bin", Concat({BiosImage(2, 1), BiosImage(2, 9)}));
  dialogs_.ChooseFile(whole);
  Select({0});
  Trigger(w.actBankOpen);
  EXPECT_EQ(Classes(), (std::vector<TBankSizeClass>{bs512K, bs512K}));
  EXPECT_FALSE(w.FImage->Modified);
  EXPECT_FALSE(Enabled(w.actImageSave));

  // A declined overwrite leaves the image as changed as it was.
  w.FImage->Modified = true;
  dialogs_.ChooseFile(whole);
  Select({0});
  messages_.Answer(mrNo);
  Trigger(w.actBankOpen);
  EXPECT_TRUE(w.FImage->Modified);
  // A refused placement too.
  dialogs_.ChooseFile(whole);
  Select({1});
  Trigger(w.actBankOpen);
  EXPECT_EQ(messages_.Last().text, k1M);
  EXPECT_TRUE(w.FImage->Modified);
}

TEST_F(CommandsTest, RefusedFilesChangeNothing) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenWithBoard(board);
  SetBanks({kBlock, 0, 0, 0}, false);
  const TFlashBank* first = &w.FImage->GetBank(0);

  // 300 KB: an invalid size, named with the sizes a bank takes.
  dialogs_.ChooseFile(WriteFile("odd.bin", std::vector<uint8_t>(0x4B000, 0x11)));
  Select({2});
  Trigger(w.actBankOpen);
  EXPECT_EQ(messages_.Last().text, "Flash image file is an invalid size: odd.bin holds 307200 bytes; a bank takes 32, "
                                   "64 or 128 KB (filled to a 256 KB bank) or a multiple of 256 KB.");
  EXPECT_EQ(messages_.Last().kind, mkError);
  EXPECT_EQ(w.FImage->BankCount(), 4);
  EXPECT_EQ(&w.FImage->GetBank(0), first);
  EXPECT_EQ(w.lvBanksModel->Record(0)->Bank, first);
  EXPECT_FALSE(w.FImage->Modified);

  // 2 MB into bank 2: too few banks behind it.
  messages_.Clear();
  dialogs_.ChooseFile(WriteFile("big.bin", BiosImage(8, 3)));
  Select({1});
  Trigger(w.actBankOpen);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], EListIndexError(4).what());
  EXPECT_EQ(w.FImage->BankCount(), 4);
  EXPECT_EQ(&w.FImage->GetBank(0), first);
  EXPECT_FALSE(w.FImage->Modified);
}

TEST_F(CommandsTest, BankOpenWithoutBoardFailsWithNoFlasher) {
  TfrmMain& w = Open(false);
  w.SuspendAutoDetect();
  dialogs_.ChooseFile(WriteFile("a.bin", BiosImage(1, 1)));
  Select({0});
  Trigger(w.actBankOpen);
  EXPECT_EQ(Messages(), std::vector<std::string>{"No flasher"});
  EXPECT_TRUE(w.FImage->IsEmpty());
}

// ---------------------------------------------------------------- image New, Open, Save

TEST_F(CommandsTest, ImageOpenAsksBeforeDroppingChanges) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenWithBoard(board);
  const std::string file = WriteFile("img.bin", Concat({BiosImage(1, 1), BiosImage(1, 2), BiosImage(2, 3)}));
  SetBanks({kBlock, 0, 0, 0}, true);
  const char* const ask = "BIOS image changed.  Save changes to a file?";

  // Cancel: nothing happens, no dialog opens.
  messages_.Answer(mrCancel);
  Trigger(w.actImageOpen);
  EXPECT_EQ(Messages(), std::vector<std::string>{ask});
  EXPECT_EQ(messages_.Last().buttons, mbsYesNoCancel);
  EXPECT_EQ(messages_.Last().kind, mkConfirmation);
  EXPECT_TRUE(dialogs_.fileCalls.empty());

  // Yes, with an empty bank: the Save button's rule holds, so no file is
  // offered (the banks after the gap would move up and read as other
  // banks), it says why, and nothing else happens.
  messages_.Clear();
  messages_.Answer(mrYes);
  Trigger(w.actImageOpen);
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[1].rfind("The image has an empty bank, so it cannot be saved as one file: nothing was saved", 0),
            0u)
      << Messages()[1];
  EXPECT_TRUE(dialogs_.fileCalls.empty());
  EXPECT_EQ(Classes(), (std::vector<TBankSizeClass>{bs256K, E, E, E}));

  // Yes on a whole image, then the save dialog cancelled: still nothing.
  SetBanks({kBlock, kBlock, kBlock, kBlock}, true);
  messages_.Answer(mrYes);
  Trigger(w.actImageOpen);
  ASSERT_EQ(dialogs_.fileCalls.size(), 1u);
  EXPECT_EQ(dialogs_.fileCalls[0].kind, TFileDialogKind::Save);
  EXPECT_EQ(Classes(), (std::vector<TBankSizeClass>{bs256K, bs256K, bs256K, bs256K}));

  // No: the file is opened; the copy mark goes.
  w.FCopySource = &w.FImage->GetBank(0);
  messages_.Answer(mrNo);
  dialogs_.ChooseFile(file);
  Trigger(w.actImageOpen);
  EXPECT_EQ(Classes(), (std::vector<TBankSizeClass>{bs256K, bs256K, bs512K}));
  EXPECT_EQ(w.lvBanksModel->rowCount(), 3);
  EXPECT_EQ(w.FCopySource, nullptr);
  EXPECT_FALSE(w.FImage->Modified);

  // Unchanged image: no question.
  messages_.Clear();
  dialogs_.ChooseFile(file);
  Trigger(w.actImageOpen);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(CommandsTest, ImageOpenOfAFileInAnotherFormatSaysSo) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenWithBoard(board);
  const std::string note = "seabios.bin holds no image in the boards' format (no image start signature); "
                           "its banks are shown empty.";
  // The image rules stay: a file without the start signature loads as empty banks.
  dialogs_.ChooseFile(WriteFile("seabios.bin", BiosImage(1, 0x41, false)));
  Trigger(w.actImageOpen);
  EXPECT_TRUE(w.FImage->IsEmpty());
  EXPECT_EQ(w.lblStatus->text().toStdString(), note);
  // The detection's text follows it and does not wipe it.
  RunGuarded([&] { w.tmrAutoDetectTimer(); });
  w.SuspendAutoDetect();
  EXPECT_EQ(w.lblStatus->text().toStdString(), note + " Aldra Pro Detected");

  // Files in the boards' format, and an empty file, get no such word.
  for (const std::string& file : {WriteFile("aldra.bin", BiosImage(1, 0x42)), WriteFile("empty.bin", {})}) {
    dialogs_.ChooseFile(file);
    Trigger(w.actImageOpen);
    RunGuarded([&] { w.tmrAutoDetectTimer(); });
    w.SuspendAutoDetect();
    EXPECT_EQ(w.lblStatus->text(), QStringLiteral("Aldra Pro Detected")) << file;
  }

  // Once the image changes, the word about the file goes.
  dialogs_.ChooseFile(WriteFile("seabios.bin", BiosImage(1, 0x41, false)));
  Trigger(w.actImageOpen);
  dialogs_.ChooseFile(WriteFile("one.bin", BiosImage(1, 0x43)));
  Select({0});
  Trigger(w.actBankOpen);
  RunGuarded([&] { w.tmrAutoDetectTimer(); });
  w.SuspendAutoDetect();
  EXPECT_EQ(w.lblStatus->text(), QStringLiteral("Aldra Pro Detected"));
}

TEST_F(CommandsTest, ImageOpenOfAnInvalidSizeShowsTheFailedImage) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenWithBoard(board);
  w.FCopySource = &w.FImage->GetBank(1);
  dialogs_.ChooseFile(WriteFile("bad.bin", std::vector<uint8_t>(0x4B000, 0)));
  Trigger(w.actImageOpen);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Flash image file is an invalid size"});
  EXPECT_EQ(w.FImage->BankCount(), 0);
  EXPECT_EQ(w.lvBanksModel->rowCount(), 0);
  EXPECT_EQ(w.FCopySource, nullptr);
}

TEST_F(CommandsTest, ImageSaveAndQuerySaveWriteTheWholeImage) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenWithBoard(board, true);
  SetBanks({kBlock, kBlock, 2 * kBlock}, true);
  const std::string target = home_.File("out.bin");
  dialogs_.ChooseFile(target);
  w.UpdateActions();
  QTest::mouseClick(w.btnImageSave, Qt::LeftButton);
  ASSERT_TRUE(FileExists(target));
  std::vector<uint8_t> expected;
  for (int k = 0; k < 3; ++k)
    expected.insert(expected.end(), w.FImage->GetBank(k).Data.Bytes().begin(), w.FImage->GetBank(k).Data.Bytes().end());
  EXPECT_EQ(ReadWholeFile(target), expected);
  EXPECT_FALSE(w.FImage->Modified);
  EXPECT_EQ(dialogs_.fileCalls.back().defaultExt, "bin");

  // Save offered through the question before an Open.
  w.FImage->Modified = true;
  std::remove(target.c_str());
  messages_.Answer(mrYes);
  dialogs_.ChooseFile(target);  // save
  Trigger(w.actImageOpen);      // then the open dialog is cancelled
  EXPECT_EQ(ReadWholeFile(target), expected);
  EXPECT_EQ(dialogs_.fileCalls.back().kind, TFileDialogKind::Open);
}

TEST_F(CommandsTest, NewDropsTheCopyMark) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenWithBoard(board);
  SetBanks({kBlock, kBlock, 0, 0}, false);
  Select({0});
  Trigger(w.actBankCopy);
  Select({1});
  EXPECT_TRUE(Enabled(w.actBankPaste));
  Trigger(w.actImageNew);
  EXPECT_TRUE(Messages().empty());  // an image nobody changed: nothing asked
  EXPECT_TRUE(w.FImage->IsEmpty());
  EXPECT_EQ(w.FCopySource, nullptr);
  Select({1});
  EXPECT_FALSE(Enabled(w.actBankPaste));
}

// New is one keystroke (Ctrl+N) from a read nobody saved yet: a changed image
// is offered to be saved first, as before Open and Read. Cancel keeps it, Yes
// saves it whole, No drops it.
TEST_F(CommandsTest, NewAsksBeforeDroppingAChangedImage) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenWithBoard(board);
  SetBanks({kBlock, kBlock, kBlock, kBlock}, true);
  const std::vector<uint8_t> first = w.FImage->GetBank(0).Data.Bytes();
  messages_.Answer(mrCancel);
  Trigger(w.actImageNew);
  EXPECT_EQ(Messages(), std::vector<std::string>{"BIOS image changed.  Save changes to a file?"});
  EXPECT_FALSE(w.FImage->IsEmpty()) << "Cancel dropped the image";

  const std::string target = home_.File("kept.bin");
  messages_.Answer(mrYes);
  dialogs_.ChooseFile(target);
  Trigger(w.actImageNew);
  EXPECT_TRUE(w.FImage->IsEmpty());
  const std::vector<uint8_t> saved = ReadWholeFile(target);
  ASSERT_EQ(saved.size(), 4u * kBlock);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), saved.begin()));

  SetBanks({kBlock, kBlock, kBlock, kBlock}, true);
  messages_.Clear();
  messages_.Answer(mrNo);
  Trigger(w.actImageNew);
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_TRUE(w.FImage->IsEmpty());
}

// ---------------------------------------------------------------- Clear, Save, Copy, Paste

TEST_F(CommandsTest, ClearReplacesEachSelectedBankByEmptySlots) {
  TVirtualBoard board(TBoardKind::OrvikPro);
  TfrmMain& w = OpenWithBoard(board);
  SetBanks({4 * kBlock, 2 * kBlock, kBlock, kBlock});
  Select({0});
  Trigger(w.actBankClear);
  EXPECT_EQ(Classes(), (std::vector<TBankSizeClass>{E, E, E, E, bs512K, bs256K, bs256K}));
  EXPECT_EQ(w.SelectedCount(), 0);
  Select({4, 6});
  Trigger(w.actBankClear);
  EXPECT_EQ(Classes(), (std::vector<TBankSizeClass>{E, E, E, E, E, E, bs256K, E}));
  EXPECT_TRUE(w.FImage->Modified);
}

TEST_F(CommandsTest, SaveOfSelectedBanksWritesThemInListOrder) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenWithBoard(board);
  SetBanks({kBlock, kBlock, kBlock, 0}, false);
  const std::string target = home_.File("two.bin");
  dialogs_.ChooseFile(target);
  // Selected bottom first: the file still holds the upper bank first.
  Select({2, 0});
  Trigger(w.actBankSave);
  EXPECT_EQ(ReadWholeFile(target), Concat({w.FImage->GetBank(0).Data.Bytes(), w.FImage->GetBank(2).Data.Bytes()}));
  EXPECT_FALSE(w.FImage->Modified);
  // Cancelled dialog: nothing written.
  std::remove(target.c_str());
  Select({0});
  Trigger(w.actBankSave);
  EXPECT_FALSE(FileExists(target));
}

TEST_F(CommandsTest, CopyMarkFollowsTheCopiedBank) {
  TVirtualBoard board(TBoardKind::OrvikPro);
  TfrmMain& w = OpenWithBoard(board);
  SetBiosBanks({2, 1, 1, 1, 0, 0, 0});
  Select({1});
  Trigger(w.actBankCopy);
  EXPECT_EQ(w.CopySourceIndex(), 1);
  EXPECT_FALSE(Enabled(w.actBankPaste));  // the copied bank itself

  // Clear of a bank before the copied one splits it: the mark moves along.
  Select({3});
  Trigger(w.actBankCopy);
  const TFlashBank* copied = &w.FImage->GetBank(3);
  const std::vector<uint8_t> bytes = copied->Data.Bytes();
  Select({0});
  Trigger(w.actBankClear);  // the 512 KB bank becomes two empty banks
  EXPECT_EQ(w.FCopySource, copied);
  EXPECT_EQ(w.CopySourceIndex(), 4);
  Select({3});
  EXPECT_TRUE(Enabled(w.actBankPaste));  // the bank before it is another bank now
  Select({4});
  EXPECT_FALSE(Enabled(w.actBankPaste));
  Select({0});
  Trigger(w.actBankPaste);
  EXPECT_EQ(w.FImage->GetBank(0).Data.Bytes(), bytes);

  // Clear of the copied bank drops the mark, and Paste closes.
  Select({4});
  Trigger(w.actBankClear);
  EXPECT_EQ(w.FCopySource, nullptr);
  Select({2});
  EXPECT_FALSE(Enabled(w.actBankPaste));
}

TEST_F(CommandsTest, PasteAfterAShrinkingPasteTakesTheCopiedBank) {
  // A 256 KB bank pasted over a 1 MB one leaves four banks where one stood:
  // the copied bank behind it moves, and Paste still takes that bank.
  TVirtualBoard board(TBoardKind::OrvikPro);
  TfrmMain& w = OpenWithBoard(board);
  SetBiosBanks({4, 1, 2, 1});  // banks 1 (1 MB), 5, 6 (512 KB), 8
  const std::vector<uint8_t> small = w.FImage->GetBank(1).Data.Bytes();
  const std::vector<uint8_t> last = w.FImage->GetBank(3).Data.Bytes();
  Select({1});
  Trigger(w.actBankCopy);
  Select({0});
  messages_.Answer(mrYes);
  Trigger(w.actBankPaste);
  ASSERT_EQ(Classes(), (std::vector<TBankSizeClass>{bs256K, E, E, E, bs256K, bs512K, bs256K}));
  EXPECT_EQ(w.CopySourceIndex(), 4);
  // Paste onto the last bank: the copied 256 KB bank, not whatever stands at index 1.
  Select({6});
  messages_.Answer(mrYes);
  Trigger(w.actBankPaste);
  EXPECT_EQ(w.FImage->GetBank(6).Data.Bytes(), small);
  EXPECT_NE(w.FImage->GetBank(6).Data.Bytes(), last);
  EXPECT_EQ(Classes(), (std::vector<TBankSizeClass>{bs256K, E, E, E, bs256K, bs512K, bs256K}));

  // Paste over the copied bank itself (the 512 KB bank at 5 covers it): the
  // mark goes with it and Paste closes.
  Select({5});
  Trigger(w.actBankCopy);
  Select({4});
  messages_.Answer(mrYes);
  Trigger(w.actBankPaste);
  EXPECT_EQ(w.FCopySource, nullptr);
  Select({0});
  EXPECT_FALSE(Enabled(w.actBankPaste));
}

TEST_F(CommandsTest, OpenAndReadDropTheCopyMark) {
  TVirtualBoard board(TBoardKind::AldraPro);
  board.Flash() = BiosImage(4, 0x40);
  TfrmMain& w = OpenWithBoard(board);
  SetBiosBanks({1, 1, 0, 0}, false);
  Select({0});
  Trigger(w.actBankCopy);
  dialogs_.ChooseFile(WriteFile("image.bin", Concat({BiosImage(1, 1), BiosImage(1, 2), BiosImage(2, 3)})));
  Trigger(w.actImageOpen);
  EXPECT_EQ(w.FCopySource, nullptr);
  Select({1});
  EXPECT_FALSE(Enabled(w.actBankPaste));

  Select({0});
  Trigger(w.actBankCopy);
  Trigger(w.actCorvaneRead);
  EXPECT_EQ(w.FCopySource, nullptr);
  Select({0});
  EXPECT_FALSE(Enabled(w.actBankPaste));
}

TEST_F(CommandsTest, PasteCopiesTheBankAndRestartsTheTimerInEveryCase) {
  TVirtualBoard board(TBoardKind::OrvikPro);
  TfrmMain& w = OpenWithBoard(board);
  SetBiosBanks({1, 1, 2, 0, 0, 0, 0});
  const std::vector<uint8_t> source = w.FImage->GetBank(0).Data.Bytes();
  Select({0});
  Trigger(w.actBankCopy);

  // Onto an empty bank: nothing asked.
  Select({4});
  w.SuspendAutoDetect();
  Trigger(w.actBankPaste);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(w.FImage->GetBank(4).Data.Bytes(), source);
  EXPECT_EQ(w.FImage->GetBank(4).FileName, "bank1.bin");
  EXPECT_TRUE(w.tmrAutoDetect->isActive());
  EXPECT_TRUE(w.FImage->Modified);

  // Declined over a bank with data.
  Select({1});
  w.SuspendAutoDetect();
  messages_.Answer(mrNo);
  Trigger(w.actBankPaste);
  EXPECT_EQ(messages_.Last().text.rfind(kOverwrite, 0), 0u);
  EXPECT_NE(w.FImage->GetBank(1).Data.Bytes(), source);
  EXPECT_TRUE(w.tmrAutoDetect->isActive());

  // Failing: a 512 KB bank pasted at an even bank.
  Select({2});
  Trigger(w.actBankCopy);
  Select({1});
  w.SuspendAutoDetect();
  Trigger(w.actBankPaste);
  EXPECT_EQ(messages_.Last().text, k512);
  EXPECT_TRUE(w.tmrAutoDetect->isActive());

  // Onto a range that holds the copied bank itself: the data was copied
  // first, and the mark goes with the replaced bank.
  SetBiosBanks({1, 2, 0, 0, 0, 0, 0});
  const std::vector<uint8_t> copied = w.FImage->GetBank(1).Data.Bytes();
  Select({1});
  Trigger(w.actBankCopy);
  Select({0});
  messages_.Answer(mrYes);
  Trigger(w.actBankPaste);
  EXPECT_EQ(Classes(), (std::vector<TBankSizeClass>{bs512K, E, E, E, E, E, E}));
  EXPECT_EQ(w.FImage->GetBank(0).Data.Bytes(), copied);
  EXPECT_EQ(w.FCopySource, nullptr);
  EXPECT_EQ(w.lvBanksModel->rowCount(), 7);
}

// ---------------------------------------------------------------- Rename, Select All

TEST_F(CommandsTest, RenameProposesTheDescriptionAndStoresTheAnswer) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenWithBoard(board);
  SetBanks({kBlock, kBlock, 0, 0});
  Select({1});
  const std::string digest = w.FImage->GetBank(1).GetDigest();

  dialogs_.CancelInput();
  Trigger(w.actBankRename);
  ASSERT_EQ(dialogs_.inputCalls.size(), 1u);
  EXPECT_EQ(dialogs_.inputCalls[0].caption, "BIOS Description");
  EXPECT_EQ(dialogs_.inputCalls[0].prompt, "Description for BIOS idenitified by MD5 code\r\n0x" + digest);
  EXPECT_EQ(dialogs_.inputCalls[0].initial, "<Unknown>");
  EXPECT_FALSE(w.FDictionary->Modified);

  // OK without a change stores "<Unknown>".
  dialogs_.EnterText("<Unknown>");
  Trigger(w.actBankRename);
  EXPECT_TRUE(w.FDictionary->Modified);
  EXPECT_EQ(w.FDictionary->Entries().Count(), 1u);

  dialogs_.EnterText("Board X rev 2");
  Trigger(w.actBankRename);
  EXPECT_EQ(w.FDictionary->Lookup(digest), "Board X rev 2");
  EXPECT_EQ(w.lvBanksModel->Record(1)->Description, "Board X rev 2");
  EXPECT_EQ(w.SelectedCount(), 1);  // only the descriptions change
  EXPECT_EQ(dialogs_.inputCalls.back().initial, "<Unknown>");
}

TEST_F(CommandsTest, SelectAllFromThePopupMenu) {
  TfrmMain& w = Open(false);
  w.SuspendAutoDetect();
  w.actBankSelectAll->trigger();
  EXPECT_EQ(w.SelectedCount(), w.FImage->BankCount());
  EXPECT_TRUE(w.popBank->actions().contains(w.actBankSelectAll));
}

// ---------------------------------------------------------------- keyboard

TEST_F(CommandsTest, KeysGoThroughTheActionsAndTheirRules) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenWithBoard(board, true);
  SetBiosBanks({1, 1, 0, 0});
  const std::vector<uint8_t> first = w.FImage->GetBank(0).Data.Bytes();
  QWidget* list = w.lvBanks;
  list->setFocus();
  auto press = [&](QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    w.UpdateActions();
    QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
  };

  // Copy, and Paste closed on the copied bank itself.
  Select({0});
  press(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(w.FCopySource, &w.FImage->GetBank(0));
  press(list, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(w.FImage->BankCount(), 4);
  EXPECT_TRUE(Messages().empty());
  // Paste onto an empty bank.
  Select({2});
  press(list, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(w.FImage->GetBank(2).Data.Bytes(), first);

  // Select All.
  press(list, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(w.SelectedCount(), 4);

  // F2: Rename, only for one bank with data.
  press(list, Qt::Key_F2);
  EXPECT_TRUE(dialogs_.inputCalls.empty());
  Select({1});
  dialogs_.EnterText("Typed name");
  press(list, Qt::Key_F2);
  ASSERT_EQ(dialogs_.inputCalls.size(), 1u);
  EXPECT_EQ(w.FDictionary->Lookup(w.FImage->GetBank(1).GetDigest()), "Typed name");

  // Ctrl+C in the port box is the box's own.
  Select({1});
  w.ddCorvanePortAddress->setFocus();
  press(w.ddCorvanePortAddress->lineEdit(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(w.FCopySource, &w.FImage->GetBank(0));

  // The image commands anywhere in the window: Save is closed while a bank is
  // empty, Open asks for a file, New empties the image.
  press(list, Qt::Key_S, Qt::ControlModifier);
  EXPECT_TRUE(dialogs_.fileCalls.empty());
  SetBiosBanks({1, 1, 2}, true);
  press(list, Qt::Key_S, Qt::ControlModifier);
  ASSERT_EQ(dialogs_.fileCalls.size(), 1u);
  EXPECT_EQ(dialogs_.fileCalls.back().kind, TFileDialogKind::Save);
  w.FImage->Modified = false;
  press(w.ddCorvanePortAddress->lineEdit(), Qt::Key_O, Qt::ControlModifier);
  ASSERT_EQ(dialogs_.fileCalls.size(), 2u);
  EXPECT_EQ(dialogs_.fileCalls.back().kind, TFileDialogKind::Open);
  press(list, Qt::Key_N, Qt::ControlModifier);
  EXPECT_TRUE(w.FImage->IsEmpty());
}

}  // namespace
}  // namespace aldrabm::testing
