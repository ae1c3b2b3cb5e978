// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/uCliFraming.h"

#include "cli/uCliSession.h"

namespace aldrabm {

TFraming ChooseFraming(TCliSession& session, TAldraFlasher& board, uint32_t address, uint32_t count) {
  TFramingChoice choice = FramingChoiceSetting();
  const std::string& option = session.Options().framing;
  if (!option.empty()) ParseFramingChoice(option, choice);  // checked by the parser already
  // A board that does not follow the fast framing may see the proof's cycles
  // as misframed: that is what the proof is for, not a fault of this run
  // (ProofFramingErrors counts them, a write's own proof among them).
  const TFramingDecision decision = DecideFraming(board, choice, address, count);
  // Only a status: the described framing reads and writes every board right,
  // just more slowly, so there is nothing to act on (--quiet leaves it out).
  if (!decision.reason.empty()) session.Status(decision.reason + ": this run uses the described framing.");
  return decision.framing;
}

}  // namespace aldrabm
