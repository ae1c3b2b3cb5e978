// SPDX-License-Identifier: GPL-3.0-or-later
// The busy cursor of uMouse.
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>

#include "ui/dialogs/uMouse.h"

namespace aldrabm {
namespace {

// Qt keeps the override cursor for the whole application and returns null when there is none, so
// the pointer is tested before shape() is read.
bool Hourglass() {
  const QCursor* cursor = QGuiApplication::overrideCursor();
  return cursor && cursor->shape() == Qt::WaitCursor;
}

TEST(BusyCursor, OnShowsTheHourglassOffRestoresTheDefault) {
  BusyCursorOn();
  EXPECT_TRUE(Hourglass());
  BusyCursorOff();
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(BusyCursor, OnTwiceOffOnceLeavesTheDefaultCursor) {
  BusyCursorOn();
  // Qt stacks override cursors. If this call pushed a second entry, the single Off below would
  // uncover the first and leave the hourglass showing.
  BusyCursorOn();
  EXPECT_TRUE(Hourglass());
  BusyCursorOff();
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(BusyCursor, OnReplacesAnotherApplicationCursorAndOffEndsIt) {
  // Puts a foreign entry on the stack first. Off has to end with no override at all, not with this
  // cross brought back.
  QGuiApplication::setOverrideCursor(QCursor(Qt::CrossCursor));
  BusyCursorOn();
  EXPECT_TRUE(Hourglass());
  BusyCursorOff();
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(BusyCursor, OffWithoutOnIsHarmless) {
  BusyCursorOff();
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(BusyCursor, NudgeKeepsThePointerWhereItIs) {
  QCursor::setPos(120, 90);
  const QPoint before = QCursor::pos();
  NudgeCursor();
  EXPECT_EQ(QCursor::pos(), before);
}

TEST(BusyCursor, ScopeSwitchesItOffOnEveryPath) {
  try {
    TBusyCursor busy;
    EXPECT_TRUE(Hourglass());
    // Leaves the scope early, so only the destructor of busy can end the hourglass. It runs during
    // unwinding, before the handler is entered.
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace aldrabm
