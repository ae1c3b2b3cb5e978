// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/uStreams.h"

#include <algorithm>
#include <cstring>

namespace aldrabm {

// Reads, writes and seeks in one byte vector through a single shared position, so reading back
// what was just written needs a seek first. Past the end, Read returns 0.
size_t TMemoryStream::Read(void* buffer, size_t count) {
  size_t n = pos_ < data_.size() ? std::min(count, data_.size() - pos_) : 0;
  if (n) std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

size_t TMemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return 0;
  // Grows only when needed, zero-filling any gap: 4 bytes, position 6 and count 2 give size 8,
  // with bytes 4 and 5 zero.
  if (pos_ + count > data_.size()) data_.resize(pos_ + count);
  std::memcpy(data_.data() + pos_, buffer, count);
  pos_ += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::Beginning ? 0
                 : origin == TSeekOrigin::Current ? static_cast<int64_t>(pos_)
                                                  : static_cast<int64_t>(data_.size());
  int64_t target = base + offset;
  // Clamped before the cast, which would turn a negative target into a huge position.
  if (target < 0) target = 0;
  pos_ = static_cast<size_t>(target);  // a position past the end grows the stream on the next write
  return target;
}

void TMemoryStream::SetSize(size_t size) {
  data_.resize(size);
  if (pos_ > size) pos_ = size;
}

}  // namespace aldrabm
