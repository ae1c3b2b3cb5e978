// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// uMouse: the application-wide busy (hourglass) cursor.
//
// Qt mapping: the application-wide cursor (shown over all the program's windows) is QGuiApplication's override cursor. Qt keeps override
// cursors on a stack; ours has one value and no nesting, so On puts
// at most one hourglass on it and Off empties it.
namespace aldrabm {

// Hourglass on; nothing happens when it is already on.
void BusyCursorOn();
// Back to the default cursor, however many times BusyCursorOn was called.
void BusyCursorOff();
// Sets the mouse pointer to where it is, so a new shape shows at once.
void NudgeCursor();

// Restores the default cursor when it leaves scope (for commands that must
// switch the hourglass off on every path).
class TBusyCursor {
 public:
  TBusyCursor() { BusyCursorOn(); }
  ~TBusyCursor() { BusyCursorOff(); }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

}  // namespace aldrabm
