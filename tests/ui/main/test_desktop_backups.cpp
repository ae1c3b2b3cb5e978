// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program's writes keep what they replace, as the command line's
// do, in the same folder and index: Flash, the erase dialog, the restore of a
// backup and the write of a file again, each on a virtual board kept in a
// file that aldrabm-cli reaches too, answered through the scripted message
// seam.
//
// The work on the board first: Qt's keyword macros would clash with a field
// of the backup store.
#include "base/uDataDir.h"
#include "chip/uRescueRecord.h"
#include "jobs/uBackupStore.h"
#include "jobs/uRestore.h"

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "base/uAtomicFile.h"
#include "bios_id/uMD5.h"
#include "chip/uPortBackends.h"
#include "tests/base/unprivileged_test_util.h"
#include "tests/support/file_size_limit.h"
#include "tests/ui/main/commands_test_util.h"
#include "ui/dialogs/fErase.h"
#include "ui/dialogs/fHexView.h"
#include "ui/dialogs/fProgress.h"
#include "ui/dialogs/fUnfinishedWrite.h"
#include "ui/dialogs/uAppGuard.h"

namespace aldrabm::testing {
namespace {

// The command line beside the desktop program in the build's bin folder.
std::string CliBesideTheProgram() {
  const std::string program = ProgramPath();
  return program.substr(0, program.rfind('/') + 1) + "aldrabm-cli";
}

}  // namespace
}  // namespace aldrabm::testing

#define ALDRABM_CLI_PATH aldrabm::testing::CliBesideTheProgram()
#include "tests/support/cli_runner.h"

namespace aldrabm::testing {
namespace {

using aldrabm::test::RunCli;

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 13 + seed) ^ (i >> 9));
  return bytes;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, uint32_t at, uint32_t count) {
  return {bytes.begin() + at, bytes.begin() + at + count};
}

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// The start-up notice answered by the test while in scope.
class THookScope {
 public:
  explicit THookScope(TUnfinishedWriteHook hook) : previous_(SetUnfinishedWriteHook(std::move(hook))) {}
  ~THookScope() { SetUnfinishedWriteHook(previous_); }
  THookScope(const THookScope&) = delete;
  THookScope& operator=(const THookScope&) = delete;

 private:
  TUnfinishedWriteHook previous_;
};
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using TPieces = std::vector<std::pair<uint32_t, uint32_t>>;  // first address, bytes

struct TBoardCase {
  const char* name;
  TBoardKind kind;
  const char* sim;            // the --port-backend form without its file
  std::vector<int> blocks;    // the image's banks, in 256 KB blocks
  std::vector<int> selected;  // the rows Flash writes; empty: the whole image
  uint32_t first, count;      // what the Flash replaces
  TPieces kept;               // the backups it keeps, oldest first
};

// Adjacent banks are kept as one piece, which goes back to where it was
// read from, as the command line's erase keeps them.
const TBoardCase kBoards[] = {
    {"AldraPro", TBoardKind::AldraPro, "sim:aldra-pro,sector-erase=2000", {1, 1, 1, 1}, {1, 2}, 0x40000, 0x80000,
     {{0x40000, 0x80000}}},
    {"OrvikPro", TBoardKind::OrvikPro, "sim:orvik-pro,sector-erase=2000", {2, 2, 4}, {1}, 0x80000, 0x80000,
     {{0x80000, 0x80000}}},
    {"AldraLite", TBoardKind::AldraLite, "sim:aldra-lite,chip-erase=20000", {2, 2}, {}, 0, 0x100000,
     {{0, 0x100000}}},
};

class BackupsTest : public CommandsTest {
 protected:
  void TearDown() override {
    CommandsTest::TearDown();  // the window goes first
    if (session_) session_->Close();
    session_.reset();
  }

  // The window on a board kept in a file, shared as the desktop program
  // shares it (taken for each use, so aldrabm-cli may use it in between),
  // with the image's banks built.
  TfrmMain& OpenOn(const TBoardCase& c, const std::vector<uint8_t>& contents) {
    file_ = home_.File("board.bin");
    sim_ = std::string(c.sim) + ":" + file_;
    AtomicWriteFile(file_, contents.data(), contents.size());
    TBoardSharing each;
    each.mode = TBoardSharing::TMode::EachUse;
    session_ = std::make_unique<TPortSession>(sim_, "", TPortEnvironment{}, each);
    InstallPortBackend(session_->Backend());
    TfrmMain& w = Open(true);
    w.SuspendAutoDetect();
    RunGuarded([&] { w.tmrAutoDetectTimer(); });
    w.SuspendAutoDetect();
    EXPECT_TRUE(w.BoardAnswers());
    w.actImageNewExecute();
    SetBiosBanks(c.blocks, false);
    return w;
  }

  // Flash of the case's banks, confirmed. The window keeps its chip commands
  // closed for the Orvik Pro; its handler is reached directly there.
  void Flash(const TBoardCase& c) {
    messages_.Answer(mrYes);  // Flash selected banks?
    if (c.selected.empty()) {
      RunGuarded([&] { window_->actCorvaneFlashExecute(); });
      return;
    }
    window_->lvBanks->clearSelection();
    for (int r : c.selected)
      window_->lvBanks->selectionModel()->select(window_->lvBanksModel->index(r, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    RunGuarded([&] { window_->actBankFlashExecute(); });
  }

  // The image's bytes as the flash should hold them.
  std::vector<uint8_t> ImageBytes() const {
    std::vector<uint8_t> bytes;
    for (int k = 0; k < window_->FImage->BankCount(); ++k) {
      const auto& d = window_->FImage->GetBank(k).Data.Bytes();
      bytes.insert(bytes.end(), d.begin(), d.end());
    }
    return bytes;
  }

  std::string Key() const {
    return CurrentRescueBoardKey(static_cast<uint16_t>(window_->FDetector->PortAddress()));
  }

  std::vector<TBackupEntry> Backups() const { return ReadBackupStore(BackupDir()).entries; }

  std::vector<std::string> Errors() const {
    std::vector<std::string> texts;
    for (const auto& m : messages_.Messages())
      if (m.kind == mkError) texts.push_back(m.text);
    return texts;
  }

  // Erases the banks with the erase dialog; the Lite's boxes are closed.
  void EraseBanks(const std::vector<int>& banks) {
    QTimer::singleShot(0, [banks] {
      auto* form = qobject_cast<TfrmErase*>(QApplication::activeModalWidget());
      if (!form) return;
      for (int n = 1; n <= TfrmErase::kBankCount; ++n)
        if (form->BankBox(n)->isEnabled())
          form->BankBox(n)->setChecked(std::find(banks.begin(), banks.end(), n) != banks.end());
      form->btnErase->click();
      if (form->isVisible()) form->btnCancel->click();
    });
    RunGuarded([&] { window_->actCorvaneEraseExecute(); });
  }

  std::string file_, sim_;
  std::unique_ptr<TPortSession> session_;
};

// ---------------------------------------------------------------- Flash keeps a backup

class FlashBackupTest : public BackupsTest, public ::testing::WithParamInterface<TBoardCase> {};

TEST_P(FlashBackupTest, KeepsWhatTheFlashReplacedAndTheCommandLineRestoresIt) {
  const TBoardCase& c = GetParam();
  TVirtualBoard probe(c.kind);
  const std::vector<uint8_t> before = Pattern(probe.FlashSize(), 0x4D);
  TfrmMain& w = OpenOn(c, before);
  Flash(c);
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  ASSERT_FALSE(messages_.Messages().empty());
  EXPECT_TRUE(StartsWith(messages_.Last().text, "Successfully flashed memory in ")) << messages_.Last().text;
  const std::vector<uint8_t> image = ImageBytes();
  std::vector<uint8_t> written = ReadWholeFile(file_);
  EXPECT_TRUE(Slice(written, c.first, c.count) == Slice(image, c.first, c.count)) << "the flash did not write";

  // The backups of what the flash replaced, marked written, and the write's
  // record ended.
  const std::vector<TBackupEntry> kept = Backups();
  ASSERT_EQ(kept.size(), c.kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    const auto [first, count] = c.kept[i];
    EXPECT_EQ(kept[i].first, first);
    EXPECT_EQ(kept[i].last, first + count - 1);
    EXPECT_EQ(kept[i].command, "write");
    EXPECT_EQ(kept[i].board, BoardKindName(c.kind));
    EXPECT_TRUE(kept[i].written);
    EXPECT_TRUE(ReadBackupForRestore(BackupDir(), kept[i]) == Slice(before, first, count));
  }
  // The status line says where they went once the progress window has closed.
  const std::string status = w.lblStatus->text().toStdString();
  if (kept.size() == 1) {
    EXPECT_TRUE(StartsWith(status, Format("Backup of 0x%0.6x-0x%0.6x kept in %s",
                                          {kept[0].first, kept[0].last, BackupDir() + kept[0].file})))
        << status;
  } else {
    EXPECT_TRUE(StartsWith(status, Format("Backups of 0x%0.6x-0x%0.6x and 0x%0.6x-0x%0.6x kept in %s: %s, %s",
                                          {kept[0].first, kept[0].last, kept[1].first, kept[1].last, BackupDir(),
                                           kept[0].file, kept[1].file})))
        << status;
  }
  const std::vector<TWriteRecord> records = ReadWriteRecords(BackupDir());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, c.first);
  EXPECT_EQ(records[0].last, c.first + c.count - 1);
  EXPECT_TRUE(records[0].ended);
  EXPECT_TRUE(UnfinishedWrites(records, Key()).empty());

  // The command line's restore brings the board back exactly: the newest
  // backup by its number, each other one by its name (every restore keeps a
  // backup of its own, which moves the numbers).
  for (size_t i = kept.size(); i-- > 0;) {
    const std::string id = i + 1 == kept.size() ? "1" : kept[i].file;
    const auto r = RunCli({"--port-backend", sim_, "-q", "restore", id}, home_.Path());
    EXPECT_EQ(r.code, 0) << id << ": " << r.err;
  }
  EXPECT_TRUE(ReadWholeFile(file_) == before) << "the restores did not bring the board back";
}

INSTANTIATE_TEST_SUITE_P(Boards, FlashBackupTest, ::testing::ValuesIn(kBoards),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackupsTest, ABackupTheCommandLineKeptIsRestoredByTheWindow) {
  const TBoardCase& c = kBoards[0];
  const std::vector<uint8_t> before = Pattern(0x100000, 0x21);
  TfrmMain& w = OpenOn(c, before);
  const std::string bank = WriteFile("bank2.bin", Pattern(0x40000, 0x77));
  const auto r = RunCli({"--port-backend", sim_, "-q", "write", bank, "--bank", "2"}, home_.Path());
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_NE(ReadWholeFile(file_), before);
  const std::vector<TBackupEntry> kept = Backups();
  ASSERT_EQ(kept.size(), 1u);

  messages_.Clear();
  RunGuarded([&] { w.RestoreBackup(kept[0]); });
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  EXPECT_TRUE(ReadWholeFile(file_) == before);
  ASSERT_EQ(messages_.Messages().size(), 1u);  // nothing asked
  const std::string& notice = messages_.Last().text;
  EXPECT_TRUE(StartsWith(notice, "Successfully restored " + kept[0].file + " in ")) << notice;
  EXPECT_TRUE(Contains(notice, ": 262,144 bytes at 0x040000")) << notice;
  // The restore kept what it replaced in turn, by the same rules.
  const std::vector<TBackupEntry> after = Backups();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after.back().command, "restore");
  EXPECT_EQ(after.back().source, BackupDir() + kept[0].file);
  EXPECT_TRUE(ReadBackupForRestore(BackupDir(), after.back()) == Pattern(0x40000, 0x77));
}

// A backup made on another board model is refused before the board is read.
TEST_F(BackupsTest, ABackupOfAnotherBoardIsNotRestored) {
  const std::vector<uint8_t> before = Pattern(0x100000, 0x33);
  TfrmMain& w = OpenOn(kBoards[0], before);
  Flash(kBoards[0]);
  ASSERT_EQ(Backups().size(), 1u);
  TBackupEntry other = Backups()[0];
  other.board = "orvik-pro";
  messages_.Clear();
  const std::vector<uint8_t> now = ReadWholeFile(file_);
  RunGuarded([&] { w.RestoreBackup(other); });
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_TRUE(Contains(Errors()[0], "orvik-pro")) << Errors()[0];
  EXPECT_TRUE(ReadWholeFile(file_) == now);
  EXPECT_EQ(Backups().size(), 1u);
}

// ---------------------------------------------------------------- Erase keeps a backup

struct TEraseCase {
  const char* name;
  std::vector<int> banks;
  std::vector<std::pair<uint32_t, uint32_t>> kept;  // first, count of each backup
};

class EraseBackupTest : public BackupsTest, public ::testing::WithParamInterface<TEraseCase> {};

TEST_P(EraseBackupTest, KeepsEachRunOfErasedBanksOrTheWholeChip) {
  const TEraseCase& c = GetParam();
  const std::vector<uint8_t> before = Pattern(0x100000, 0x5C);
  OpenOn(kBoards[0], before);
  EraseBanks(c.banks);
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  ASSERT_FALSE(messages_.Messages().empty());
  EXPECT_TRUE(StartsWith(messages_.Last().text, "Erase completed successfully in ")) << messages_.Last().text;
  const std::vector<TBackupEntry> kept = Backups();
  ASSERT_EQ(kept.size(), c.kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].first, c.kept[i].first);
    EXPECT_EQ(kept[i].last, c.kept[i].first + c.kept[i].second - 1);
    EXPECT_EQ(kept[i].command, "erase");
    EXPECT_TRUE(kept[i].written);
    EXPECT_TRUE(ReadBackupForRestore(BackupDir(), kept[i]) == Slice(before, c.kept[i].first, c.kept[i].second));
  }
  // One record per backup, naming it.
  const std::vector<TWriteRecord> records = ReadWriteRecords(BackupDir());
  ASSERT_EQ(records.size(), kept.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].command, "erase");
    EXPECT_TRUE(records[i].ended);
    EXPECT_EQ(records[i].backup, kept[i].file);
  }
  // The erase did what it always did.
  const std::vector<uint8_t> now = ReadWholeFile(file_);
  for (const auto& [first, count] : c.kept)
    EXPECT_TRUE(std::all_of(now.begin() + first, now.begin() + first + count, [](uint8_t b) { return b == 0xFF; }));
}

INSTANTIATE_TEST_SUITE_P(
    Banks, EraseBackupTest,
    ::testing::Values(TEraseCase{"TwoAdjacent", {2, 3}, {{0x40000, 0x80000}}},
                      TEraseCase{"TwoApart", {1, 3}, {{0, 0x40000}, {0x80000, 0x40000}}},
                      TEraseCase{"WholeChip", {1, 2, 3, 4}, {{0, 0x100000}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the time on a real port

// On a virtual board the notices say, right after the wall time, how long the
// command takes on a real port by the board's clock: a Flash of two banks at
// least the 7 us programming of each of their bytes.
TEST_F(BackupsTest, NoticesOnAVirtualBoardSayTheTimeOnARealPort) {
  const std::regex kNote(R"(^(Successfully flashed memory|Erase completed successfully) in (\d+ min, )?\d+\.\d{3} sec)"
                         R"( \(about (?:(\d+\.\d) s|(\d+) s|(\d+) min (\d+) s) on a real port\))");
  OpenOn(kBoards[0], Pattern(0x100000, 0x3E));
  Flash(kBoards[0]);
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  std::smatch m;
  const std::string flashed = messages_.Last().text;
  ASSERT_TRUE(std::regex_search(flashed, m, kNote)) << flashed;
  const double seconds = m[3].matched ? std::stod(m[3]) : m[4].matched ? std::stod(m[4]) : 60 * std::stod(m[5]) + std::stod(m[6]);
  EXPECT_GE(seconds, 0x80000 * 7 / 1e6) << flashed;
  EraseBanks({4});
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  EXPECT_TRUE(std::regex_search(messages_.Last().text, kNote)) << messages_.Last().text;
}

// ---------------------------------------------------------------- no backup, no room

TEST_F(BackupsTest, EnabledZeroKeepsNoBackupAndFlashAndEraseStillWork) {
  WriteSettings("[Backup]\r\nEnabled=0\r\n");
  const std::vector<uint8_t> before = Pattern(0x100000, 0x12);
  OpenOn(kBoards[0], before);
  Flash(kBoards[0]);
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  EXPECT_TRUE(StartsWith(messages_.Last().text, "Successfully flashed memory in "));
  EXPECT_TRUE(Slice(ReadWholeFile(file_), 0x40000, 0x80000) == Slice(ImageBytes(), 0x40000, 0x80000));
  EraseBanks({4});
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  EXPECT_TRUE(StartsWith(messages_.Last().text, "Erase completed successfully in "));
  EXPECT_TRUE(Backups().empty());
}

// A data folder that takes no new bytes: Flash and Erase are refused with the
// reason and the hint, and the board is as it was, byte for byte. (A board
// kept in a file would meet the same limit; this one lives in memory.)
TEST_F(BackupsTest, NoRoomForTheBackupRefusesFlashAndEraseBeforeTheBoardIsTouched) {
  TVirtualBoard board(TBoardKind::AldraPro);
  const std::vector<uint8_t> before = Pattern(0x100000, 0x6B);
  board.Flash() = before;
  OpenWithBoard(board, true);
  SetBiosBanks(kBoards[0].blocks, false);
  RequireDataFolder("backups/");
  for (const bool erase : {false, true}) {
    SCOPED_TRACE(erase ? "Erase" : "Flash");
    messages_.Clear();
    {
      aldrabm::test::TFileSizeLimit full(4096);
      ASSERT_TRUE(full.ok);
      if (erase)
        EraseBanks({2});
      else
        Flash(kBoards[0]);
    }
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u) << errors[0] << "\n" << errors.back();
    const std::string what = erase ? "the erase" : "the write";
    EXPECT_TRUE(StartsWith(errors[0], "No backup of what " + what +
                                          " replaces could be stored, so the board was not touched: "))
        << errors[0];
    EXPECT_TRUE(Contains(errors[0], "Free space there, or set Enabled=0 under [Backup] in aldrabm.ini to keep none."))
        << errors[0];
    EXPECT_TRUE(board.Flash() == before) << "the board was changed";
    EXPECT_EQ(board.SectorErases() + board.ChipErases() + board.Programs(), 0u);
    EXPECT_TRUE(Backups().empty());
    EXPECT_TRUE(ReadWriteRecords(BackupDir()).empty());
    EXPECT_FALSE(ProgressShowing());
    EXPECT_TRUE(window_->isEnabled());
  }
}

// A data folder whose backups folder its user may not write: the same
// refusal. Root may write anywhere, so that part runs as an ordinary user:
// this test program again, in a process of its own with only the part below
// (a forked Qt process would wait for its painting threads, which a fork
// does not take along).
constexpr const char* kUnprivilegedPart = "ALDRABM_TEST_UNPRIVILEGED_PART";

TEST_F(BackupsTest, AReadOnlyBackupFolderRefusesFlashAndEraseBeforeTheBoardIsTouched) {
  // Where that user can start it: the build tree may be closed to others.
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string program = home_.File("test_ui_main");
  std::filesystem::copy_file(std::string(self, static_cast<size_t>(n)), program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                            std::filesystem::perms::others_exec |
                                            std::filesystem::perms::others_read);
  EXPECT_TRUE(aldrabm::test::RunUnprivileged(
      [&] {
        setenv(kUnprivilegedPart, "1", 1);
        execl(program.c_str(), program.c_str(), "--gtest_filter=BackupsTest.ReadOnlyBackupFolderAsAnOrdinaryUser",
              static_cast<char*>(nullptr));
        ADD_FAILURE() << "could not start " << program;
      },
      {home_.Path()}));
}

TEST_F(BackupsTest, ReadOnlyBackupFolderAsAnOrdinaryUser) {
  if (!getenv(kUnprivilegedPart)) GTEST_SKIP() << "the part AReadOnlyBackupFolder... runs as an ordinary user";
  ASSERT_NE(geteuid(), 0u);
  TVirtualBoard board(TBoardKind::AldraPro);
  const std::vector<uint8_t> before = Pattern(0x100000, 0x6C);
  board.Flash() = before;
  OpenWithBoard(board, true);
  SetBiosBanks(kBoards[0].blocks, false);
  RequireDataFolder("backups/");
  ASSERT_EQ(chmod(BackupDir().c_str(), 0500), 0);
  for (const bool erase : {false, true}) {
    SCOPED_TRACE(erase ? "Erase" : "Flash");
    messages_.Clear();
    if (erase)
      EraseBanks({2});
    else
      Flash(kBoards[0]);
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(StartsWith(errors[0], std::string("No backup of what ") + (erase ? "the erase" : "the write") +
                                          " replaces could be stored, so the board was not touched: "))
        << errors[0];
    EXPECT_TRUE(board.Flash() == before) << "the board was changed";
    EXPECT_EQ(board.SectorErases() + board.ChipErases() + board.Programs(), 0u);
    EXPECT_FALSE(ProgressShowing());
    EXPECT_TRUE(window_->isEnabled());
  }
  chmod(BackupDir().c_str(), 0700);  // for the folder's removal
}

// ---------------------------------------------------------------- a stopped write stays open

// A Flash stopped by Abort leaves its write open, naming its backup; the
// next one settles it.
TEST_F(BackupsTest, AnAbortedFlashLeavesItsWriteOpenAndTheNextOneSettlesIt) {
  OpenOn(kBoards[0], Pattern(0x100000, 0x3E));
  messages_.Answer(mrYes);  // Flash selected banks? (Flash adds its own yes, for Abort this operation?)
  // The user clicks Abort once the described sequence programs.
  QTimer clicker;
  clicker.setInterval(0);
  QObject::connect(&clicker, &QTimer::timeout, [&] {
    if (ProgressShowing() && StartsWith(ProgressForm()->lblStatus->text().toStdString(), "Flashing ")) {
      clicker.stop();
      ProgressForm()->btnAbort->click();
    }
  });
  clicker.start();
  Flash(kBoards[0]);
  EXPECT_FALSE(clicker.isActive()) << "the programming never showed";
  EXPECT_TRUE(Errors().empty());
  std::vector<TWriteRecord> open = UnfinishedWrites(ReadWriteRecords(BackupDir()), Key());
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].command, "write");
  EXPECT_EQ(open[0].first, 0x40000u);
  EXPECT_EQ(open[0].last, 0xBFFFFu);
  const std::vector<TBackupEntry> kept = Backups();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(open[0].backup, kept[0].file);
  EXPECT_FALSE(kept[0].written);

  messages_.Clear();
  Flash(kBoards[0]);
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  EXPECT_TRUE(UnfinishedWrites(ReadWriteRecords(BackupDir()), Key()).empty());
}

// A write another run left unfinished (here the command line, killed in the
// middle of bank 2) is told once the window finds the board, once in the
// run, and its Restore brings back what the board held; Later leaves it.
class UnfinishedNoticeTest : public BackupsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UnfinishedNoticeTest, AWriteAnotherRunLeftIsToldOnceAndRestoreBringsTheBoardBack) {
  const bool restore = GetParam();
  const std::vector<uint8_t> before = Pattern(0x100000, 0x4D);
  TfrmMain& w = OpenOn(kBoards[0], before);
  const std::string bank = WriteFile("bank2.bin", Pattern(0x40000, 0x91));
  const std::string killing = std::string("sim:aldra-pro,sector-erase=2000,fault=kill/9000011:") + file_;
  const auto r = RunCli({"--port-backend", killing, "-q", "write", bank, "--bank", "2"}, home_.Path());
  ASSERT_EQ(r.code, 128 + SIGKILL) << r.err;
  ASSERT_FALSE(ReadWholeFile(file_) == before) << "the kill came too late to leave anything half-written";
  const std::vector<TBackupEntry> kept = Backups();
  ASSERT_EQ(kept.size(), 1u);

  std::vector<std::string> told;
  THookScope hook([&](TfrmUnfinishedWrite& notice) {
    told.push_back(notice.Message->text().toStdString());
    (restore ? notice.btnRestore : notice.btnLater)->click();
  });
  messages_.Clear();
  w.tmrAutoDetectTimer();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(Contains(told[0], "did not finish")) << told[0];
  EXPECT_TRUE(Contains(told[0], "bank2.bin")) << told[0];
  EXPECT_TRUE(Contains(told[0], kept[0].file)) << told[0];
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  EXPECT_EQ(ReadWholeFile(file_) == before, restore);
  EXPECT_EQ(UnfinishedWrites(ReadWriteRecords(BackupDir()), Key()).empty(), restore);
  // Told once in a run of the program.
  w.tmrAutoDetectTimer();
  EXPECT_EQ(told.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, UnfinishedNoticeTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Restore" : "Later"); });

// ---------------------------------------------------------------- the progress of Flash

// The backup's read is a phase of its own; then the bar starts again at 0
// with the described maximum and the described first status.
TEST_F(BackupsTest, AfterTheBackupFlashShowsItsDescribedProgress) {
  OpenOn(kBoards[0], Pattern(0x100000, 0x19));
  std::vector<std::string> statuses;
  std::vector<int32_t> maxima;
  QTimer sampler;
  sampler.setInterval(0);
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    if (!ProgressShowing()) return;
    const std::string s = ProgressForm()->lblStatus->text().toStdString();
    if (statuses.empty() || statuses.back() != s) {
      statuses.push_back(s);
      maxima.push_back(ProgressForm()->Maximum());
    }
  });
  sampler.start();
  Flash(kBoards[0]);
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  const auto reading = std::find(statuses.begin(), statuses.end(), "Reading flash memory...");
  ASSERT_NE(reading, statuses.end());
  const auto writing = std::find(reading, statuses.end(), "Writing flash memory...");
  ASSERT_NE(writing, statuses.end()) << "the described status never came back";
  const auto erasing = std::find(writing, statuses.end(), "Erasing...");
  ASSERT_NE(erasing, statuses.end());
  EXPECT_EQ(maxima[static_cast<size_t>(erasing - statuses.begin())], static_cast<int32_t>(2 * 0x80000));
}

// ---------------------------------------------------------------- Skip what the board already holds

TEST_F(BackupsTest, TheSkipBoxIsStoredAndASecondFlashChangesNothing) {
  const std::vector<uint8_t> before = Pattern(0x100000, 0x44);
  TfrmMain& w = OpenOn(kBoards[0], before);
  EXPECT_FALSE(w.chkSkipUnchanged->isChecked());  // the default
  // Reached with Tab from the board group's last button, Info, ticked with
  // the space bar; its mnemonic is Alt+S.
  EXPECT_EQ(w.chkSkipUnchanged->shortcut(), QKeySequence(Qt::ALT | Qt::Key_S));
  w.btnCorvaneInfo->setFocus(Qt::TabFocusReason);
  QTest::keyClick(&w, Qt::Key_Tab);
  ASSERT_TRUE(w.chkSkipUnchanged->hasFocus());
  QTest::keyClick(w.chkSkipUnchanged, Qt::Key_Space);
  EXPECT_TRUE(w.chkSkipUnchanged->isChecked());
  EXPECT_TRUE(Contains(Settings(), "SkipUnchanged=1")) << Settings();

  Flash(kBoards[0]);
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  EXPECT_TRUE(Slice(ReadWholeFile(file_), 0x40000, 0x80000) == Slice(ImageBytes(), 0x40000, 0x80000));
  ASSERT_EQ(Backups().size(), 1u);
  EXPECT_TRUE(ReadBackupForRestore(BackupDir(), Backups()[0]) == Slice(before, 0x40000, 0x80000));

  const std::vector<uint8_t> flashed = ReadWholeFile(file_);
  messages_.Clear();
  Flash(kBoards[0]);
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  const std::string& notice = messages_.Last().text;
  EXPECT_TRUE(StartsWith(notice, "Successfully flashed memory in ")) << notice;
  EXPECT_TRUE(Contains(notice, " (0 of 8 sectors erased, 0 bytes programmed, 524,288 bytes already right)"))
      << notice;
  EXPECT_TRUE(ReadWholeFile(file_) == flashed);
  EXPECT_EQ(Backups().size(), 1u) << "a write that changes nothing keeps nothing";
  EXPECT_TRUE(UnfinishedWrites(ReadWriteRecords(BackupDir()), Key()).empty());

  // Read at the next start; unticked, stored as 0.
  window_.reset();
  TfrmMain& again = Open(false);
  again.SuspendAutoDetect();
  EXPECT_TRUE(again.chkSkipUnchanged->isChecked());
  again.chkSkipUnchanged->click();
  EXPECT_TRUE(Contains(Settings(), "SkipUnchanged=0")) << Settings();
}

// The Lite erases only its whole chip: the smart write takes the whole image,
// and a part of it goes the described way with its backup, said in the
// status line.
TEST_F(BackupsTest, OnTheLiteTheSkipBoxTakesTheWholeImageOnly) {
  const TBoardCase& c = kBoards[2];
  const std::vector<uint8_t> before = Pattern(0x100000, 0x52);
  TfrmMain& w = OpenOn(c, before);
  w.chkSkipUnchanged->setChecked(true);
  Flash(c);  // the whole image
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  EXPECT_TRUE(Contains(messages_.Last().text, "chip erased, ")) << messages_.Last().text;
  EXPECT_TRUE(ReadWholeFile(file_) == ImageBytes());
  messages_.Clear();
  Flash(c);
  EXPECT_TRUE(Contains(messages_.Last().text, "(no erase needed, 0 bytes programmed, 1,048,576 bytes already right)"))
      << messages_.Last().text;

  // One of its two banks: the described sequence, the whole flash kept first.
  TBoardCase part = c;
  part.selected = {0};
  messages_.Clear();
  Flash(part);
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  // No smart write's summary: the only brackets are the virtual board's real-port time.
  const std::string& done = messages_.Last().text;
  EXPECT_EQ(done.find(" ("), done.find(" (about ")) << done;
  EXPECT_EQ(done.find(")"), done.size() - 1) << done;
  EXPECT_TRUE(Contains(w.lblStatus->text().toStdString(), "only a flash of the whole image skips what it already holds"))
      << w.lblStatus->text().toStdString();
  EXPECT_EQ(Backups().size(), 2u);
  EXPECT_EQ(Backups().back().first, 0u);
  EXPECT_EQ(Backups().back().last, 0xFFFFFu);
}

// ---------------------------------------------------------------- Verify counts what differs

struct TMismatchCase {
  const char* name;
  std::vector<uint32_t> spoiled;  // offsets into bank 2
  const char* status;
};

class VerifyCountTest : public BackupsTest, public ::testing::WithParamInterface<TMismatchCase> {};

TEST_P(VerifyCountTest, TheStatusLineCountsTheBytesAndRangesThatDiffer) {
  const TMismatchCase& c = GetParam();
  TfrmMain& w = OpenOn(kBoards[0], Pattern(0x100000, 0x08));
  std::vector<uint8_t> board = ImageBytes();
  for (uint32_t at : c.spoiled) board[0x40000 + at] ^= 0x01;
  AtomicWriteFile(file_, board.data(), board.size());
  Select({1});
  RunGuarded([&] { w.actBankVerifyExecute(); });
  ASSERT_EQ(messages_.Messages().size(), 1u);
  EXPECT_TRUE(StartsWith(messages_.Last().text, Format("Error at flash address 0x%0.6x", {0x40000 + c.spoiled[0]})))
      << messages_.Last().text;
  EXPECT_EQ(w.lblStatus->text().toStdString(), c.status);
  EXPECT_EQ(w.ActiveFlasher().LastVerifyMismatch().size(), 0x40000u);
  // The next tick keeps it in front of the detection's text.
  RunGuarded([&] { w.tmrAutoDetectTimer(); });
  w.SuspendAutoDetect();
  const std::string status = w.lblStatus->text().toStdString();
  EXPECT_TRUE(StartsWith(status, std::string(c.status) + " ")) << status;
  EXPECT_TRUE(status.size() > 19 && status.substr(status.size() - 19) == " Aldra Pro Detected") << status;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyCountTest,
    ::testing::Values(TMismatchCase{"OneByte", {0x100}, "1 byte differs in 1 range in bank 2; Compare with board shows them."},
                      TMismatchCase{"ThreeInTwoRanges", {0x100, 0x10F, 0x2000},
                                    "3 bytes differ in 2 ranges in bank 2; Compare with board shows them."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the other operations

TEST_F(BackupsTest, ABackupOpensAsAnImageAtItsBanks) {
  // BIOS images: bytes the image model finds no image in load as empty banks.
  const std::vector<uint8_t> before = Concat({BiosImage(1, 0x61), BiosImage(1, 0x62), BiosImage(1, 0x63), BiosImage(1, 0x64)});
  TfrmMain& w = OpenOn(kBoards[0], before);
  TBoardCase third = kBoards[0];
  third.selected = {2};
  Flash(third);
  ASSERT_EQ(Backups().size(), 1u);
  const TBackupEntry entry = Backups()[0];
  messages_.Answer(mrNo);  // BIOS image changed. Save changes to a file?
  w.FImage->Modified = true;
  RunGuarded([&] { w.OpenBackupAsImage(entry); });
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  ASSERT_GE(w.FImage->BankCount(), 3);
  EXPECT_TRUE(w.FImage->GetBank(0).Data.Bytes().empty());
  EXPECT_TRUE(w.FImage->GetBank(1).Data.Bytes().empty());
  EXPECT_EQ(w.FImage->AddressOfBank(2), 0x80000u);
  EXPECT_TRUE(w.FImage->GetBank(2).Data.Bytes() == Slice(before, 0x80000, 0x40000));
  EXPECT_EQ(w.FImage->GetBank(2).FileName, "<Backup of " + entry.time + ">");
  EXPECT_TRUE(w.FImage->Modified);
  EXPECT_EQ(w.lvBanksModel->rowCount(), w.FImage->BankCount());
}

TEST_F(BackupsTest, AFileWrittenBeforeIsWrittenAgainAndAnEraseIsNot) {
  const std::vector<uint8_t> before = Pattern(0x100000, 0x2A);
  TfrmMain& w = OpenOn(kBoards[0], before);
  const std::vector<uint8_t> bank = Pattern(0x40000, 0x90);
  const std::string path = WriteFile("bank3.bin", bank);
  ASSERT_EQ(RunCli({"--port-backend", sim_, "-q", "write", path, "--bank", "3"}, home_.Path()).code, 0);
  std::vector<TWriteRecord> records = ReadWriteRecords(BackupDir());
  ASSERT_EQ(records.size(), 1u);
  // Something else went there since.
  ASSERT_EQ(RunCli({"--port-backend", sim_, "-q", "erase", "--bank", "3"}, home_.Path()).code, 0);
  records = ReadWriteRecords(BackupDir());
  ASSERT_EQ(records.size(), 2u);

  messages_.Clear();
  RunGuarded([&] { w.WriteFileAgain(records[0]); });
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  EXPECT_TRUE(Slice(ReadWholeFile(file_), 0x80000, 0x40000) == bank);
  EXPECT_TRUE(StartsWith(messages_.Last().text, "Successfully flashed memory in ")) << messages_.Last().text;
  EXPECT_TRUE(Contains(messages_.Last().text, ": 262,144 bytes at 0x080000 (")) << messages_.Last().text;
  EXPECT_TRUE(UnfinishedWrites(ReadWriteRecords(BackupDir()), Key()).empty());

  for (const bool erase : {true, false}) {
    messages_.Clear();
    TWriteRecord r = records[erase ? 1 : 0];
    if (!erase) r.source = home_.File("gone.bin");
    const std::vector<uint8_t> now = ReadWholeFile(file_);
    RunGuarded([&] { w.WriteFileAgain(r); });
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_TRUE(Contains(Errors()[0], erase ? "That was an erase" : "gone.bin")) << Errors()[0];
    EXPECT_TRUE(ReadWholeFile(file_) == now);
  }
}

TEST_F(BackupsTest, CompareWithBoardReadsWhatTheBoardHolds) {
  std::vector<uint8_t> board = Pattern(0x100000, 0x73);
  TfrmMain& w = OpenOn(kBoards[0], board);
  std::vector<uint8_t> expected = Slice(board, 0x40000, 0x40000);
  expected[5] ^= 0xFF;
  expected[0x3FFFF] ^= 0x10;
  std::vector<uint8_t> actual;
  bool read = false;
  RunGuarded([&] { read = w.CompareWithBoard(expected, 0x40000, actual); });
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  EXPECT_TRUE(read);
  EXPECT_TRUE(actual == Slice(board, 0x40000, 0x40000));
  EXPECT_FALSE(ProgressShowing());
  EXPECT_TRUE(w.tmrAutoDetect->isActive());

  // Aborted in the middle: false, and no message beyond the Abort question.
  w.SuspendAutoDetect();
  messages_.Clear();
  messages_.Answer(mrYes);  // Abort this operation?
  QTimer clicker;
  clicker.setInterval(0);
  QObject::connect(&clicker, &QTimer::timeout, [&] {
    if (ProgressShowing() && ProgressForm()->Position() > 0) {
      clicker.stop();
      ProgressForm()->btnAbort->click();
    }
  });
  clicker.start();
  RunGuarded([&] { read = w.CompareWithBoard(expected, 0x40000, actual); });
  EXPECT_FALSE(read);
  EXPECT_FALSE(clicker.isActive());
  EXPECT_EQ(Messages(), std::vector<std::string>{"Abort this operation?"});
  EXPECT_FALSE(ProgressShowing());
  EXPECT_TRUE(w.isEnabled());
}

}  // namespace
}  // namespace aldrabm::testing

namespace aldrabm::testing {
namespace {

// ---------------------------------------------------------------- the bytes of a bank

// What the hex view opened by an action shows, read while it is up.
struct TShown {
  bool opened = false;
  std::string caption;
  int rows = 0;
  uint64_t differences = 0;
  uint32_t address = 0;
};

TShown ShowAndClose(const std::function<void()>& command, uint32_t goTo) {
  TShown shown;
  // A compare shows its progress window first: the view is looked for until it is up.
  QTimer looker;
  looker.setInterval(0);
  QObject::connect(&looker, &QTimer::timeout, [&] {
    auto* view = qobject_cast<TfrmHexView*>(QApplication::activeModalWidget());
    if (!view) return;
    looker.stop();
    shown.opened = true;
    shown.caption = view->windowTitle().toStdString();
    shown.rows = view->Table()->model()->rowCount();
    shown.differences = view->DifferenceCount();
    if (shown.differences)
      view->NextDifference();
    else
      view->GoToAddress(goTo);
    shown.address = view->CurrentAddress();
    view->reject();
  });
  looker.start();
  RunGuarded(command);
  return shown;
}

// View shows the selected bank at its flash address; Compare with board
// reads the board and finds the one byte that differs, and only that.
TEST_F(BackupsTest, ViewShowsTheBankAndCompareWithBoardFindsTheOneByteThatDiffers) {
  TfrmMain& w = OpenOn(kBoards[0], Pattern(0x100000, 0x12));
  std::vector<uint8_t> board = ImageBytes();
  board[0x6789A] ^= 0x40;  // bank 2
  AtomicWriteFile(file_, board.data(), board.size());
  w.lvBanks->clearSelection();
  w.lvBanks->selectionModel()->select(w.lvBanksModel->index(1, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  w.UpdateActions();
  ASSERT_TRUE(w.actBankView->isEnabled());
  ASSERT_TRUE(w.actBankCompareBoard->isEnabled());

  const TShown viewed = ShowAndClose([&] { w.actBankView->trigger(); }, 0x7FFFF);
  ASSERT_TRUE(viewed.opened);
  EXPECT_EQ(viewed.rows, 0x40000 / 16);
  EXPECT_EQ(viewed.address, 0x7FFFFu) << "the bank does not stand at its flash address";
  EXPECT_EQ(viewed.differences, 0u);

  const TShown compared = ShowAndClose([&] { w.actBankCompareBoard->trigger(); }, 0);
  ASSERT_TRUE(compared.opened) << (Errors().empty() ? "" : Errors()[0]);
  EXPECT_EQ(compared.differences, 1u);
  EXPECT_EQ(compared.address, 0x6789Au);
  EXPECT_TRUE(ReadWholeFile(file_) == board) << "a compare changed the board";
  EXPECT_TRUE(Backups().empty()) << "a compare kept a backup";
}

}  // namespace
}  // namespace aldrabm::testing

namespace aldrabm::testing {
namespace {

// The History window's Write back: the rescue file goes back whole, and the
// rescue that stood is then settled; a file that is not what was saved is
// refused with the board untouched.
TEST_F(BackupsTest, WriteBackPutsTheRescueFileBackWholeAndOnlyWhatWasSaved) {
  for (const bool sound : {false, true}) {
    SCOPED_TRACE(sound ? "the saved file" : "another file under its name");
    const std::vector<uint8_t> before = Pattern(0x100000, 0x61);
    TfrmMain& w = OpenOn(kBoards[0], before);
    const std::vector<uint8_t> whole = Pattern(0x100000, 0x17);
    const std::string rescue = WriteFile(sound ? "sound.whole-flash.bin" : "other.whole-flash.bin", whole);
    TRescueRecord record;
    record.file = rescue;
    record.md5 = Md5Hex(whole.data(), whole.size());
    record.command = "aldrabm-cli write " + rescue;
    WriteRescueRecord(Key(), record);
    if (!sound) WriteFile(sound ? "sound.whole-flash.bin" : "other.whole-flash.bin", Pattern(0x100000, 0x18));
    messages_.Clear();
    RunGuarded([&] { w.WriteBackRescue(record); });
    if (sound) {
      ASSERT_TRUE(Errors().empty()) << Errors()[0];
      EXPECT_TRUE(ReadWholeFile(file_) == whole);
      EXPECT_FALSE(ReadRescueRecord(Key())) << "the rescue still stands after its file was written back";
      ASSERT_EQ(Backups().size(), 1u) << "what the board held before is not kept";
      EXPECT_TRUE(ReadBackupForRestore(BackupDir(), Backups()[0]) == before);
    } else {
      ASSERT_EQ(Errors().size(), 1u);
      EXPECT_TRUE(Contains(Errors()[0], "MD5")) << Errors()[0];
      EXPECT_TRUE(ReadWholeFile(file_) == before);
      EXPECT_TRUE(ReadRescueRecord(Key()));
      ClearRescueRecord(Key());
    }
  }
}

}  // namespace
}  // namespace aldrabm::testing
