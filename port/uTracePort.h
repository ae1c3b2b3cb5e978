#pragma once
// The trace back end: every port access of the back end it wraps, as a line
// of text, for a look at what the drivers did.
#include <cstdint>
#include <cstdio>
#include <string>

#include "port/uPortDriver.h"

namespace aldrabm {

// Writes every access of the inner back end as one line ("out 0x37a 0x0d",
// "in 0x379 0x78") to a file it opens at construction (EFileError when it
// cannot). Lines go through the file's own buffer: nothing is allocated per call.
class TTracePortBackend final : public IPortBackend {
 public:
  TTracePortBackend(IPortBackend& inner, const std::string& path);
  ~TTracePortBackend() override;
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;
  bool IsDriverInstalled() override { return inner_.IsDriverInstalled(); }
  uint64_t NowMicroseconds() override { return inner_.NowMicroseconds(); }
  // Closes the inner back end, then flushes and closes the file.
  void Close() override;

 private:
  void Line(const char* op, size_t opLength, uint16_t port, uint8_t value);
  IPortBackend& inner_;
  std::string path_;
  std::FILE* file_ = nullptr;
};

}  // namespace aldrabm
