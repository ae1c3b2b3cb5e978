// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small byte streams standing in for the class library's: an abstract stream
// that the digest stream derives from, and an in-memory stream that holds a
// bank's bytes or a chip read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace aldrabm {

enum class TSeekOrigin { Beginning, Current, End };

class TStream {
 public:
  virtual ~TStream() = default;
  virtual size_t Read(void* buffer, size_t count) = 0;
  virtual size_t Write(const void* buffer, size_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  size_t Size() const { return data_.size(); }
  // Grows with zero bytes or cuts; the position stays within the new size.
  void SetSize(size_t size);
  size_t Position() const { return pos_; }
  void SetPosition(size_t pos) { pos_ = pos > data_.size() ? data_.size() : pos; }
  void Clear() { data_.clear(); pos_ = 0; }

  const uint8_t* Memory() const { return data_.data(); }
  uint8_t* Memory() { return data_.data(); }
  const std::vector<uint8_t>& Bytes() const { return data_; }

  // Writes the whole stream from its first byte.
  void SaveTo(TStream& target) const { target.Write(data_.data(), data_.size()); }

 private:
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
};

}  // namespace aldrabm
