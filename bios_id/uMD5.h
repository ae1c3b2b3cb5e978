// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The MD5 message digest of RFC 1321 as a write-only stream: everything written
// to it is absorbed into the digest state, nothing is kept. A bank's bytes are
// copied into one and the 16-byte digest taken at the end.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/uStreams.h"

namespace aldrabm {

using TMd5Digest = std::array<uint8_t, 16>;

class TMd5Stream : public TStream {
 public:
  TMd5Stream();

  // Absorbs the count bytes of buffer in order and returns count. Whole 64-byte
  // blocks that start on a block boundary are compressed straight from buffer;
  // the digest is the same as absorbing every byte through AddByte.
  size_t Write(const void* buffer, size_t count) override;
  // Reads nothing: returns 0 and leaves buffer untouched.
  size_t Read(void* buffer, size_t count) override;
  // Ignores its arguments, changes nothing and reports 0.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  // Absorbs one byte.
  virtual void AddByte(uint8_t value);
  // Completes the message, stores its digest and returns to the initial state.
  virtual void Finish(TMd5Digest& digest);
  // Finish, then the 16 digest bytes as a string of 16 characters (raw bytes,
  // not hexadecimal text).
  virtual std::string DigestString();
  // The initial state: no bytes absorbed.
  virtual void Reset();
  // Compresses the full Block into State, then clears Block and BufferFill.
  virtual void ProcessBlock();

 protected:
  uint64_t BlocksDone = 0;   // complete 64-byte blocks processed
  uint32_t BufferFill = 0;   // bytes waiting in Block, 0 to 63 between calls
  uint32_t Block[16] = {};   // byte n sits in bits 8*(n%4).. of word n/4 (little-endian)
  uint32_t State[4] = {};    // the chaining values A, B, C, D
};

// The digest text: 16 bytes as 32 lower-case hexadecimal digits.
std::string DigestText(const void* digest, size_t size = 16);
// The digest text of a byte buffer.
std::string Md5Hex(const void* data, size_t size);

}  // namespace aldrabm
