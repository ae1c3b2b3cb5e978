// SPDX-License-Identifier: GPL-3.0-or-later
// The proof of the fast framing against boards that misframe it in one latch
// pattern or in all of them: the real Pro drivers on the virtual boards, and
// a board that drops one kind of latch strobe (a port back end between the
// driver and the virtual board). Whatever the image, a board that does not
// follow the fast framing is never read fast; a board that follows it is,
// on images that vary where the read's patterns lie.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "chip/uAldraLite.h"
#include "chip/uAldraPro.h"
#include "chip/uFramingProof.h"
#include "chip/uOrvikPro.h"
#include "chip/uProvenRead.h"
#include "flasher_test_util.h"
#include "sim/uVirtualBoard.h"

using namespace aldrabm;
using namespace aldrabm::test;

namespace {

constexpr uint16_t kControl = 0x37A;

// A Pro board that misframes one latch pattern only: it ignores a strobe of
// one address latch unless a latch of a higher byte came first in the same
// cycle. Skipping the middle latch misframes the 256-byte boundaries (low
// and middle); skipping the low latch misframes the next byte of a run (low
// alone). Whole addresses (all three latches) land as they should, so the
// described framing and the device code read right.
class TSkippedLatch : public IPortBackend {
 public:
  TSkippedLatch(IPortBackend& board, uint8_t skippedCode) : board_(board), skipped_(skippedCode) {}
  uint8_t In(uint16_t port) override { return board_.In(port); }
  void Out(uint16_t port, uint8_t value) override {
    if (port != kControl) {
      board_.Out(port, value);
      return;
    }
    const uint8_t code = value & 0x07;
    const bool resting = value & 0x08;
    if (dropping_ > 0) {
      --dropping_;
      return;
    }
    // The latches of the higher address bytes: codes 5 up to the skipped one.
    const uint32_t higher = ((1u << skipped_) - 1) & ~((1u << 5) - 1);
    if (resting && code == skipped_ && !(latched_ & higher)) {
      dropping_ = 2;  // the rest of this strobe: code, code + 8
      return;
    }
    if (!resting) {
      if (code >= 5) latched_ |= 1u << code;
      else latched_ = 0;  // a read, write or end strobe: the next cycle begins
    }
    board_.Out(port, value);
  }
  uint64_t NowMicroseconds() override { return board_.NowMicroseconds(); }

 private:
  IPortBackend& board_;
  uint8_t skipped_;
  uint32_t latched_ = 0;  // bit n: latch code n strobed in this cycle
  int dropping_ = 0;
};

// Images as the proof meets them.
std::vector<uint8_t> Image(const char* kind, size_t size) {
  std::mt19937 rng(11);
  std::vector<uint8_t> bytes(size, 0xFF);
  auto fill = [&](size_t from, size_t count) {
    for (size_t i = from; i < from + count && i < size; ++i) bytes[i] = static_cast<uint8_t>(rng());
  };
  const std::string k = kind;
  if (k == "random") {
    fill(0, size);
  } else if (k == "typical") {
    // Code in a few places, 0xFF padding, a run of 0x00, the boot block on top.
    fill(0x00000, 0x6000);
    fill(0x31000, 0x2800);
    std::fill(bytes.begin() + 0x50000, bytes.begin() + 0x58000, 0x00);
    fill(size - 0x20000, 0x20000);
  } else if (k == "boot block") {
    fill(size - 0x10000, 0x10000);  // erased but for the top 64 KB
  }
  return bytes;
}

enum class TMisframe { None, NoFastLatch, SkipsMiddle, SkipsLow };

const char* Name(TMisframe m) {
  switch (m) {
    case TMisframe::None: return "follows";
    case TMisframe::NoFastLatch: return "no-fast-latch";
    case TMisframe::SkipsMiddle: return "skips the middle latch";
    case TMisframe::SkipsLow: return "skips the low latch";
  }
  return "";
}

struct TProofRun {
  TFramingDecision decision;
  TFramingProof proof;
  uint64_t proofAccesses = 0;
  uint64_t readAccesses = 0;  // the proven read of the range that follows, in the framing chosen
  std::vector<uint8_t> read;
};

TProofRun Prove(TBoardKind kind, const std::vector<uint8_t>& image, TMisframe misframe, uint32_t address,
                uint32_t count) {
  TVirtualBoard board(kind);
  board.Flash() = image;
  board.Faults().noFastLatch = misframe == TMisframe::NoFastLatch;
  std::unique_ptr<IPortBackend> skip;
  if (misframe == TMisframe::SkipsMiddle) skip = std::make_unique<TSkippedLatch>(board, 6);
  if (misframe == TMisframe::SkipsLow) skip = std::make_unique<TSkippedLatch>(board, 7);
  TPortScope port(skip ? skip.get() : static_cast<IPortBackend*>(&board));
  std::unique_ptr<TAldraFlasher> driver;
  if (kind == TBoardKind::OrvikPro) driver = std::make_unique<TOrvikProFlasher>();
  else if (kind == TBoardKind::AldraPro) driver = std::make_unique<TAldraProFlasher>();
  else driver = std::make_unique<TAldraLiteFlasher>();
  TProofRun run;
  run.proof = ProveFastFraming(*driver, address, count);
  uint64_t before = board.Accesses();
  run.decision = DecideFraming(*driver, TFramingChoice::Auto, address, count);
  run.proofAccesses = board.Accesses() - before;
  before = board.Accesses();
  TReadProof single;
  single.singlePass = true;
  ProvenRead(*driver, address, count, run.read, single);
  run.readAccesses = board.Accesses() - before;
  return run;
}

TEST(FramingProof, ABoardThatMisframesAnyLatchPatternIsNeverReadFast) {
  struct TBoard {
    TBoardKind kind;
    size_t size;
  };
  for (TBoard b : {TBoard{TBoardKind::AldraPro, 0x100000}, TBoard{TBoardKind::OrvikPro, 0x200000}}) {
    for (const char* kind : {"random", "typical", "boot block"}) {
      const std::vector<uint8_t> image = Image(kind, b.size);
      for (TMisframe m : {TMisframe::NoFastLatch, TMisframe::SkipsMiddle, TMisframe::SkipsLow}) {
        SCOPED_TRACE(std::string(kind) + ", " + Name(m) + ", " + std::to_string(b.size));
        const TProofRun run = Prove(b.kind, image, m, 0, static_cast<uint32_t>(b.size));
        EXPECT_EQ(run.decision.framing, TFraming::Described) << run.decision.reason;
        EXPECT_NE(run.decision.reason.find("does not prove the fast framing"), std::string::npos);
        EXPECT_TRUE(run.read == image) << "the read that follows is not the chip";
      }
    }
  }
}

TEST(FramingProof, TheSampleShowsEveryLatchPatternOfTheRangeWithRunsAcrossBoundaries) {
  const std::vector<uint8_t> image = Image("typical", 0x100000);
  const TProofRun run = Prove(TBoardKind::AldraPro, image, TMisframe::None, 0, 0x100000);
  EXPECT_EQ(run.decision.framing, TFraming::Fast) << run.decision.reason;
  EXPECT_TRUE(run.read == image);
  const TFramingProof& p = run.proof;
  ASSERT_TRUE(p.Proven());
  for (int pattern = 0; pattern < lpCount; ++pattern) {
    EXPECT_TRUE(p.needed[pattern]) << LatchPatternText(static_cast<TLatchPattern>(pattern));
    EXPECT_GE(p.shown[pattern], kShowingsNeeded) << LatchPatternText(static_cast<TLatchPattern>(pattern));
  }
  // Runs straddle the boundaries, half before and half after: some across a
  // 256-byte boundary only, some across a 64 KB one.
  bool page = false, sector = false;
  for (uint32_t start : p.starts) {
    page = page || (start % 0x100 == 0x80 && (start + 0x80) % 0x10000 != 0);
    sector = sector || (start + 0x80) % 0x10000 == 0;
  }
  EXPECT_TRUE(page);
  EXPECT_TRUE(sector);
  // Its cost beside the read it proves: a few per cent of one fast pass.
  EXPECT_LT(run.proofAccesses * 20, run.readAccesses)
      << run.proofAccesses << " accesses for the proof, " << run.readAccesses << " for one pass";
}

TEST(FramingProof, WhatTheSampleCannotShowKeepsTheDescribedFraming) {
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    uint32_t address, count;
    const char* reason;  // "" : proven
  };
  // Bytes that vary in the first 256 only: one run of the sample shows a
  // pattern, and no boundary of the range lies among bytes that vary.
  std::vector<uint8_t> head(0x100000, 0xFF);
  for (size_t i = 0; i < 0x100; ++i) head[i] = static_cast<uint8_t>(i * 7);
  const std::vector<Case> cases = {
      {"erased", std::vector<uint8_t>(0x100000, 0xFF), 0, 0x100000, "holds one byte value only"},
      {"varied in its first 256 bytes only", head, 0, 0x100000,
       "where a read changes the low address byte alone, the bytes of the sample read hold one value"},
      {"a bank of random bytes", Image("random", 0x100000), 0x40000, 0x40000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TProofRun run = Prove(TBoardKind::AldraPro, c.image, TMisframe::None, c.address, c.count);
    if (*c.reason) {
      EXPECT_EQ(run.decision.framing, TFraming::Described);
      EXPECT_NE(run.decision.reason.find(c.reason), std::string::npos) << run.decision.reason;
    } else {
      EXPECT_EQ(run.decision.framing, TFraming::Fast) << run.decision.reason;
    }
    EXPECT_TRUE(std::equal(run.read.begin(), run.read.end(), c.image.begin() + c.address));
  }
}

TEST(FramingProof, TheLiteThatTakesAClockLateIsCaught) {
  const std::vector<uint8_t> image = Image("typical", 0x100000);
  TVirtualBoard board(TBoardKind::AldraLite);
  board.Flash() = image;
  board.Faults().threeWriteClock = true;
  TPortScope port(&board);
  TAldraLiteFlasher driver;
  const TFramingDecision d = DecideFraming(driver, TFramingChoice::Auto, 0, 0x100000);
  EXPECT_EQ(d.framing, TFraming::Described);
  EXPECT_EQ(driver.Framing(), TFraming::Described);
  EXPECT_NE(d.reason.find("The Aldra Lite does not prove the fast framing"), std::string::npos) << d.reason;
  // Forced, the fast framing is taken for reads without a proof; writes stay
  // described, where a misframed cycle would program another address.
  EXPECT_EQ(DecideFraming(driver, TFramingChoice::Fast, 0, 0x100000).framing, TFraming::FastReads);
  EXPECT_EQ(DecideFraming(driver, TFramingChoice::Described, 0, 0x100000).reason, "");
}

}  // namespace
