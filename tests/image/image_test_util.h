#pragma once
// Fixtures shared by the image tests: a temporary folder, a fake driver that
// reports a flash size, and BIOS byte streams built in code.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/uAtomicFile.h"
#include "base/uStreams.h"
#include "image/uFlashAldra.h"
#include "tests/base/unprivileged_test_util.h"

namespace aldrabm::test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "aldrabm-image-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(path, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) const { return (fs::path(path) / name).string(); }
  std::string path;
};

// A driver as far as the image cares: it knows the size of its flash.
class TFakeFlasher : public IFlashCapacity {
 public:
  explicit TFakeFlasher(int32_t size) : size_(size) {}
  int32_t FlashSize() override { return size_; }

 private:
  int32_t size_;
};

constexpr uint32_t kBlock = 0x40000;
constexpr uint32_t kAldraFlash = 0x100000;
constexpr uint32_t kOrvikFlash = 0x200000;

// `blocks` blocks of 256 KB; every byte of block b is (seed + b) & 0xFF, so the
// blocks can be told apart. The start signature is put at offset 0 when asked,
// the end signature 32 bytes before the end of each 0-based block in `endsAt`.
inline std::vector<uint8_t> BiosBytes(int blocks, const std::set<int>& endsAt, bool withStart = true,
                                      uint8_t seed = 0x10) {
  std::vector<uint8_t> bytes(static_cast<size_t>(blocks) * kBlock);
  for (int b = 0; b < blocks; ++b)
    std::fill(bytes.begin() + static_cast<long>(b) * kBlock, bytes.begin() + static_cast<long>(b + 1) * kBlock,
              static_cast<uint8_t>(seed + b));
  if (withStart && blocks > 0) std::copy(ImageStartSignature, ImageStartSignature + 16, bytes.begin());
  for (int b : endsAt) {
    size_t at = static_cast<size_t>(b + 1) * kBlock - 32;
    std::copy(ImageEndSignature, ImageEndSignature + 16, bytes.begin() + static_cast<long>(at));
  }
  return bytes;
}

inline TMemoryStream BiosStream(int blocks, const std::set<int>& endsAt, bool withStart = true,
                                uint8_t seed = 0x10) {
  return TMemoryStream(BiosBytes(blocks, endsAt, withStart, seed));
}

// A bank's bytes as a vector, for comparisons.
inline std::vector<uint8_t> BytesOf(const TFlashBank& bank) { return bank.Data.Bytes(); }

// Gives the image banks of the listed byte sizes (0 = empty) with plain filler bytes.
inline void MakeBanks(TFlashImage& image, std::initializer_list<uint32_t> sizes) {
  for (uint32_t size : sizes) {
    TFlashBank& bank = image.InsertBank(image.BankCount());
    if (size) {
      std::vector<uint8_t> bytes(size, static_cast<uint8_t>(image.BankCount()));
      bank.Data.Write(bytes.data(), bytes.size());
      bank.FileName = "bank" + std::to_string(image.BankCount()) + ".bin";
    }
  }
}


// Makes writes to regular files fail (EFBIG) beyond `bytes`, for root as well;
// SIGXFSZ is ignored meanwhile so the failing write returns an error instead.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    ok = setrlimit(RLIMIT_FSIZE, &lim) == 0;
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;
  bool ok = false;

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = SIG_DFL;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace aldrabm::test
