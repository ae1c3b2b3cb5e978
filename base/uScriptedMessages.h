// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A message sink for tests: records every message and answers from a queue the
// test fills, so no test ever waits on a modal window.
#include <deque>
#include <string>
#include <vector>

#include "base/uMessages.h"

namespace aldrabm {

struct TRecordedMessage {
  std::string text;
  TMessageKind kind;
  TMessageButtons buttons;
  int result;
  // The buttons' captions as shown, in order, joined by "/" ("&Yes/&No").
  std::string captions;
};

class TScriptedMessages : public IMessageSink {
 public:
  // Installs itself for its lifetime.
  TScriptedMessages();
  ~TScriptedMessages() override;

  // Queues the answer to the next message; with the queue empty a message gets
  // the safe answer (Cancel, else No, else OK) and counts as unanswered.
  void Answer(int result) { answers_.push_back(result); }

  int MessageDialog(const std::string& text, TMessageKind kind, TMessageButtons buttons, int helpContext) override;
  void BringApplicationToFront() override { ++broughtToFront; }

  const std::vector<TRecordedMessage>& Messages() const { return messages_; }
  const TRecordedMessage& Last() const;
  std::vector<std::string> Texts() const;
  void Clear() { messages_.clear(); answers_.clear(); unanswered = 0; }

  int unanswered = 0;
  int broughtToFront = 0;

 private:
  IMessageSink* previous_;
  std::deque<int> answers_;
  std::vector<TRecordedMessage> messages_;
};

}  // namespace aldrabm
