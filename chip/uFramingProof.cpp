// SPDX-License-Identifier: GPL-3.0-or-later
#include "chip/uFramingProof.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <vector>

#include "base/uFormat.h"
#include "chip/uPortBackends.h"
#include "image/uSettings.h"

namespace aldrabm {

namespace {

constexpr uint32_t kRun = 256;
constexpr uint32_t kPage = 0x100;
constexpr uint32_t kSector = 0x10000;
constexpr uint32_t kAddressBytes = 0xFFFFFF;  // what the Pro latches hold

// Restores the board's framing and quiet flag however the proof ends.
class TProofScope {
 public:
  explicit TProofScope(TAldraFlasher& board) : board_(board), framing_(board.Framing()), quiet_(board.Quiet()) {
    board_.SetQuiet(true);
  }
  ~TProofScope() {
    board_.SetFraming(framing_);
    board_.SetQuiet(quiet_);
  }
  TProofScope(const TProofScope&) = delete;
  TProofScope& operator=(const TProofScope&) = delete;

 private:
  TAldraFlasher& board_;
  TFraming framing_;
  bool quiet_;
};

// The device code in the given framing; the board is left reading the array
// with address 0 latched.
void ReadIdentification(TAldraFlasher& board, TFraming framing, std::vector<uint8_t>& bytes) {
  board.SetFraming(framing);
  board.Open();
  board.EnterIdMode();
  bytes.push_back(board.ReadNextByte(0));
  bytes.push_back(board.ReadNextByte(1));
  board.ExitIdMode();
}

// Compares the two passes; the first two bytes of each are the device code.
void Compare(const std::vector<uint8_t>& described, const std::vector<uint8_t>& fast,
             const std::vector<uint32_t>& addresses, TFramingComparison& result) {
  result.compared = static_cast<uint32_t>(described.size());
  for (size_t i = 2; i < described.size(); ++i)
    if (described[i] != described[2]) result.varied = true;
  for (size_t i = 0; i < described.size(); ++i) {
    if (described[i] == fast[i]) continue;
    result.same = false;
    result.idDiffers = i < 2;
    result.firstDifference = i < 2 ? static_cast<uint32_t>(i) : addresses[i - 2];
    result.described = described[i];
    result.fast = fast[i];
    break;
  }
}

// One run of the sample: count bytes from start.
struct TRun {
  uint32_t start;
  uint32_t count;
};

// Where the proof may look, in an order that spreads over the range: the
// boundaries of one kind, visited by the golden ratio so that the first few
// lie far apart and later ones fill the gaps.
class TBoundaries {
 public:
  void Add(uint32_t boundary) { all_.push_back(boundary); }
  bool Empty() const { return next_ >= all_.size(); }
  uint32_t Next() {
    const size_t n = all_.size();
    // Each index once: the golden-ratio walk, then whatever it missed.
    while (walked_ < 2 * n) {
      const double phase = static_cast<double>(walked_++) * 0.6180339887498949 + 0.5;
      const auto i = static_cast<size_t>((phase - static_cast<double>(static_cast<uint64_t>(phase))) *
                                         static_cast<double>(n));
      if (taken_.insert(i).second) {
        ++next_;
        return all_[i];
      }
    }
    for (size_t i = 0; i < n; ++i)
      if (taken_.insert(i).second) {
        ++next_;
        return all_[i];
      }
    return all_.empty() ? 0 : all_.back();
  }

 private:
  std::vector<uint32_t> all_;
  std::set<size_t> taken_;
  size_t next_ = 0;
  uint64_t walked_ = 0;
};

uint64_t proofFramingErrors = 0;

// What the current session's virtual board counted so far; 0 on a real port.
uint64_t VirtualFramingErrors() {
  const TPortSession* session = TPortSession::Current();
  const TVirtualBoard* board = session ? session->Board() : nullptr;
  return board ? board->FramingErrors() : 0;
}

}  // namespace

uint64_t ProofFramingErrors() { return proofFramingErrors; }

bool ProveFastFramingAgain(TAldraFlasher& board, uint32_t address, uint32_t count) {
  const uint64_t errorsBefore = VirtualFramingErrors();
  const TFramingProof proof = ProveFastFraming(board, address, count);
  proofFramingErrors += VirtualFramingErrors() - errorsBefore;
  if (proof.Proven()) board.SetFraming(TFraming::Fast);
  return proof.Proven();
}

const char* LatchPatternText(TLatchPattern pattern) {
  switch (pattern) {
    case lpLow: return "the low address byte alone";
    case lpMiddle: return "the low and the middle address byte";
    case lpAll: return "all three address bytes";
    case lpCount: break;
  }
  return "other address bytes";
}

TLatchPattern PatternOf(uint32_t previous, uint32_t address) {
  const uint32_t differ = (previous ^ address) & kAddressBytes;
  const bool low = differ & 0xFF, middle = differ & 0xFF00, high = differ & 0xFF0000;
  if (low && !middle && !high) return lpLow;
  if (low && middle && !high) return lpMiddle;
  if (low && middle && high) return lpAll;
  return lpCount;
}

TLatchPattern TFramingProof::Unshown() const {
  for (int p = 0; p < lpCount; ++p)
    if (needed[p] && shown[p] < kShowingsNeeded) return static_cast<TLatchPattern>(p);
  return lpCount;
}

namespace {

// The proof's sample over [address, address + count): the runs it reads, in
// order, chosen by the bytes byteAt gives (the described framing's reads;
// for a write that proves the framing as it goes, the bytes it will have
// programmed there). Fills the proof's patterns, runs and starts, and the
// addresses read in order.
void SelectSample(uint32_t address, uint32_t count, const std::function<uint8_t(uint32_t)>& byteAt,
                  TFramingProof& proof, std::vector<uint32_t>& addresses, std::vector<uint8_t>& described) {
  const uint64_t end = uint64_t{address} + count;
  proof.needed[lpLow] = count >= 2;
  TBoundaries pages, sectors;
  for (uint64_t b = (uint64_t{address} / kPage + 1) * kPage; b < end; b += kPage)
    (b % kSector == 0 ? sectors : pages).Add(static_cast<uint32_t>(b));
  proof.needed[lpMiddle] = !pages.Empty();
  proof.needed[lpAll] = !sectors.Empty();

  std::vector<TRun> runs;
  uint32_t previous = 0;  // the identification leaves address 0 latched
  // The run around a boundary: half before it, half after, inside the range.
  auto around = [&](uint32_t boundary) {
    const uint32_t from = std::max<uint32_t>(address, boundary - kRun / 2);
    const uint64_t to = std::min<uint64_t>(end, uint64_t{boundary} + kRun / 2);
    return TRun{from, static_cast<uint32_t>(to - from)};
  };
  // Reads a run and counts the patterns it shows: a read whose bytes from it
  // to the end of the run hold more than one value.
  auto readRun = [&](TRun run) {
    if (run.count == 0) return;
    runs.push_back(run);
    const size_t first = described.size();
    for (uint32_t j = 0; j < run.count; ++j) {
      addresses.push_back(run.start + j);
      described.push_back(byteAt(run.start + j));
    }
    bool tailVaries = false;
    bool showsHere[lpCount + 1] = {};
    for (uint32_t j = run.count; j-- > 0;) {
      if (j + 1 < run.count && described[first + j] != described[first + j + 1]) tailVaries = true;
      const uint32_t before = j == 0 ? previous : run.start + j - 1;
      if (tailVaries) showsHere[PatternOf(before, run.start + j)] = true;
    }
    for (int p = 0; p < lpCount; ++p) proof.shown[p] += showsHere[p];
    previous = run.start + run.count - 1;
  };

  if (count != 0) {
    readRun(TRun{address, static_cast<uint32_t>(std::min<uint64_t>(kRun, count))});
    // A spread sample of both kinds of boundary, then more where a pattern
    // is still unshown.
    bool sectorTurn = true;
    while (runs.size() < kProofRunsAtLeast && !(pages.Empty() && sectors.Empty())) {
      TBoundaries& from = (sectorTurn && !sectors.Empty()) || pages.Empty() ? sectors : pages;
      readRun(around(from.Next()));
      sectorTurn = !sectorTurn;
    }
    while (runs.size() < kProofRunsAtMost) {
      const TLatchPattern missing = proof.Unshown();
      if (missing == lpCount) break;
      TBoundaries* from = missing == lpAll ? &sectors : &pages;
      if (from->Empty()) from = missing == lpAll ? nullptr : &sectors;
      if (!from || from->Empty()) break;
      readRun(around(from->Next()));
    }
  }
  proof.runs = static_cast<uint32_t>(runs.size());
  for (const TRun& r : runs) proof.starts.push_back(r.start);
}

}  // namespace

TFramingProof ProveFastFraming(TAldraFlasher& board, uint32_t address, uint32_t count) {
  TFramingProof proof;
  std::vector<uint32_t> addresses;
  std::vector<uint8_t> described, fast;
  {
    TProofScope scope(board);
    ReadIdentification(board, TFraming::Described, described);
    SelectSample(address, count, [&](uint32_t at) { return board.ReadNextByte(at); }, proof, addresses, described);
    // The fast pass enters and leaves identification with the fast
    // framing's write cycles too: a board that did not keep its latches
    // through them would not answer with its code, nor read the sample
    // after them where the described pass did.
    ReadIdentification(board, TFraming::Fast, fast);
    for (uint32_t at : addresses) fast.push_back(board.ReadNextByte(at));
  }
  // A misframed cycle may leave the board's interface mid-cycle.
  board.Open();
  Compare(described, fast, addresses, proof.comparison);
  return proof;
}

std::vector<TFlashSpan> ProofSampleOf(const uint8_t* bytes, uint32_t address, uint32_t count) {
  TFramingProof proof;
  std::vector<uint32_t> addresses;
  std::vector<uint8_t> described = {0, 0};  // where the device code goes
  SelectSample(address, count, [&](uint32_t at) { return bytes[at - address]; }, proof, addresses, described);
  std::vector<TFlashSpan> runs;
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (!runs.empty() && runs.back().address + runs.back().count == addresses[i])
      ++runs.back().count;
    else
      runs.push_back({addresses[i], 1});
  }
  return runs;
}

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

TFramingChoice FramingChoiceSetting() {
  TFramingChoice choice = TFramingChoice::Auto;
  if (!ParseFramingChoice(ReadSetting("System", "Framing", "auto"), choice)) choice = TFramingChoice::Auto;
  return choice;
}

TFramingDecision DecideFraming(TAldraFlasher& board, TFramingChoice choice, uint32_t address, uint32_t count) {
  TFramingDecision decision;
  bool provable = false;
  if (choice == TFramingChoice::Fast) {
    // Forced, for the reads only: a byte misread in the fast framing is read
    // again in whole read cycles before it counts, but a write cycle sent to
    // a board that does not keep its latches would program another address,
    // perhaps outside the range written. Writes go fast only once proven.
    decision.framing = TFraming::FastReads;
  } else if (choice == TFramingChoice::Auto) {
    const uint64_t errorsBefore = VirtualFramingErrors();
    const TFramingProof proof = ProveFastFraming(board, address, count);
    proofFramingErrors += VirtualFramingErrors() - errorsBefore;
    const TFramingComparison& c = proof.comparison;
    std::string why;
    if (!c.same) {
      why = c.idDiffers ? Format("the device code reads 0x%0.2x instead of 0x%0.2x in the fast framing",
                                 {c.fast, c.described})
                        : Format("the byte at 0x%0.6x reads 0x%0.2x instead of 0x%0.2x in the fast framing",
                                 {c.firstDifference, c.fast, c.described});
    } else if (!c.varied) {
      why = "the sample read holds one byte value only, which cannot show that the board follows the fast framing";
      provable = true;
    } else if (proof.Unshown() != lpCount) {
      provable = true;
      // Said of the reads, not of a Pro board's latches: the Aldra Lite
      // sends every address whole, and the proof asks the same of it.
      why = Format("where a read changes %s, the bytes of the sample read hold one value only, "
                   "which cannot show that the board follows the fast framing there",
                   {LatchPatternText(proof.Unshown())});
    } else {
      decision.framing = TFraming::Fast;
    }
    if (!why.empty()) decision.reason = "The " + board.GetChipName() + " does not prove the fast framing (" + why + ")";
  }
  board.SetFraming(decision.framing);
  board.SetFramingProvableByWrite(provable);
  return decision;
}

}  // namespace aldrabm
