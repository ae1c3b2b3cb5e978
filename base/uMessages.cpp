// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/uMessages.h"

#include <cstdio>

namespace aldrabm {

namespace {

// Routes every message to one replaceable sink and keeps the button table and captions that sinks
// draw on. The message functions all go through CurrentMessageSink, which picks the installed sink
// or a fallback that prints to stderr. Captions resolve through an override array that
// TButtonCaptions fills and later restores. The sink pointer and the overrides are globals, so
// nested scopes must end in reverse order.
struct TButtonInfo {
  const char* name;
  const char* caption;
  int result;
};

// Indexed by TMessageButton, so the entries must keep the enum's order: mbNoToAll is 8, and entry
// 8 yields mrNoToAll, which is 9.
constexpr TButtonInfo kButtons[kMessageButtonCount] = {
    {"Yes", "&Yes", mrYes},          {"No", "&No", mrNo},
    {"OK", "OK", mrOk},              {"Cancel", "Cancel", mrCancel},
    {"Abort", "&Abort", mrAbort},    {"Retry", "&Retry", mrRetry},
    {"Ignore", "&Ignore", mrIgnore}, {"All", "&All", mrAll},
    {"NoToAll", "N&o to All", mrNoToAll}, {"YesToAll", "Yes to &All", mrYesToAll},
    {"Help", "&Help", mrNone},
};

class TConsoleSink : public IMessageSink {
 public:
  int MessageDialog(const std::string& text, TMessageKind kind, TMessageButtons buttons, int) override {
    // KindCaption gives "" for mkCustom, which would leave the line starting with a bare colon.
    const char* caption = kind == mkCustom ? "Notice" : KindCaption(kind);
    std::fprintf(stderr, "%s: %s\n", caption, text.c_str());
    return SafeAnswer(buttons);
  }
};

TConsoleSink& DefaultSink() {
  static TConsoleSink sink;
  return sink;
}

IMessageSink* g_sink = nullptr;

}  // namespace

int ButtonResult(TMessageButton b) { return kButtons[b].result; }
const char* ButtonName(TMessageButton b) { return kButtons[b].name; }
namespace {
// A null entry means the button keeps its caption from kButtons.
const char* g_captions[kMessageButtonCount] = {};
}  // namespace

const char* ButtonCaption(TMessageButton b) { return g_captions[b] ? g_captions[b] : kButtons[b].caption; }
bool ButtonCaptionReplaced(TMessageButton b) { return g_captions[b] != nullptr; }

TButtonCaptions::TButtonCaptions(std::initializer_list<TCaption> captions) {
  // Saves the entire array, not just the listed buttons, so an inner scope hands back the outer
  // scope's captions. Only pointers are kept: the caption strings must outlive the scope.
  for (int b = 0; b < kMessageButtonCount; ++b) previous_[b] = g_captions[b];
  for (const TCaption& c : captions) g_captions[c.button] = c.caption;
}

TButtonCaptions::~TButtonCaptions() {
  for (int b = 0; b < kMessageButtonCount; ++b) g_captions[b] = previous_[b];
}

const char* KindCaption(TMessageKind kind) {
  switch (kind) {
    case mkWarning: return "Warning";
    case mkError: return "Error";
    case mkInformation: return "Information";
    case mkConfirmation: return "Confirm";
    case mkCustom: break;
  }
  return "";
}

IMessageSink* SetMessageSink(IMessageSink* sink) {
  IMessageSink* previous = g_sink;
  g_sink = sink;
  return previous;
}

IMessageSink& CurrentMessageSink() { return g_sink ? *g_sink : DefaultSink(); }

int MessageDialog(const std::string& text, TMessageKind kind, TMessageButtons buttons, int helpContext) {
  return CurrentMessageSink().MessageDialog(text, kind, buttons, helpContext);
}

void ShowNotice(const std::string& text) { MessageDialog(text, mkCustom, mbsOK, 0); }

void ShowNoticeFmt(const std::string& format, std::initializer_list<FmtArg> args) {
  ShowNotice(Format(format, args));
}

void BringApplicationToFront() { CurrentMessageSink().BringApplicationToFront(); }

bool IsAffirmative(int result) {
  return result == mrOk || result == mrYes || result == mrAll || result == mrYesToAll;
}

int SafeAnswer(TMessageButtons buttons) {
  if (HasButton(buttons, mbCancel)) return mrCancel;
  if (HasButton(buttons, mbNo)) return mrNo;
  if (HasButton(buttons, mbOK)) return mrOk;
  // Reached only without Cancel, No and OK: Abort, Retry and Ignore (bits 4 to 6) give mrAbort.
  // Help is skipped because its result is mrNone; Help alone or an empty set falls through to
  // mrCancel.
  for (int b = 0; b < kMessageButtonCount; ++b)
    if (HasButton(buttons, static_cast<TMessageButton>(b)) && kButtons[b].result != mrNone) return kButtons[b].result;
  return mrCancel;
}

}  // namespace aldrabm
