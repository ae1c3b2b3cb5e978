// SPDX-License-Identifier: GPL-3.0-or-later
// TFlashImage::LoadFromStream with any bytes and sizes, into an image that may
// already hold banks, at any index and fill size. Half the inputs are taken as
// the stream itself; the other half describe a stream of whole slots with the
// image signatures placed where the splitting looks for them, so that the
// fuzzer reaches the splitting and not only the size check.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/uAbort.h"
#include "base/uProgramDir.h"
#include "fuzz_util.h"
#include "image/uFlashAldra.h"

using namespace aldrabm;

namespace {

constexpr uint32_t kEndSignatureOffset = 32;  // from the end of an image

std::vector<uint8_t> DescribedStream(FuzzedDataProvider& in) {
  const uint32_t slots = in.ConsumeIntegralInRange<uint32_t>(0, 9);
  const int extra = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-3, 3) : 0;
  const int64_t size = std::max<int64_t>(0, int64_t{slots} * kSlotSize + extra);
  std::vector<uint8_t> bytes(static_cast<size_t>(size), in.ConsumeIntegral<uint8_t>());
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
      case 0:
        if (bytes.size() >= 16) std::memcpy(bytes.data(), ImageStartSignature, 16);
        break;
      case 1: {  // an end signature at the end of slot k
        const uint32_t k = in.ConsumeIntegralInRange<uint32_t>(1, 9);
        const uint64_t at = uint64_t{k} * kSlotSize - kEndSignatureOffset;
        if (at + 16 <= bytes.size()) std::memcpy(bytes.data() + at, ImageEndSignature, 16);
        break;
      }
      default: {
        if (bytes.empty()) break;
        const size_t at = in.ConsumeIntegralInRange<size_t>(0, bytes.size() - 1);
        const std::vector<uint8_t> patch = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64));
        for (size_t i = 0; i < patch.size() && at + i < bytes.size(); ++i) bytes[at + i] = patch[i];
      }
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  TFlashImage image;
  const int before = in.ConsumeIntegralInRange<int>(0, 3);
  for (int i = 0; i < before; ++i) {
    TFlashBank& bank = image.InsertBank(i);
    if (in.ConsumeBool()) {
      std::vector<uint8_t> old(kSlotSize, static_cast<uint8_t>(0xA0 + i));
      bank.Data.Write(old.data(), old.size());
      bank.FileName = "old.bin";
    }
  }
  image.Modified = true;
  const int index = in.ConsumeIntegralInRange<int>(-1, before + 1);
  const int64_t fillSize = in.ConsumeIntegralInRange<int64_t>(-1, 0x300000);
  const std::vector<uint8_t> bytes = in.ConsumeBool() ? in.ConsumeRemainingBytes<uint8_t>() : DescribedStream(in);

  std::vector<std::vector<uint8_t>> oldData;
  for (int i = 0; i < image.BankCount(); ++i) oldData.push_back(image.GetBank(i).Data.Bytes());

  const TMemoryStream stream(bytes);
  const std::string fileName = "dir/fuzz.bin";
  try {
    image.LoadFromStream(stream, index, fillSize, fileName);
  } catch (const EAldraError&) {
    // A refused stream or index changes nothing.
    FUZZ_CHECK(image.BankCount() == before);
    for (int i = 0; i < before; ++i) FUZZ_CHECK(image.GetBank(i).Data.Bytes() == oldData[static_cast<size_t>(i)]);
    FUZZ_CHECK(image.Modified);
    return 0;
  }

  FUZZ_CHECK(stream.Size() % kSlotSize == 0 && stream.Size() <= image.Capacity());
  FUZZ_CHECK(!image.Modified);
  const int added = image.BankCount() - before;
  FUZZ_CHECK(added >= 0);
  // The banks before index and after the inserted ones are the old ones, in order.
  if (added == 0) {
    FUZZ_CHECK(image.BankCount() == before);
    return 0;  // nothing loaded: any index, even one outside the list, is harmless
  }
  for (int i = 0; i < index; ++i) FUZZ_CHECK(image.GetBank(i).Data.Bytes() == oldData[static_cast<size_t>(i)]);
  for (int i = index; i < before; ++i)
    FUZZ_CHECK(image.GetBank(i + added).Data.Bytes() == oldData[static_cast<size_t>(i)]);
  // The inserted banks hold the stream's bytes from its start, in order, in
  // whole slots, each named after the file.
  size_t pos = 0;
  for (int i = index; i < index + added; ++i) {
    const TFlashBank& bank = image.GetBank(i);
    const size_t n = bank.Data.Size();
    FUZZ_CHECK(n % kSlotSize == 0);
    FUZZ_CHECK(pos + n <= bytes.size());
    FUZZ_CHECK(n == 0 || std::memcmp(bank.Data.Memory(), bytes.data() + pos, n) == 0);
    FUZZ_CHECK(bank.FileName == (n == 0 ? std::string(kEmptyBankName) : ExtractFileName(fileName)));
    pos += n;
  }
  for (int i = 0; i <= image.BankCount(); ++i) (void)image.SlotOfBank(i);
  return 0;
}
