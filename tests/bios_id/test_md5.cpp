// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/uAtomicFile.h"
#include "base/uStreams.h"
#include "bios_id_test_util.h"
#include "tests/support/image_builders.h"
#include "bios_id/uMD5.h"

using namespace aldrabm;

namespace {

// Turns the 16 raw bytes of DigestString into 32 hex characters, the form that md5sum and the
// published digests use.
std::string Hex(const std::string& raw) { return DigestText(raw.data(), raw.size()); }

// Passes the whole message in a single Write, which makes it the reference for the split writes
// further down.
std::string StreamDigest(const std::vector<uint8_t>& bytes) {
  TMd5Stream md5;
  md5.Write(bytes.data(), bytes.size());
  return Hex(md5.DigestString());
}

using aldrabm::test::RandomBytes;

// The digest text that the system's md5sum gives for bytes: an independent
// implementation to compare against.
std::string PeerDigest(const std::vector<uint8_t>& bytes) {
  aldrabm::test::TempDir dir;
  const std::string path = dir.File("message.bin");
  AtomicWriteFile(path, bytes.data(), bytes.size());
  std::string command = "md5sum '" + path + "'";
  std::string result;
  // If the pipe cannot be opened or md5sum is not found, the result stays empty and the comparison
  // in the calling test fails instead of passing unnoticed.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe)) result += buf;
    pclose(pipe);
  }
  // md5sum prints the digest first and the file name after it, so the first 32 characters are the
  // digest. On an empty result substr(0, 32) gives an empty string.
  return result.substr(0, 32);
}

}  // namespace

TEST(Md5Stream, Rfc1321TestSuite) {
  const std::pair<const char*, const char*> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [message, digest] : suite) {
    TMd5Stream md5;
    // The size is taken from a std::string so that the closing zero of the literal is not hashed.
    // The 62-character message needs a second block for its padding, and the 80-character one
    // fills more than one block with data.
    EXPECT_EQ(md5.Write(message, std::string(message).size()), std::string(message).size());
    EXPECT_EQ(Hex(md5.DigestString()), digest) << '"' << message << '"';
    EXPECT_EQ(Md5Hex(message, std::string(message).size()), digest) << '"' << message << '"';
  }
}

TEST(Md5Stream, NothingWrittenIsTheEmptyMessage) {
  TMd5Stream md5;
  std::string raw = md5.DigestString();
  ASSERT_EQ(raw.size(), 16u);
  EXPECT_EQ(Hex(raw), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5Stream, DigestStringIsSixteenRawBytes) {
  TMd5Stream md5;
  md5.Write("abc", 3);
  const std::string raw = md5.DigestString();
  const uint8_t expected[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  ASSERT_EQ(raw.size(), 16u);
  // Where char is signed, 0x90 would read as -112 and differ from the expected 144, hence the
  // cast.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<uint8_t>(raw[i]), expected[i]) << i;
}

TEST(Md5Stream, BlockBoundaryLengthsMatchMd5sum) {
  // The padding takes at least 9 bytes, one marker byte and eight for the length. 55 + 9 = 64
  // still fits one block, while 56 spills into a second; 119 and 120 do the same at 128.
  for (size_t size : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u}) {
    auto bytes = RandomBytes(size, static_cast<uint32_t>(size));
    EXPECT_EQ(StreamDigest(bytes), PeerDigest(bytes)) << size << " bytes";
  }
}

TEST(Md5Stream, BlockBoundaryLengthsOfKnownText) {
  // The letter a repeated: digests of the closing block with and without an
  // extra block for the length.
  const std::pair<size_t, const char*> cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},
      {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"},
      {64, "014842d480b571495a4a0363793f7367"},
      {65, "c743a45e0d2e6a95cb859adae0248435"},
  };
  for (const auto& [size, digest] : cases) {
    std::string message(size, 'a');
    EXPECT_EQ(Md5Hex(message.data(), message.size()), digest) << size;
  }
}

TEST(Md5Stream, RandomLengthsUpToFourMegabytesMatchMd5sum) {
  std::mt19937 gen(20240611);
  // Both bounds are included, so lengths run from 0 to 4194304 bytes. The fixed seeds make a run
  // repeatable, and the size is printed on a mismatch.
  std::uniform_int_distribution<size_t> length(0, 4 << 20);
  for (int round = 0; round < 12; ++round) {
    size_t size = length(gen);
    auto bytes = RandomBytes(size, static_cast<uint32_t>(round));
    EXPECT_EQ(StreamDigest(bytes), PeerDigest(bytes)) << size << " bytes";
  }
  auto bank = RandomBytes(1 << 20, 7);  // a 1 MB bank
  EXPECT_EQ(StreamDigest(bank), PeerDigest(bank));
}

TEST(Md5Stream, AnySplitGivesTheSameDigest) {
  // 70000 bytes are 1093 blocks of 64 and 48 bytes over, so the last block is always a partial
  // one.
  auto bytes = RandomBytes(70000, 99);
  const std::string whole = StreamDigest(bytes);
  std::mt19937 gen(5);
  for (size_t maxPiece : {1u, 3u, 63u, 64u, 65u, 200u, 5000u}) {
    // Zero is a possible draw and only costs another round. Sizes 63, 64 and 65 leave the stream's
    // block partly filled at changing places.
    std::uniform_int_distribution<size_t> piece(0, maxPiece);
    TMd5Stream md5;
    size_t pos = 0;
    while (pos < bytes.size()) {
      // The last piece is cut to the bytes left, so no write runs past the end of the buffer.
      size_t n = std::min(piece(gen), bytes.size() - pos);
      EXPECT_EQ(md5.Write(bytes.data() + pos, n), n);
      EXPECT_EQ(md5.Write(bytes.data() + pos, 0), 0u);  // zero-length writes absorb nothing
      pos += n;
    }
    EXPECT_EQ(Hex(md5.DigestString()), whole) << "pieces up to " << maxPiece;
  }
  // One byte at a time through AddByte, the path the block fast path skips.
  TMd5Stream md5;
  for (uint8_t b : bytes) md5.AddByte(b);
  EXPECT_EQ(Hex(md5.DigestString()), whole);
  // A zero-length write of no buffer at all.
  TMd5Stream empty;
  EXPECT_EQ(empty.Write(nullptr, 0), 0u);
  EXPECT_EQ(Hex(empty.DigestString()), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5Stream, TwoDigestsInARowGiveTheDataThenTheEmptyMessage) {
  TMd5Stream md5;
  md5.Write("abc", 3);
  EXPECT_EQ(Hex(md5.DigestString()), "900150983cd24fb0d6963f7d28e17f72");
  // DigestString resets the stream, so a caller who needs the digest twice has to keep the first
  // result.
  EXPECT_EQ(Hex(md5.DigestString()), "d41d8cd98f00b204e9800998ecf8427e");
  // And the stream digests a new message after that.
  md5.Write("message digest", 14);
  EXPECT_EQ(Hex(md5.DigestString()), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(Md5Stream, FinishStoresTheDigestAndResets) {
  TMd5Stream md5;
  md5.Write("a", 1);
  TMd5Digest digest{};
  md5.Finish(digest);
  EXPECT_EQ(DigestText(digest.data(), digest.size()), "0cc175b9c0f1b6a831c399e269772661");
  md5.Write("abc", 3);
  // Reset drops the three bytes just written; without it the digest would be that of abc.
  md5.Reset();
  EXPECT_EQ(Hex(md5.DigestString()), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5Stream, ReadReadsNothingAndSeekChangesNothing) {
  TMd5Stream md5;
  md5.Write("ab", 2);
  char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(md5.Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(md5.Read(buffer, 0), 0u);
  for (char c : buffer) EXPECT_EQ(c, 'x');
  // Both seeks fall between ab and c, and the digest is still that of abc, so neither the position
  // nor the absorbed bytes have changed.
  md5.Seek(0, TSeekOrigin::Beginning);
  md5.Seek(-5, TSeekOrigin::End);
  md5.Write("c", 1);
  EXPECT_EQ(Hex(md5.DigestString()), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5Stream, CopiedFromAMemoryStream) {
  TMemoryStream data(RandomBytes(300000, 3));
  TMd5Stream md5;
  // The call goes through the base class, which shows that a copy between streams reaches the MD5
  // code as an ordinary write target.
  TStream& target = md5;
  data.SaveTo(target);
  EXPECT_EQ(Hex(md5.DigestString()), PeerDigest(data.Bytes()));
}

TEST(DigestText, LowerCaseHexOfEveryByte) {
  // The values 0x00 and 0x0f check that leading zeros are kept, since each byte must give exactly
  // two characters.
  const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(DigestText(bytes, 4), "000fa0ff");
  EXPECT_EQ(DigestText(bytes, 0), "");
}
