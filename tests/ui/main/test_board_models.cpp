// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program's board models against the board table: the drop-down
// lists Auto and every row's name at its FlashType, and --help lists the
// table's virtual boards.
#include <cstdio>
#include <string>

#include "base/uBoards.h"
#include "image/uSettings.h"
#include "tests/ui/main/main_test_util.h"

namespace aldrabm::testing {
namespace {

TEST_F(MainWindowTest, EachStoredFlashTypeSelectsItsRow) {
  for (const TBoardFacts& row : Boards()) {
    SCOPED_TRACE(row.name);
    WriteSettings("[System]\nFlashType=" + std::to_string(row.flashType) + "\n");
    TfrmMain& w = Open(false);
    ASSERT_EQ(w.ddCorvaneType->count(), static_cast<int>(kBoardCount) + 1);
    EXPECT_EQ(w.ddCorvaneType->itemText(0).toStdString(), "Auto");
    EXPECT_EQ(w.ddCorvaneType->currentIndex(), row.flashType);
    EXPECT_EQ(w.ddCorvaneType->currentText().toStdString(), row.name);
    EXPECT_EQ(w.FDetector->BoardModel(), row.flashType);
    TAldraFlasher* driver = w.FDetector->DriverOfModel(w.FDetector->BoardModel());
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(&driver->Board(), &row);
  }
}

TEST(ProgramHelp, ListsTheTablesVirtualBoards) {
  FILE* pipe = popen((ProgramPath() + " --help").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_NE(out.find("a virtual board: " + SimBoardNameList() + ";"), std::string::npos) << out;
}

}  // namespace
}  // namespace aldrabm::testing
