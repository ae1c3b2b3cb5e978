// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/uScriptedMessages.h"

#include "base/uAbort.h"

namespace aldrabm {

// Plays the user's part while it lives: it takes over as the message sink, then puts the earlier
// one back, so nested instances must be destroyed in reverse order.
TScriptedMessages::TScriptedMessages() : previous_(SetMessageSink(this)) {}

TScriptedMessages::~TScriptedMessages() { SetMessageSink(previous_); }

int TScriptedMessages::MessageDialog(const std::string& text, TMessageKind kind, TMessageButtons buttons, int) {
  int result;
  if (answers_.empty()) {
    result = SafeAnswer(buttons);
    ++unanswered;
  } else {
    // Returned as queued, without checking that a button in the set has this result.
    result = answers_.front();
    answers_.pop_front();
  }
  // Resolved now, since a TButtonCaptions scope may have ended by the time the record is read.
  std::string captions;
  for (int b = 0; b < kMessageButtonCount; ++b)
    if (HasButton(buttons, static_cast<TMessageButton>(b)))
      captions += (captions.empty() ? "" : "/") + std::string(ButtonCaption(static_cast<TMessageButton>(b)));
  messages_.push_back({text, kind, buttons, result, captions});
  return result;
}

// The reference is good only until the next message or Clear.
const TRecordedMessage& TScriptedMessages::Last() const {
  if (messages_.empty()) throw EAldraError("No message was shown");
  return messages_.back();
}

std::vector<std::string> TScriptedMessages::Texts() const {
  std::vector<std::string> texts;
  for (const auto& m : messages_) texts.push_back(m.text);
  return texts;
}

}  // namespace aldrabm
