// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The message sink of the command-line front end: what the desktop program
// shows in a box is printed on stderr with its kind; a question gets the safe
// answer (Cancel, else No) unless the user gave --yes. What a message says
// never decides the exit code: the failure's kind does (uCliExit).
#include <cstdio>
#include <string>

#include "base/uMessages.h"

namespace aldrabm {

class TConsoleObserver;

class TConsoleMessages final : public IMessageSink {
 public:
  // observer (optional, not owned): its progress bar is ended before a message.
  TConsoleMessages(std::FILE* out, bool yes, TConsoleObserver* observer);

  int MessageDialog(const std::string& text, TMessageKind kind, TMessageButtons buttons, int helpContext) override;

 private:
  std::FILE* out_;
  bool yes_;
  TConsoleObserver* observer_;
};

// The answer --yes gives: Yes, else OK, else Yes to All, else All; the safe
// answer when the buttons offer none of them (an error box with only Cancel).
int AffirmativeAnswer(TMessageButtons buttons);

// The message as console lines: CR LF and CR become line breaks, empty lines
// are dropped, every line after the first is indented by two blanks, and
// other control characters are shown visibly (TerminalText): messages name
// files and descriptions.
std::string ConsoleText(const std::string& text);

}  // namespace aldrabm
