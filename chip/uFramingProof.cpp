/*
 * Reads the same sample of flash twice, first in the described framing and then with fast reads,
 * and reports the first byte that differs. Both passes share one lambda, so an index means the
 * same address in both lists. The caller's framing and quiet setting come back even when a read
 * throws.
 */
#include "chip/uFramingProof.h"

#include <algorithm>
#include <vector>

namespace aldrabm {

namespace {
constexpr uint32_t kRun = 256;
}  // namespace

TFramingComparison CompareFramings(TAldraFlasher& board, uint32_t address, uint32_t count, uint32_t sample) {
  TFramingComparison result;
  const TFraming framing = board.Framing();
  const bool quiet = board.Quiet();
  board.SetQuiet(true);
  // Where the runs start: spread evenly, each inside the range.
  std::vector<uint32_t> starts;
  if (count != 0) {
    // At least one run, even for a sample below 256; a count of 0x100000 with a sample of 4096
    // gives 16 runs, 0x10000 apart.
    const uint32_t runs = std::max<uint32_t>(1, std::min(sample, count) / kRun);
    for (uint32_t k = 0; k < runs; ++k) {
      uint32_t start = address + static_cast<uint32_t>(uint64_t{count} * k / runs);
      start = std::min(start, address + count - std::min(count, kRun));
      starts.push_back(start);
    }
  }
  const uint32_t runLength = std::min(count, kRun);
  auto readAll = [&](TFraming f, std::vector<uint8_t>& bytes) {
    board.SetFraming(f);
    bytes.clear();
    board.Open();
    board.EnterIdMode();
    bytes.push_back(board.ReadNextByte(0));
    bytes.push_back(board.ReadNextByte(1));
    board.ExitIdMode();
    for (uint32_t start : starts)
      for (uint32_t j = 0; j < runLength; ++j) bytes.push_back(board.ReadNextByte(start + j));
  };
  std::vector<uint8_t> described, fast;
  try {
    readAll(TFraming::Described, described);
    readAll(TFraming::FastReads, fast);
    board.SetFraming(framing);
    board.SetQuiet(quiet);
  } catch (...) {
    board.SetFraming(framing);
    board.SetQuiet(quiet);
    throw;
  }
  // A misframed cycle may leave the board's interface mid-cycle.
  board.Open();
  result.compared = static_cast<uint32_t>(described.size());
  // Skips the two ID bytes: data of one value throughout, such as a blank range, would match even
  // if fast reads hit wrong addresses.
  for (size_t i = 2; i < described.size(); ++i)
    if (described[i] != described[2]) result.varied = true;
  for (size_t i = 0; i < described.size(); ++i) {
    if (described[i] == fast[i]) continue;
    result.same = false;
    result.idDiffers = i < 2;
    // With 256-byte runs, i = 260 is data byte 258, so starts[1] + 2.
    result.firstDifference =
        i < 2 ? static_cast<uint32_t>(i) : starts[(i - 2) / runLength] + static_cast<uint32_t>((i - 2) % runLength);
    result.described = described[i];
    result.fast = fast[i];
    break;
  }
  return result;
}

}  // namespace aldrabm
