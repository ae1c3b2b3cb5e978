#include "cli/uCliFraming.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "base/uFormat.h"
#include "cli/uCliSession.h"
#include "image/uSettings.h"

namespace aldrabm {

namespace {

// A sample of 4 KB: sixteen runs of 256 bytes, so that reads cross 256-byte
// and, on a range of more than 64 KB, 64 KB boundaries, where a board that
// does not keep its latched address bytes reads elsewhere.
constexpr uint32_t kProofSample = 0x1000;

}  // namespace

bool ParseFramingChoice(const std::string& text, TFramingChoice& choice) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "auto") {
    choice = TFramingChoice::Auto;
  } else if (lower == "described") {
    choice = TFramingChoice::Described;
  } else if (lower == "fast") {
    choice = TFramingChoice::Fast;
  } else {
    return false;
  }
  return true;
}

TFraming ChooseFraming(TCliSession& session, TAldraFlasher& board, uint32_t address, uint32_t count) {
  TFramingChoice choice = TFramingChoice::Auto;
  const std::string& option = session.Options().framing;
  if (!option.empty()) {
    ParseFramingChoice(option, choice);  // checked by the parser already
  } else if (!ParseFramingChoice(ReadSetting("System", "Framing", "auto"), choice)) {
    // A setting nobody can read is no licence to skip the proof.
    choice = TFramingChoice::Auto;
  }
  TFraming framing = TFraming::Described;
  if (choice == TFramingChoice::Fast) {
    framing = TFraming::Fast;
  } else if (choice == TFramingChoice::Auto) {
    const uint64_t errorsBefore = session.VirtualFramingErrors();
    const TFramingComparison c = CompareFramings(board, address, count, kProofSample);
    // A board that does not follow the fast framing may see its cycles as
    // misframed: that is what the proof is for, not a fault of this run.
    session.ExcuseFramingErrors(session.VirtualFramingErrors() - errorsBefore);
    std::string why;
    if (!c.same) {
      why = c.idDiffers ? Format("the device code reads 0x%0.2x instead of 0x%0.2x in the fast framing",
                                 {c.fast, c.described})
                        : Format("the byte at 0x%0.6x reads 0x%0.2x instead of 0x%0.2x in the fast framing",
                                 {c.firstDifference, c.fast, c.described});
    } else if (!c.varied) {
      why = "the sample read holds one byte value only, which cannot show that the board follows the fast framing";
    } else {
      framing = TFraming::Fast;
    }
    if (!why.empty()) session.Note("The " + board.GetChipName() + " does not prove the fast framing (" + why +
                                   "): this run uses the described framing.");
  }
  board.SetFraming(framing);
  return framing;
}

}  // namespace aldrabm
