// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program's Flash of a board that erases only the whole chip is
// refused while the command line's record of an unfinished rescue stands for
// that board: its chip erase would take the other banks, whose only copy is
// the rescue file.
#include "bios_id/uMD5.h"
#include "chip/uPortBackends.h"
#include "chip/uRescueRecord.h"
#include "tests/ui/main/commands_test_util.h"
#include "ui/dialogs/uAppGuard.h"

namespace aldrabm::testing {
namespace {

class RescueUiTest : public CommandsTest {
 protected:
  void TearDown() override {
    CommandsTest::TearDown();  // the window goes first
    if (session_) session_->Close();
    session_.reset();
  }

  // The window on an Aldra Lite kept in a file, shared as the desktop
  // program shares it, with two 512 KB banks selected.
  TfrmMain& OpenLite(const std::vector<uint8_t>& contents) {
    file_ = home_.File("lite.bin");
    AtomicWriteFile(file_, contents.data(), contents.size());
    TBoardSharing each;
    each.mode = TBoardSharing::TMode::EachUse;
    session_ = std::make_unique<TPortSession>("sim:aldra-lite,chip-erase=20000:" + file_, "", TPortEnvironment{}, each);
    InstallPortBackend(session_->Backend());
    TfrmMain& w = Open(false);
    w.SuspendAutoDetect();
    RunGuarded([&] { w.tmrAutoDetectTimer(); });
    w.SuspendAutoDetect();
    EXPECT_EQ(w.lblStatus->text(), QStringLiteral("Aldra Lite Detected"));
    w.actImageNewExecute();
    SetBiosBanks({2, 2}, false);
    Select({0, 1});
    return w;
  }

  std::string file_;
  std::unique_ptr<TPortSession> session_;
};

TEST_F(RescueUiTest, FlashOfALiteIsRefusedWhileTheBoardHasAnUnfinishedRescue) {
  // Not one value throughout: the Flash reads the board for its backup, and
  // that read takes a uniform flash for a stuck data line.
  std::vector<uint8_t> before(0x100000);
  for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(0x5A ^ (i >> 8));
  TfrmMain& w = OpenLite(before);
  const std::string key = CurrentRescueBoardKey(static_cast<uint16_t>(w.FDetector->PortAddress()));
  ASSERT_FALSE(key.empty());
  const std::string rescue = home_.File("bank.bin.whole-flash.bin");
  const std::vector<uint8_t> whole(0x100000, 0x3C);
  AtomicWriteFile(rescue, whole.data(), whole.size());
  WriteRescueRecord(key, {rescue, Md5Hex(whole.data(), whole.size()), "aldrabm-cli write " + rescue});

  messages_.Clear();
  messages_.Answer(mrYes);  // Flash selected banks?
  Trigger(w.actCorvaneFlash);
  const std::vector<TRecordedMessage>& shown = messages_.Messages();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown.back().kind, mkError);
  EXPECT_NE(shown.back().text.find("\"" + rescue + "\" holds the whole flash"), std::string::npos) << shown.back().text;
  EXPECT_NE(shown.back().text.find("written back with: aldrabm-cli write " + rescue), std::string::npos)
      << shown.back().text;
  EXPECT_EQ(ReadWholeFile(file_), before) << "a refused Flash touched the board";
  EXPECT_TRUE(w.isEnabled());

  // The record gone (the rescue written back), Flash works again.
  ClearRescueRecord(key);
  messages_.Clear();
  messages_.Answer(mrYes);
  Trigger(w.actCorvaneFlash);
  ASSERT_FALSE(messages_.Messages().empty());
  EXPECT_NE(messages_.Messages().back().kind, mkError) << messages_.Messages().back().text;
  EXPECT_NE(ReadWholeFile(file_), before);
}

}  // namespace
}  // namespace aldrabm::testing
