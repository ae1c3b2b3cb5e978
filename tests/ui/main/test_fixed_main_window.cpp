// SPDX-License-Identifier: GPL-3.0-or-later
// The main window is one of the fixed-size windows: it offers no maximize or
// fullscreen button, and made maximized or fullscreen it comes back to the
// normal state at its 484 x 298.
#include <QTest>

#include "tests/ui/main/main_test_util.h"
#include "ui/dialogs/uFixedWindow.h"

using namespace aldrabm;
using aldrabm::testing::MainWindowTest;

namespace {

TEST_F(MainWindowTest, TheMainWindowKeepsItsFixedSize) {
  InstallFixedWindowGuard();
  TfrmMain& w = Open();
  EXPECT_TRUE(IsFixedWindow(&w));
  EXPECT_EQ(w.size(), QSize(484, 298));
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(w.windowFlags() & Qt::WindowFullscreenButtonHint);
  for (Qt::WindowState state : {Qt::WindowMaximized, Qt::WindowFullScreen}) {
    w.setWindowState(state);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.windowState() == Qt::WindowNoState; }, 2000)) << state;
    EXPECT_EQ(w.size(), QSize(484, 298)) << state;
  }
}

}  // namespace
