#include "sim/uVirtualBoard.h"

namespace aldrabm {
// Work in progress: the full model follows.
const char* BoardKindName(TBoardKind kind) {
  switch (kind) {
    case TBoardKind::None: return "none";
    case TBoardKind::OrvikPro: return "orvik-pro";
    case TBoardKind::AldraPro: return "aldra-pro";
    case TBoardKind::AldraLite: return "aldra-lite";
  }
  return "none";
}
bool ParseBoardKind(const std::string&, TBoardKind*) { return false; }
uint32_t BoardFlashSize(TBoardKind kind) { return kind == TBoardKind::OrvikPro ? 0x200000u : 0x100000u; }
uint16_t BoardDeviceCode(TBoardKind kind) { return kind == TBoardKind::OrvikPro ? 0x01AD : 0x01D5; }
const char* FramingErrorName(TFramingError) { return ""; }
TVirtualBoard::TVirtualBoard(TBoardKind kind, uint16_t base, uint32_t seed)
    : kind_(kind), base_(base), seed_(seed), rng_(seed), flash_(BoardFlashSize(kind), 0xFF),
      addressMask_(BoardFlashSize(kind) - 1) {}
TVirtualBoard::~TVirtualBoard() = default;
uint8_t TVirtualBoard::In(uint16_t) { return 0xFF; }
void TVirtualBoard::Out(uint16_t, uint8_t) {}
void TVirtualBoard::Close() {}
uint64_t TVirtualBoard::FramingErrors() const { return 0; }
const char* TVirtualBoard::LastFramingError() const { return ""; }
void TVirtualBoard::ResetCounters() {}
void TVirtualBoard::LoadState(const std::string&) {}
void TVirtualBoard::SaveState(const std::string&) const {}
void TVirtualBoard::AttachFile(const std::string&) {}
}  // namespace aldrabm
