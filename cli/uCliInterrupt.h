// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Ctrl+C (SIGINT) and SIGTERM ask the running chip operation to stop at its
// next abort check instead of killing the program in the middle of a bus
// cycle: the port back end then closes normally (a virtual board saves its
// state) and the user learns what state the board may be in.
namespace aldrabm {

// Installs the handlers once; a second signal only repeats the request.
// A hang-up (SIGHUP) never stops an operation: it is noted, and progress is
// no longer printed. SIGPIPE is ignored, so a closed output shows as a
// failed write instead of killing the program in the middle of a bus cycle.
void InstallInterruptHandlers();

// True once the terminal or session hung up.
bool HangUpSeen();

// True when a stop was asked for and not yet taken.
bool InterruptRequested();
// Takes the request (the observer does this when it raises the abort).
void ClearInterrupt();

}  // namespace aldrabm
