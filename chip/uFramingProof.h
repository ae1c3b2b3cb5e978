#pragma once
// The proof that a board follows the fast framing: the same bytes read in the
// described framing and in the fast one, side by side.
#include <cstdint>

#include "chip/uFlasher.h"

namespace aldrabm {

// The two framings read side by side.
struct TFramingComparison {
  uint32_t compared = 0;       // bytes read both ways, the device code's two included
  bool same = true;            // every byte read alike
  bool varied = false;         // the sample held more than one byte value
  uint32_t firstDifference = 0;  // flash address of the first byte that differed
  uint8_t described = 0, fast = 0;  // that byte, read both ways
  bool idDiffers = false;      // the difference was in the device code
};

// Reads the device code, then `sample` bytes spread over [address, address +
// count) in runs of 256, first in the described framing and then in the fast
// one, and leaves the board opened again in the framing it had. A board that
// misframes the fast reads may show it as a bad sync: nothing is shown or
// aborted for it here.
TFramingComparison CompareFramings(TAldraFlasher& board, uint32_t address, uint32_t count, uint32_t sample);

}  // namespace aldrabm
