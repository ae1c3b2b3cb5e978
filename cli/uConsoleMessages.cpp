// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/uConsoleMessages.h"

#include <sstream>
#include <vector>

#include "cli/uCliJson.h"
#include "cli/uCliOutput.h"
#include "cli/uConsoleObserver.h"

namespace aldrabm {

int AffirmativeAnswer(TMessageButtons buttons) {
  // The order decides when several agreeing buttons are offered: with both Yes and Yes to All, the
  // single Yes is given, so the agreement covers this question alone.
  for (TMessageButton b : {mbYes, mbOK, mbYesToAll, mbAll})
    if (HasButton(buttons, b)) return ButtonResult(b);
  return SafeAnswer(buttons);
}

std::string ConsoleText(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  // Runs one step past the end, so that a last line without a line break is stored too: "a\r\n\nb"
  // gives "a" and "b", printed as "a\n  b".
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
      if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
    } else {
      line += text[i];
    }
  }
  std::string out;
  for (size_t k = 0; k < lines.size(); ++k) {
    if (k > 0) out += "\n  ";
    // Converted line by line after the split, so that the breaks added here stay real line breaks.
    out += TerminalText(lines[k]);
  }
  return out;
}

TConsoleMessages::TConsoleMessages(std::FILE* out, bool yes, TConsoleObserver* observer)
    : out_(out), yes_(yes), observer_(observer) {}

int TConsoleMessages::MessageDialog(const std::string& text, TMessageKind kind, TMessageButtons buttons, int) {
  if (observer_) observer_->BreakLine();
  const char* caption = kind == mkCustom ? "Notice" : KindCaption(kind);
  // A text that names its kind itself ("Error at flash address ...",
  // "Error: SYNC=...") is not given a second caption.
  std::string line = ConsoleText(text);
  if (line.rfind("Error", 0) != 0) line = std::string(caption) + ": " + line;
  std::fprintf(out_, "%s\n", line.c_str());
  // Both records take the line as printed, caption included but without the answer.
  RecordOutcome(line);
  if (kind == mkError) RecordFailure(line);
  // A box that offers a choice gets an answer that the log shows.
  bool choice = HasButton(buttons, mbYes) || HasButton(buttons, mbNo) || HasButton(buttons, mbYesToAll) ||
                HasButton(buttons, mbAll) || (HasButton(buttons, mbOK) && HasButton(buttons, mbCancel));
  int result = yes_ ? AffirmativeAnswer(buttons) : SafeAnswer(buttons);
  if (choice) {
    const char* answer = "Cancel";
    // The result is only a code, so its name is looked up among the offered buttons; "Cancel"
    // stays when none of them gives that code.
    for (int b = 0; b < kMessageButtonCount; ++b)
      if (HasButton(buttons, static_cast<TMessageButton>(b)) && ButtonResult(static_cast<TMessageButton>(b)) == result)
        answer = ButtonName(static_cast<TMessageButton>(b));
    std::fprintf(out_, "  -> %s%s\n", answer, yes_ ? " (--yes)" : " (give --yes to agree)");
  }
  // Flushed before the check, since a failed write may show only when the buffer is emptied.
  std::fflush(out_);
  CheckStreamWrite(out_);
  return result;
}

}  // namespace aldrabm
