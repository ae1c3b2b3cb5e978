// SPDX-License-Identifier: GPL-3.0-or-later
// Which windows are held at a fixed size, and the guard that puts a fixed
// window made maximized or fullscreen back to its normal state, on the
// offscreen platform (whose windows take the screen's size in those states,
// as a window manager spreads them).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/uMessages.h"
#include "chip/uAldraPro.h"
#include "tests/support/env_scope.h"
#include "ui/dialogs/fErase.h"
#include "ui/dialogs/fHexView.h"
#include "ui/dialogs/fHistory.h"
#include "ui/dialogs/fMD5Manager.h"
#include "ui/dialogs/fProgress.h"
#include "ui/dialogs/fUnfinishedWrite.h"
#include "ui/dialogs/uDialogs.h"
#include "ui/dialogs/uFixedWindow.h"

using namespace aldrabm;

namespace {

TUnfinishedWrite AWrite() {
  TUnfinishedWrite w;
  w.record.time = "2027-01-02 10:15:01";
  w.record.board = "aldra-pro";
  w.record.first = 0x40000;
  w.record.last = 0x7FFFF;
  return w;
}

struct TWindowCase {
  const char* name;
  std::function<std::unique_ptr<QWidget>()> make;
  bool fixed;
};

std::vector<TWindowCase> WindowCases() {
  std::vector<TWindowCase> cases;
  for (TMessageKind kind : {mkWarning, mkError, mkInformation, mkConfirmation, mkCustom})
    cases.push_back({KindCaption(kind),
                     [kind] { return std::unique_ptr<QWidget>(CreateMessageForm("Done.", kind, mbsOK, nullptr)); },
                     true});
  cases.push_back({"erase dialog",
                   [] {
                     // The dialog reads the board kind of the flasher in use as it is built.
                     static TAldraProFlasher flasher;
                     return std::make_unique<TfrmErase>(nullptr, []() -> TAldraFlasher& { return flasher; });
                   },
                   true});
  cases.push_back({"progress window", [] { return std::make_unique<TfrmProgress>(nullptr); }, true});
  cases.push_back({"unfinished-write notice", [] { return std::make_unique<TfrmUnfinishedWrite>(nullptr, AWrite()); },
                   true});
  cases.push_back({"MD5 manager", [] { return std::make_unique<TfrmMD5Manager>(nullptr); }, false});
  cases.push_back({"History window", [] { return std::make_unique<TfrmHistory>(nullptr, "", THistoryActions{}); },
                   false});
  cases.push_back({"hex view",
                   [] { return std::make_unique<TfrmHexView>(nullptr, "Bank 1", std::vector<uint8_t>(256, 0x5A), 0); },
                   false});
  return cases;
}

class FixedWindow : public ::testing::Test {
 protected:
  void SetUp() override { InstallFixedWindowGuard(); }
  test::TFilesFolderScope home_{"aldrabm-fixed"};
};

// The windows meant to keep their size are the fixed ones, and none of them
// asks for a maximize or fullscreen button; the sizeable ones are left alone.
TEST_F(FixedWindow, TheFixedWindowsAreTheOnesMeantToKeepTheirSize) {
  for (const TWindowCase& c : WindowCases()) {
    std::unique_ptr<QWidget> window = c.make();
    EXPECT_EQ(IsFixedWindow(window.get()), c.fixed) << c.name;
    if (!c.fixed) continue;
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint) << c.name;
    EXPECT_FALSE(window->windowFlags() & Qt::WindowFullscreenButtonHint) << c.name;
  }
}

// Made maximized or fullscreen (here by the program; under X11 by the window
// manager, which Qt reports the same way), a fixed window goes back to the
// normal state at its own size; a sizeable one stays as it was put.
TEST_F(FixedWindow, AFixedWindowPutIntoALargeStateComesBackAtItsSize) {
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  struct TStateCase {
    const char* name;
    Qt::WindowState state;
  };
  const TStateCase states[] = {{"maximized", Qt::WindowMaximized}, {"fullscreen", Qt::WindowFullScreen}};
  for (const TWindowCase& c : WindowCases()) {
    for (const TStateCase& s : states) {
      std::unique_ptr<QWidget> window = c.make();
      window->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get())) << c.name;
      const QSize size = window->size();
      ASSERT_NE(size, screen) << c.name;
      window->setWindowState(s.state);
      if (c.fixed) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->windowState() == Qt::WindowNoState; }, 2000))
            << c.name << " stayed " << s.name;
        QTest::qWait(50);
        EXPECT_EQ(window->windowState(), Qt::WindowNoState) << c.name << " " << s.name;
        EXPECT_EQ(window->size(), size) << c.name << " " << s.name;
      } else {
        QTest::qWait(50);
        EXPECT_EQ(window->windowState(), s.state) << c.name << " " << s.name;
        // Spread over the screen (maximized: within its frame margins).
        EXPECT_GT(window->width(), size.width()) << c.name << " " << s.name;
        EXPECT_GE(window->width(), screen.width() - 8) << c.name << " " << s.name;
      }
      window->hide();
    }
  }
}

TEST_F(FixedWindow, TheGuardIsInstalledOnce) {
  EXPECT_EQ(InstallFixedWindowGuard(), InstallFixedWindowGuard());
  EXPECT_EQ(InstallFixedWindowGuard()->parent(), QCoreApplication::instance());
}

}  // namespace
