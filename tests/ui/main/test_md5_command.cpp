// SPDX-License-Identifier: GPL-3.0-or-later
// The MD5 command: the editor works on a copy; only OK with changes reaches the
// dictionary and bios.ini.
#include <gtest/gtest.h>

#include <QDialog>

#include "base/uAtomicFile.h"
#include "commands_test_util.h"
#include "ui/dialogs/fMD5Manager.h"

namespace aldrabm::testing {

namespace {

// The tests here swap the modal run of the MD5 editor for a lambda that edits the form's entries
// and picks the result, so no dialog waits for a user. Each triggers the action, then checks the
// window's dictionary and the file on disk. The runner is a static member of TfrmMain and outlives
// the test, so TearDown puts back the one that calls exec(); otherwise a later test could call a
// lambda whose captured locals are gone.
class MD5CommandTest : public CommandsTest {
 protected:
  void TearDown() override {
    TfrmMain::MD5FormRunner = [](TfrmMD5Manager& form) { return form.exec(); };
    CommandsTest::TearDown();
  }
};

}  // namespace

TEST_F(MD5CommandTest, OkWithChangesAppliesTheCopyAndSavesAtOnce) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenWithBoard(board);
  SetBiosBanks({1, 0, 0, 0});
  Select({0});
  const std::string digest = w.FImage->GetBank(0).GetDigest();
  std::string focused;
  TfrmMain::MD5FormRunner = [&](TfrmMD5Manager& form) {
    // Taken inside the runner, since the form is at hand only during this call.
    focused = form.PendingDigest;
    form.Entries->Set(digest, "Award <b>6.00PG</b>");
    form.Modified = true;
    return static_cast<int>(QDialog::Accepted);
  };
  Trigger(w.actMD5);
  EXPECT_EQ(focused, digest);
  EXPECT_EQ(w.FDictionary->Lookup(digest), "Award <b>6.00PG</b>");
  const std::string saved = ReadTextFile(w.DictionaryFileName());
  EXPECT_NE(saved.find("Rom = \"Award <b>6.00PG</b>\",0x" + digest + "\r\n"), std::string::npos) << saved;
  EXPECT_EQ(w.FImage->GetBank(0).GetDescription(*w.FDictionary), "Award <b>6.00PG</b>");
  // Still set, the flag would mean the change was applied but not yet saved.
  EXPECT_FALSE(w.FDictionary->Modified);
}

TEST_F(MD5CommandTest, CancelOrOkWithoutChangesLeavesTheDictionary) {
  TVirtualBoard board(TBoardKind::AldraPro);
  TfrmMain& w = OpenWithBoard(board);
  SetBiosBanks({1, 0, 0, 0});
  const std::string digest = w.FImage->GetBank(0).GetDigest();
  struct Case {
    int result;
    bool modified;
  };
  // Each case meets only one of the two conditions, so neither OK nor Modified alone may be
  // enough.
  for (const Case c : {Case{QDialog::Rejected, true}, Case{QDialog::Accepted, false}}) {
    TfrmMain::MD5FormRunner = [&](TfrmMD5Manager& form) {
      form.Entries->Set(digest, "Edited");
      form.Modified = c.modified;
      return c.result;
    };
    Trigger(w.actMD5);
    EXPECT_EQ(w.FDictionary->Lookup(digest), "<Unknown>");
    EXPECT_FALSE(FileExists(w.DictionaryFileName()));
    EXPECT_FALSE(w.FDictionary->Modified);
  }
}

}  // namespace aldrabm::testing
