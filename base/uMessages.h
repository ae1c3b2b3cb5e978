// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The system's one way to show an error, a warning, a question or a notice.
// The core calls these entry points; each program installs the sink that shows
// them (the Qt message form, the console, or the scripted sink of the tests).
#include <cstdint>
#include <initializer_list>
#include <string>

#include "base/uFormat.h"

namespace aldrabm {

enum TMessageKind : uint8_t { mkWarning = 0, mkError = 1, mkInformation = 2, mkConfirmation = 3, mkCustom = 4 };

// Buttons in their fixed left-to-right order; a set holds bit n for button n.
enum TMessageButton : uint8_t {
  mbYes = 0, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp
};
constexpr int kMessageButtonCount = 11;
using TMessageButtons = uint16_t;

constexpr TMessageButtons Buttons(std::initializer_list<TMessageButton> list) {
  TMessageButtons set = 0;
  for (auto b : list) set = static_cast<TMessageButtons>(set | (1u << b));
  return set;
}
constexpr bool HasButton(TMessageButtons set, TMessageButton b) { return (set >> b) & 1u; }

// The sets the system uses.
constexpr TMessageButtons mbsCancel = Buttons({mbCancel});              // 8: every error box
constexpr TMessageButtons mbsOK = Buttons({mbOK});                      // 4: notices, cable warning
constexpr TMessageButtons mbsYesNo = Buttons({mbYes, mbNo});            // 3: yes/no questions
constexpr TMessageButtons mbsYesCancel = Buttons({mbYes, mbCancel});    // 9: "Flash selected banks?"
constexpr TMessageButtons mbsYesNoCancel = Buttons({mbYes, mbNo, mbCancel});  // 11: unsaved image

// Results.
constexpr int mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
              mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10;

// Result of a button; mrNone for Help, which does not close a dialog.
int ButtonResult(TMessageButton b);
const char* ButtonName(TMessageButton b);     // component name: "Yes", "NoToAll", ...
const char* ButtonCaption(TMessageButton b);  // caption with its accelerator: "&Yes", "N&o to All", ...
                                              // (a TButtonCaptions scope's while one is in force)
bool ButtonCaptionReplaced(TMessageButton b); // a TButtonCaptions scope gives b its caption
const char* KindCaption(TMessageKind kind);   // "Warning", "Error", ...; "" for mkCustom

// What a program installs to show messages.
class IMessageSink {
 public:
  virtual ~IMessageSink() = default;
  virtual int MessageDialog(const std::string& text, TMessageKind kind, TMessageButtons buttons,
                            int helpContext) = 0;
  // Brings the application back if it is minimised (before a box the user must see).
  virtual void BringApplicationToFront() {}
};

// Installs a sink (not owned) and returns the previous one; nullptr restores the
// default, which writes to stderr and answers with the safe choice.
IMessageSink* SetMessageSink(IMessageSink* sink);
IMessageSink& CurrentMessageSink();

int MessageDialog(const std::string& text, TMessageKind kind, TMessageButtons buttons, int helpContext = 0);
void ShowNotice(const std::string& text);
void ShowNoticeFmt(const std::string& format, std::initializer_list<FmtArg> args);
void BringApplicationToFront();

// True for OK, Yes, All and Yes to All.
bool IsAffirmative(int result);

// The answer that changes nothing: Cancel if offered, else No, else OK, else the
// first button's result (what Escape or the close box gives).
int SafeAnswer(TMessageButtons buttons);

// A question whose answers are not Yes and No ("Repeat" / "At the top")
// asks with the usual buttons under captions of its own, given for as long
// as the scope lives: the results stay the buttons' own, so every sink, the
// scripted one of the tests too, answers it as it answers any question.
class TButtonCaptions {
 public:
  struct TCaption {
    TMessageButton button;
    const char* caption;  // with its accelerator, "At the &top"
  };
  explicit TButtonCaptions(std::initializer_list<TCaption> captions);
  ~TButtonCaptions();
  TButtonCaptions(const TButtonCaptions&) = delete;
  TButtonCaptions& operator=(const TButtonCaptions&) = delete;

 private:
  const char* previous_[kMessageButtonCount];
};

// Restores the previous sink when it leaves scope.
class TMessageSinkScope {
 public:
  explicit TMessageSinkScope(IMessageSink* sink) : previous_(SetMessageSink(sink)) {}
  ~TMessageSinkScope() { SetMessageSink(previous_); }
  TMessageSinkScope(const TMessageSinkScope&) = delete;
  TMessageSinkScope& operator=(const TMessageSinkScope&) = delete;

 private:
  IMessageSink* previous_;
};

}  // namespace aldrabm
