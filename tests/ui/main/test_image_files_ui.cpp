// SPDX-License-Identifier: GPL-3.0-or-later
// Image files as users bring them to the desktop program: a small image that
// fills its bank as the user chooses, Intel HEX and S-record opened and
// saved, and a Read of a flash of one value kept on request.
#include <QFileDialog>

#include "image/uImageFormats.h"
#include "tests/ui/main/commands_test_util.h"
#include "ui/dialogs/uAppGuard.h"

namespace aldrabm::testing {
namespace {

// Drives the main window's open, save and Read actions against a simulated board and compares the
// resulting banks, files, messages and status line. A test builds bytes, writes them to a file
// encoded by its name, queues the file choice and any answer, and only then triggers the action,
// because the dialogs come up while the action runs. The fixtures share the window, the queued
// dialog choices and the message log, so a test that looks for one exact list of messages needs a
// log with nothing earlier in it. Two parameterised fixtures run one body over a table of answers
// and outcomes.
const char* const kFillQuestion =
    "old.hex is a 128 KB image; a bank is 256 KB.\r\n\r\nRepeat the image until the bank is full, or place it at the "
    "top of the bank with 0xFF below?";

// The step of 11 alone would repeat every 256 bytes; adding i / 509 shifts the pattern as it goes,
// so bytes 0 and 256 are both 0 but byte 512 is 1. A copy placed some pages off therefore does not
// compare equal by accident.
std::vector<uint8_t> SmallImage(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 11 + i / 509);
  return bytes;
}

class ImageFilesTest : public CommandsTest {
 protected:
  // The name alone decides the encoding, so the same bytes become Intel HEX as old.hex and
  // S-records as tiny.s19. The file on disk is then longer than the image, and the sizes in the
  // expected messages are those of the decoded bytes.
  std::string WriteAs(const std::string& name, const std::vector<uint8_t>& image) {
    return WriteFile(name, EncodeImage(image, ImageFormatForName(name)));
  }
};

struct TFillCase {
  const char* name;
  // The modal result queued for the question: mrYes stands for Repeat, mrNo for At the top, as the
  // captions replace Yes and No in that order.
  int answer;
  bool top;  // the bank holds the image at the top, 0xFF below
  const char* status;  // nullptr: nothing loaded
};

class SmallImageTest : public ImageFilesTest, public ::testing::WithParamInterface<TFillCase> {};

TEST_P(SmallImageTest, BankOpenAsksHowTheImageFillsItsBank) {
  const TFillCase& c = GetParam();
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenWithBoard(board);
  const std::vector<uint8_t> image = SmallImage(0x20000);
  dialogs_.ChooseFile(WriteAs("old.hex", image));
  Select({1});
  messages_.Answer(c.answer);
  Trigger(w.actBankOpen);
  ASSERT_EQ(Messages(), std::vector<std::string>{kFillQuestion});
  EXPECT_EQ(messages_.Last().kind, mkConfirmation);
  EXPECT_EQ(messages_.Last().buttons, mbsYesNoCancel);
  EXPECT_EQ(messages_.Last().captions, "&Repeat/At the &top/Cancel");
  // The captions are the question's own: the next box has the usual ones.
  EXPECT_STREQ(ButtonCaption(mbYes), "&Yes");
  if (!c.status) {
    // Cancel must leave no trace: neither a bank nor a Modified flag that would later count as
    // unsaved work.
    EXPECT_TRUE(w.FImage->IsEmpty());
    EXPECT_FALSE(w.FImage->Modified);
    return;
  }
  const TFlashBank& bank = w.FImage->GetBank(1);
  ASSERT_EQ(bank.Data.Size(), kBlock);
  // Both layouts come from one loop. For the top, 128 KB of 0xFF go in first and the loop adds the
  // image once; for Repeat the vector starts empty and the loop adds it twice. Either way it ends
  // at exactly 256 KB.
  std::vector<uint8_t> expected;
  if (c.top) expected.assign(kBlock - image.size(), 0xFF);
  while (expected.size() < kBlock) expected.insert(expected.end(), image.begin(), image.end());
  EXPECT_EQ(bank.Data.Bytes(), expected);
  EXPECT_EQ(bank.FileName, "old.hex");
  EXPECT_EQ(w.lblStatus->text().toStdString(), c.status);
  // The next probe keeps it in front of what it says of the board.
  RunGuarded([&] { w.tmrAutoDetectTimer(); });
  w.SuspendAutoDetect();
  // The fill notice comes first and the probe's text follows after one space, so detecting the
  // board does not wipe out what the user was just told.
  EXPECT_EQ(w.lblStatus->text().toStdString(), std::string(c.status) + " Aldra Pro Detected");
  EXPECT_TRUE(w.FImage->Modified);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SmallImageTest,
    ::testing::Values(TFillCase{"Repeat", mrYes, false, "old.hex: 128 KB image repeated 2 times to fill the 256 KB bank."},
                      TFillCase{"AtTheTop", mrNo, true,
                                "old.hex: 128 KB image placed at the top of the 256 KB bank, 0xFF below."},
                      TFillCase{"Cancel", mrCancel, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The 32 KB image fills a 256 KB bank with 8 copies, and the Lite doubles that to 512 KB, so 16
// copies are compared. The size is asserted first because the loop reads a whole image length at
// each step.
TEST_F(ImageFilesTest, OnTheLiteAFilledBankIsDoubledAsA256KImageIs) {
  TVirtualBoard board(TBoardKind::AldraLite);
  TfrmMain& w = OpenWithBoard(board);
  const std::vector<uint8_t> image = SmallImage(0x8000);
  dialogs_.ChooseFile(WriteAs("tiny.s19", image));
  Select({2});
  messages_.Answer(mrYes);
  Trigger(w.actBankOpen);
  ASSERT_EQ(w.FImage->GetBank(2).Data.Size(), 2 * kBlock);
  const std::vector<uint8_t> bytes = w.FImage->GetBank(2).Data.Bytes();
  for (size_t at = 0; at < bytes.size(); at += image.size())
    ASSERT_TRUE(std::equal(image.begin(), image.end(), bytes.begin() + static_cast<long>(at))) << at;
}

TEST_F(ImageFilesTest, SizesThatFillNoBankAreRefusedNamingThoseThatDo) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenWithBoard(board);
  dialogs_.ChooseFile(WriteFile("odd.bin", std::vector<uint8_t>(100000, 0x11)));
  Select({0});
  Trigger(w.actBankOpen);
  // The list holds the refusal alone, so an unusable size is turned down without the fill question
  // being asked.
  EXPECT_EQ(Messages(), std::vector<std::string>{"Flash image file is an invalid size: odd.bin holds 100000 bytes; a "
                                                 "bank takes 32, 64 or 128 KB (filled to a 256 KB bank) or a multiple "
                                                 "of 256 KB."});
  EXPECT_TRUE(w.FImage->IsEmpty());
}

TEST_F(ImageFilesTest, TextImagesOpenAndSaveInTheFormatOfTheirName) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenWithBoard(board);
  const std::vector<uint8_t> flash = aldrabm::test::BiosBytes(4, {0, 1, 2, 3}, true, 0x21);  // four 256 KB images
  dialogs_.ChooseFile(WriteAs("flash.s28", flash));
  Trigger(w.actImageOpen);
  ASSERT_EQ(Classes(), (std::vector<TBankSizeClass>{bs256K, bs256K, bs256K, bs256K}));
  EXPECT_EQ(w.FImage->GetBank(0).FileName, "flash.s28");
  EXPECT_FALSE(w.FImage->Modified);

  // Saved whole as Intel HEX, and a bank as an S-record; raw by any other name.
  w.FImage->Modified = true;
  dialogs_.ChooseFile(home_.File("saved.hex"));
  Trigger(w.actImageSave);
  EXPECT_FALSE(w.FImage->Modified);
  const std::vector<uint8_t> hex = aldrabm::test::ReadBytes(home_.File("saved.hex"));
  // The format is judged from the file's content, so a raw file merely named .hex would fail here.
  // Decoding it then has to give back all four banks byte for byte.
  EXPECT_EQ(ImageFormatOfContent(hex), TImageFormat::IntelHex);
  EXPECT_EQ(DecodeImage(hex, "saved.hex", TImageFormat::Auto, 0x200000), flash);

  // Selection counts from 0, so this is the third bank, bytes 0x80000 to 0xBFFFF of the flash.
  Select({2});
  dialogs_.ChooseFile(home_.File("bank3.mot"));
  Trigger(w.actBankSave);
  const std::vector<uint8_t> srec = aldrabm::test::ReadBytes(home_.File("bank3.mot"));
  EXPECT_EQ(ImageFormatOfContent(srec), TImageFormat::SRecord);
  EXPECT_EQ(DecodeImage(srec, "bank3.mot", TImageFormat::Auto, 0x200000),
            std::vector<uint8_t>(flash.begin() + 2 * kBlock, flash.begin() + 3 * kBlock));
  Select({2});
  dialogs_.ChooseFile(home_.File("bank3.rom"));
  Trigger(w.actBankSave);
  EXPECT_EQ(aldrabm::test::ReadBytes(home_.File("bank3.rom")), std::vector<uint8_t>(flash.begin() + 2 * kBlock, flash.begin() + 3 * kBlock));

  // A damaged file is refused naming its line; the image stays as it was.
  messages_.Clear();
  const std::string bad = ":0400000001020304F2\n:0400040001020304F3\n:00000001FF\n";
  dialogs_.ChooseFile(WriteFile("bad.hex", std::vector<uint8_t>(bad.begin(), bad.end())));
  Select({0});
  Trigger(w.actBankOpen);
  EXPECT_EQ(Messages(), std::vector<std::string>{"bad.hex line 2: checksum 0xF3, expected 0xEE"});
  EXPECT_EQ(w.FImage->GetBank(0).FileName, "flash.s28");
}

TEST_F(ImageFilesTest, FileDialogsOfferTheTextFormatsAfterBiosFiles) {
  TfrmMain& w = Open(false);
  // The settings are applied to a Qt dialog that is never shown, which lets the filters be read as
  // the user would get them, for opening and saving alike.
  for (TFileDialog* d : {&w.dlgOpenBIOS, &w.dlgSaveBIOS}) {
    QFileDialog qt;
    ConfigureQtFileDialog(qt, *d);
    EXPECT_EQ(qt.nameFilters(), (QStringList{QStringLiteral("BIOS Files (*.bin)"), QStringLiteral("Intel HEX (*.hex *.ihx)"),
                                             QStringLiteral("Motorola S-record (*.s19 *.s28 *.s37 *.srec *.mot)"),
                                             QStringLiteral("All Files (*)")}));
    EXPECT_EQ(qt.selectedNameFilter(), QStringLiteral("BIOS Files (*.bin)"));
  }
}

// ---------------------------------------------------------------- Read of one value

struct TUniformCase {
  const char* name;
  uint8_t value;
  // Queued even when no question is expected: if the erased flash did raise one, mrNo would drop
  // the read and the kept check would fail too.
  int answer;
  const char* question;  // nullptr: nothing asked
  bool kept;
};

class UniformReadTest : public ImageFilesTest, public ::testing::WithParamInterface<TUniformCase> {};

TEST_P(UniformReadTest, ReadAsksBeforeKeepingAFlashOfOneValue) {
  const TUniformCase& c = GetParam();
  TVirtualBoard board(TBoardKind::AldraPro);
  board.Flash().assign(board.Flash().size(), c.value);
  TfrmMain& w = OpenWithBoard(board);
  SetBiosBanks({1, 0, 0, 0}, false);
  // Kept as an address, not a copy: a dropped read must leave the very same bank object in place,
  // not an equal one rebuilt.
  const TFlashBank* before = &w.FImage->GetBank(0);
  messages_.Answer(c.answer);
  Trigger(w.actCorvaneRead);
  // Only confirmations are gathered, since a Read may also post notices that are not questions.
  std::vector<std::string> questions;
  for (const auto& m : messages_.Messages())
    if (m.kind == mkConfirmation) questions.push_back(m.text);
  if (c.question) {
    ASSERT_EQ(questions, std::vector<std::string>{c.question});
    EXPECT_EQ(messages_.Messages().front().buttons, mbsYesNo);
  } else {
    EXPECT_TRUE(questions.empty());
  }
  if (c.kept) {
    EXPECT_TRUE(w.FImage->Modified);
    EXPECT_EQ(w.FImage->GetBank(0).FileName, kEmptyBankName);  // one value holds no image signature
  } else {
    EXPECT_EQ(&w.FImage->GetBank(0), before);
    EXPECT_FALSE(w.FImage->Modified);
    EXPECT_EQ(w.lblStatus->text(), QStringLiteral("Read not kept: the image was not changed."));
  }
  EXPECT_TRUE(w.isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Values, UniformReadTest,
    ::testing::Values(
        TUniformCase{"ZeroKept", 0x00, mrYes, "Every byte of the flash read as 0x00. Keep what was read as the image?",
                     true},
        TUniformCase{"ZeroDropped", 0x00, mrNo, "Every byte of the flash read as 0x00. Keep what was read as the image?",
                     false},
        TUniformCase{"A5Dropped", 0xA5, mrNo, "Every byte of the flash read as 0xA5. Keep what was read as the image?",
                     false},
        // An erased flash is no question.
        TUniformCase{"Erased", 0xFF, mrNo, nullptr, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The mask clears bit 3 in every byte while the other bits vary: i = 2 gives 74, or 0x4A, stored
// as 0x42. The Read has to report the line as an error, without offering to keep the result, and
// leave the old bank in place.
TEST_F(ImageFilesTest, AStuckLineFoundByTheBitCheckStaysAnError) {
  TVirtualBoard board(TBoardKind::AldraPro);
  // Bit 3 never at 1 while the others change: a stuck line, not one value.
  for (size_t i = 0; i < board.Flash().size(); ++i) board.Flash()[i] = static_cast<uint8_t>((i * 37 + i / 7) & ~0x08);
  TfrmMain& w = OpenWithBoard(board);
  SetBiosBanks({1, 0, 0, 0}, false);
  const TFlashBank* before = &w.FImage->GetBank(0);
  Trigger(w.actCorvaneRead);
  bool stuck = false;
  for (const auto& m : messages_.Messages()) {
    EXPECT_NE(m.kind, mkConfirmation) << m.text;
    stuck = stuck || m.text.find("Data bit 3 read only as 0") != std::string::npos;
  }
  EXPECT_TRUE(stuck);
  EXPECT_EQ(&w.FImage->GetBank(0), before);
}

}  // namespace
}  // namespace aldrabm::testing
