// SPDX-License-Identifier: GPL-3.0-or-later
#include "bios_id/uMD5.h"

#include <bit>
#include <cstring>

namespace aldrabm {

namespace {

// The compression function of RFC 1321: four rounds of sixteen steps over the
// sixteen message words x, added into the chaining values.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }  // (x & y) | (~x & z)
// Here z is the selector: where its bit is set the result takes x, elsewhere y.
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }  // (x & z) | (y & ~z)
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Expands to two statements, so it cannot be the body of an if or a loop without braces. The sums
// wrap modulo 2^32, as the algorithm requires. Values never move between variables; the calls
// rotate the argument order a, d, c, b instead.
#define MD5_STEP(f, a, b, c, d, xk, s, t) \
  a += f(b, c, d) + (xk) + (t);           \
  a = std::rotl(a, s) + b

void Compress(uint32_t state[4], const uint32_t x[16]) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // Round one takes the words in order, and its four rotation counts repeat every four steps.
  MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478);
  MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756);
  MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db);
  MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee);
  MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf);
  MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a);
  MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613);
  MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501);
  MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8);
  MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af);
  MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1);
  MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be);
  MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122);
  MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193);
  MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e);
  MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821);

  // Round two starts at word 1 and goes on by 5 modulo 16: 1, 6, 11, 0 and so on, using each word
  // once.
  MD5_STEP(G, a, b, c, d, x[1], 5, 0xf61e2562);
  MD5_STEP(G, d, a, b, c, x[6], 9, 0xc040b340);
  MD5_STEP(G, c, d, a, b, x[11], 14, 0x265e5a51);
  MD5_STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
  MD5_STEP(G, a, b, c, d, x[5], 5, 0xd62f105d);
  MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453);
  MD5_STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681);
  MD5_STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
  MD5_STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6);
  MD5_STEP(G, d, a, b, c, x[14], 9, 0xc33707d6);
  MD5_STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87);
  MD5_STEP(G, b, c, d, a, x[8], 20, 0x455a14ed);
  MD5_STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905);
  MD5_STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8);
  MD5_STEP(G, c, d, a, b, x[7], 14, 0x676f02d9);
  MD5_STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

  // Round three starts at word 5 and goes on by 3 modulo 16: 5, 8, 11, 14, 1.
  MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942);
  MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681);
  MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122);
  MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c);
  MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44);
  MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9);
  MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60);
  MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70);
  MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6);
  MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa);
  MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085);
  MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05);
  MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039);
  MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5);
  MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8);
  MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665);

  // Round four starts at word 0 and goes on by 7 modulo 16: 0, 7, 14, 5, 12.
  MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244);
  MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97);
  MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7);
  MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039);
  MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3);
  MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92);
  MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d);
  MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1);
  MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f);
  MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
  MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314);
  MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1);
  MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82);
  MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235);
  MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
  MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391);

  // Adding the old state keeps the block's effect from being undone by running the steps
  // backwards.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef MD5_STEP

// Sixteen little-endian message words from 64 bytes.
inline void LoadWords(uint32_t x[16], const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    // memcpy works for any alignment of p, which may point anywhere into the caller's buffer. The
    // bytes 01 02 03 04 become 0x04030201 on either branch.
    std::memcpy(x, p, 64);
  } else {
    for (int i = 0; i < 16; ++i, p += 4)
      x[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
}

}  // namespace

TMd5Stream::TMd5Stream() { Reset(); }

// With 60 bytes waiting, a write of 200 uses 4 to complete the block, compresses 192 directly as
// three blocks and leaves 4 waiting.
size_t TMd5Stream::Write(const void* buffer, size_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t left = count;
  // Complete a partly filled block byte by byte.
  while (left > 0 && BufferFill != 0) {
    AddByte(*p++);
    --left;
  }
  // Whole blocks straight from the buffer: the same compression ProcessBlock
  // applies to Block, without filling and clearing Block.
  if (left >= 64) {
    uint32_t x[16];
    for (; left >= 64; p += 64, left -= 64) {
      LoadWords(x, p);
      Compress(State, x);
      // Finish derives the message length from this count, so the direct path has to keep it as
      // ProcessBlock does.
      ++BlocksDone;
    }
  }
  while (left > 0) {
    AddByte(*p++);
    --left;
  }
  return count;
}

// The stream only takes data in; reading yields no bytes and seeking leaves the digest state
// alone.
size_t TMd5Stream::Read(void* /*buffer*/, size_t /*count*/) { return 0; }

int64_t TMd5Stream::Seek(int64_t /*offset*/, TSeekOrigin /*origin*/) { return 0; }

void TMd5Stream::AddByte(uint8_t value) {
  // The OR needs the target bits to be zero, which is why Block is cleared after each block and on
  // reset. Byte 5 goes into word 1, shifted by 8.
  Block[BufferFill / 4] |= uint32_t(value) << (8 * (BufferFill % 4));
  if (++BufferFill == 64) ProcessBlock();
}

void TMd5Stream::ProcessBlock() {
  ++BlocksDone;
  Compress(State, Block);
  std::memset(Block, 0, sizeof Block);
  BufferFill = 0;
}

void TMd5Stream::Finish(TMd5Digest& digest) {
  // The length in bits, modulo 2^64, before the closing bytes.
  const uint64_t bitLength = BlocksDone * 512 + uint64_t(BufferFill) * 8;
  // The closing 0x80 is added even to a message that fills its last block. If it lands on byte 63,
  // the block is processed and BufferFill is 0 again.
  AddByte(0x80);
  if (BufferFill > 56) {
    // The length needs bytes 56 to 63, so a fill of 57 or more must run into another block. Eight
    // zeros always get there: from 57, seven end this block and one starts the next. A 55-byte
    // message closes within one block, a 56-byte one takes two.
    const uint8_t zeros[8] = {};
    Write(zeros, sizeof zeros);  // fills up this block; the rest starts the next
  }
  while (BufferFill < 56) AddByte(0);
  uint8_t length[8];
  // Low byte first: a message of 3 bytes has 24 bits, stored as 0x18 and seven zeros.
  for (int i = 0; i < 8; ++i) length[i] = uint8_t(bitLength >> (8 * i));
  Write(length, sizeof length);  // completes and processes the last block
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = uint8_t(State[i] >> (8 * k));
  // Makes the stream reusable, but a second Finish without new data gives the digest of an empty
  // message.
  Reset();
}

// Gives the raw bytes, not hex text. They may include zeros, so the string is built with an
// explicit size. The stream is reset by this call.
std::string TMd5Stream::DigestString() {
  TMd5Digest digest;
  Finish(digest);
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// Clearing Block matters as much as the counters, since AddByte ORs into it and bytes of an
// abandoned message would otherwise mix in.
void TMd5Stream::Reset() {
  BlocksDone = 0;
  BufferFill = 0;
  std::memset(Block, 0, sizeof Block);
  State[0] = 0x67452301;
  State[1] = 0xefcdab89;
  State[2] = 0x98badcfe;
  State[3] = 0x10325476;
}

// Two digits per byte, high half first, so 0x0a gives "0a" and leading zeros are kept.
std::string DigestText(const void* digest, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(digest);
  std::string text(2 * size, '0');
  for (size_t i = 0; i < size; ++i) {
    text[2 * i] = kDigits[p[i] >> 4];
    text[2 * i + 1] = kDigits[p[i] & 0x0f];
  }
  return text;
}

// The result is 32 lower-case digits, the same form the dictionary uses for its map keys.
std::string Md5Hex(const void* data, size_t size) {
  TMd5Stream stream;
  stream.Write(data, size);
  const std::string digest = stream.DigestString();
  return DigestText(digest.data(), digest.size());
}

}  // namespace aldrabm
