// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/uBankPlacement.h"

#include "base/uAbort.h"

namespace aldrabm {

const char* BankRefusalText(TBankRefusal refusal) {
  switch (refusal) {
    case TBankRefusal::None: return "";
    case TBankRefusal::OneMegOutsideBankOne: return "You can only load a 1024KB image into Bank 1.";
    case TBankRefusal::HalfMegInEvenBank: return "You can only load a 512KB image into Bank 1, 3, 5 or 7.";
  }
  return "";
}

TBankPlacement PlaceInBank(uint64_t imageSize, TBankSizeClass smallestBank, int bank) {
  TBankPlacement p;
  // Sizes are taken as the image model takes them: as 32-bit byte counts.
  p.sizeClass = TFlashImage::SizeClassOf(static_cast<uint32_t>(imageSize));
  // A 0x40000-byte image becomes 0x80000 bytes, class bs512K, and so falls under the odd-bank rule
  // below.
  if (smallestBank == bs512K && p.sizeClass == bs256K) {
    p.doubled = true;
    p.sizeClass = TFlashImage::SizeClassOf(static_cast<uint32_t>(imageSize * 2));
  }
  if (p.sizeClass == bs1M && bank != 1 && bank != 5) p.refusal = TBankRefusal::OneMegOutsideBankOne;
  else if (p.sizeClass == bs512K && bank % 2 == 0) p.refusal = TBankRefusal::HalfMegInEvenBank;
  return p;
}

std::vector<uint8_t> BytesAsPlaced(const std::vector<uint8_t>& image, const TBankPlacement& placement) {
  std::vector<uint8_t> bytes = image;
  // Copies from image, not from bytes, because a vector cannot insert a range of itself.
  if (placement.doubled) bytes.insert(bytes.end(), image.begin(), image.end());
  return bytes;
}

std::vector<int> BanksTaking(uint64_t imageSize, TBankSizeClass smallestBank, int bankCount) {
  std::vector<int> banks;
  const uint64_t flashSize = static_cast<uint64_t>(bankCount) * kSlotSize;
  for (int bank = 1; bank <= bankCount; ++bank) {
    const TBankPlacement p = PlaceInBank(imageSize, smallestBank, bank);
    const uint64_t placed = p.doubled ? imageSize * 2 : imageSize;
    if (p.refusal == TBankRefusal::None && static_cast<uint64_t>(bank - 1) * kSlotSize + placed <= flashSize)
      banks.push_back(bank);
  }
  return banks;
}

std::string BoardBankRefusalText(uint64_t placedSize, const std::vector<int>& banks) {
  std::string list;
  for (size_t i = 0; i < banks.size(); ++i) {
    if (i > 0) list += i + 1 == banks.size() ? " or " : ", ";
    list += std::to_string(banks[i]);
  }
  return "You can only load a " + std::to_string(placedSize / 1024) + "KB image into Bank " + list + ".";
}

const char* const kBankImageSizes =
    "32, 64 or 128 KB (filled to a 256 KB bank) or a multiple of 256 KB";

TBankFill BankFillByName(const std::string& name) {
  if (name == "repeat") return TBankFill::Repeat;
  if (name == "top") return TBankFill::Top;
  throw EAldraError("Unknown fill \"" + name + "\": repeat or top", fkUsage);
}

bool FillsBank(uint64_t imageSize) {
  return imageSize == 0x8000 || imageSize == 0x10000 || imageSize == 0x20000;
}

std::vector<uint8_t> FilledBank(const std::vector<uint8_t>& image, TBankFill fill) {
  std::vector<uint8_t> bank;
  bank.reserve(kSlotSize);
  if (fill == TBankFill::Top) bank.assign(kSlotSize - image.size(), 0xFF);
  while (bank.size() < kSlotSize) bank.insert(bank.end(), image.begin(), image.end());
  return bank;
}

std::string BankFillText(uint64_t imageSize, TBankFill fill) {
  const std::string image = std::to_string(imageSize / 1024) + " KB image ";
  if (fill == TBankFill::Top) return image + "placed at the top of the 256 KB bank, 0xFF below";
  return image + "repeated " + std::to_string(kSlotSize / imageSize) + " times to fill the 256 KB bank";
}

}  // namespace aldrabm
