// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/uFlashAldra.h"

#include <cstring>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "base/uProgramDir.h"

namespace aldrabm {

const uint8_t ImageStartSignature[16] = {0x09, 0x00, 0x00, 0xFF, 0x08, 0x00, 0x00, 0xFF,
                                         0x65, 0xD0, 0x16, 0x2B, 0x2D, 0x32, 0x46, 0x33};
const uint8_t ImageEndSignature[16] = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x9B, 0xCF, 0x00,
                                       0xFF, 0xFF, 0x00, 0x00, 0x00, 0x93, 0xCF, 0x00};

namespace {

constexpr uint32_t kDefaultCapacity = 0x200000;
constexpr uint32_t kEndSignatureOffset = 32;  // from the end of an image
constexpr const char* kInvalidSizeMessage = "Flash image file is an invalid size";

// The 16 bytes at offset equal the signature and lie wholly inside the stream.
bool MatchesAt(const TMemoryStream& stream, uint64_t offset, const uint8_t (&signature)[16]) {
  // The offset is 64-bit, so adding the signature length cannot wrap for offsets within a stream.
  if (offset + sizeof signature > stream.Size()) return false;
  return std::memcmp(stream.Memory() + offset, signature, sizeof signature) == 0;
}

}  // namespace

// ---- TFlashBank ----

int TFlashBank::Index() const {
  if (!OwnerImage) return -1;
  const TFlashImage& owner = *OwnerImage;
  // The bank is found by its address in memory, so the answer stays right after other banks are
  // inserted or deleted.
  for (int i = 0, n = owner.BankCount(); i < n; ++i)
    if (&owner.GetBank(i) == this) return i;
  return -1;
}

TBankSizeClass TFlashBank::SizeClass() const {
  // Sizes of 4 GB and more do not occur (files are at most the flash size);
  // clamp rather than wrap so such a bank would still count as bs4M.
  size_t size = Data.Size();
  return TFlashImage::SizeClassOf(size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size));
}

bool TFlashBank::IsEmpty() const { return SizeClass() == bsEmpty; }

int TFlashBank::BankNumber() const {
  int index = Index();
  return index < 0 ? 0 : OwnerImage->SlotOfBank(index);
}

void TFlashBank::SaveToStream(TStream& target) const { Data.SaveTo(target); }

// ---- TFlashImage: class operations ----

TBankSizeClass TFlashImage::SizeClassOf(uint32_t size) {
  // Sizes round down to a class: 0x60000 bytes count as bs256K, and a single byte does too. The
  // tests must run from the largest down.
  if (size >= 0x400000) return bs4M;
  if (size >= 0x200000) return bs2M;
  if (size >= 0x100000) return bs1M;
  if (size >= 0x80000) return bs512K;
  if (size > 0) return bs256K;
  return bsEmpty;
}

uint32_t TFlashImage::SizeOfClass(TBankSizeClass c) {
  switch (c) {
    // An empty bank still takes up one slot, so it holds its place in the address arithmetic.
    case bsEmpty: return 0x40000;
    case bs256K: return 0x40000;
    case bs512K: return 0x80000;
    case bs1M: return 0x100000;
    case bs2M: return 0x200000;
    case bs4M: return 0x400000;
  }
  return 0;
}

int TFlashImage::SlotsOfClass(TBankSizeClass c) {
  switch (c) {
    case bsEmpty: return 1;
    case bs256K: return 1;
    case bs512K: return 2;
    case bs1M: return 4;
    case bs2M: return 8;
    case bs4M: return 16;
  }
  return 0;
}

// ---- TFlashImage: the bank list ----

void TFlashImage::CheckIndex(int index) const {
  if (index < 0 || index >= BankCount()) throw EListIndexError(index);
}

int TFlashImage::BankCount() const { return static_cast<int>(banks_.size()); }

TFlashBank& TFlashImage::GetBank(int index) {
  CheckIndex(index);
  return *banks_[static_cast<size_t>(index)];
}

const TFlashBank& TFlashImage::GetBank(int index) const {
  CheckIndex(index);
  return *banks_[static_cast<size_t>(index)];
}

TFlashBank& TFlashImage::InsertBank(int index) {
  if (index < 0 || index > BankCount()) throw EListIndexError(index);
  auto bank = std::make_unique<TFlashBank>();
  bank->OwnerImage = this;
  TFlashBank& result = *bank;
  // The list holds pointers, so references to other banks stay valid when the vector grows or
  // shifts.
  banks_.insert(banks_.begin() + index, std::move(bank));
  Modified = true;
  return result;
}

void TFlashImage::DeleteBank(int index) {
  CheckIndex(index);
  banks_.erase(banks_.begin() + index);
  Modified = true;
}

void TFlashImage::Clear() { banks_.clear(); }

void TFlashImage::ClearBank(int index) {
  // The slot count must be taken before the bank is deleted. A 1 MB bank becomes four empty ones,
  // so the banks after it keep their slots and addresses.
  int slots = SlotsOfClass(GetBank(index).SizeClass());
  DeleteBank(index);
  for (int i = 0; i < slots; ++i) InsertBank(index);
}

bool TFlashImage::HasEmptyBank() const {
  for (const auto& bank : banks_)
    if (bank->IsEmpty()) return true;
  return false;
}

bool TFlashImage::IsEmpty() const {
  for (const auto& bank : banks_)
    if (!bank->IsEmpty()) return false;
  return true;
}

uint32_t TFlashImage::Capacity() const {
  return Flasher ? static_cast<uint32_t>(Flasher->FlashSize()) : kDefaultCapacity;
}

int TFlashImage::SlotOfBank(int index) const {
  if (index > BankCount()) throw EListIndexError(index);
  int slot = 1;
  // With a 512 KB bank and an empty one ahead, the bank at index 2 starts at slot 1 + 2 + 1 = 4.
  for (int i = 0; i < index; ++i) slot += SlotsOfClass(banks_[static_cast<size_t>(i)]->SizeClass());
  return slot;
}

uint32_t TFlashImage::AddressOfSlot(int slot) const {
  if (slot >= 1 && slot <= kMaxSlot) return static_cast<uint32_t>(slot - 1) * kSlotSize;
  // One past the capacity, so it can never be mistaken for an address inside the flash.
  return Capacity() + 1;
}

uint32_t TFlashImage::AddressOfBank(int index) const { return AddressOfSlot(SlotOfBank(index)); }

TFlashBankArray TFlashImage::CollectBanks(int index, TBankSizeClass c) {
  TFlashBankArray result;
  const uint32_t need = SizeOfClass(c);
  uint32_t covered = 0;  // stays below need + 0x400000: no overflow
  // Whole banks are taken, so more than need may be covered: for bs512K, a 256 KB bank followed by
  // a 1 MB bank gives both.
  for (int i = index; covered < need; ++i) {
    TFlashBank& bank = GetBank(i);  // past the end: EListIndexError; nothing has changed
    result.push_back(&bank);
    covered += SizeOfClass(bank.SizeClass());
  }
  return result;
}

// ---- TFlashImage: image files ----

int64_t TFlashImage::FindImageLength(const TMemoryStream& stream, uint32_t start) const {
  const uint64_t size = stream.Size();
  if (start >= size) return -1;
  // The start signature is looked for at offset 0 of the stream, whatever start is.
  if (!MatchesAt(stream, 0, ImageStartSignature)) return 0;
  // The nearest end signature wins. With start 0x40000 and the signature at 0xBFFE0, k is 2 and
  // the length 0x80000. The loop bound keeps each probe inside the stream.
  for (uint64_t k = 1; start + k * kSlotSize <= size; ++k)
    if (MatchesAt(stream, start + k * kSlotSize - kEndSignatureOffset, ImageEndSignature))
      return static_cast<int64_t>(k * kSlotSize);
  return 0;
}

void TFlashImage::LoadFromStream(const TMemoryStream& stream, int index, int64_t fillSize,
                                 const std::string& fileName) {
  const uint64_t size = stream.Size();
  // Checked before the first insertion, so a refused stream leaves the image as it was.
  if (size % kSlotSize != 0 || size > Capacity()) throw EAldraError(kInvalidSizeMessage);

  const std::string bankName = ExtractFileName(fileName);
  uint64_t pos = 0;
  int64_t covered = 0;
  int i = index;
  for (;;) {
    // pos <= size <= Capacity() fits in 32 bits.
    int64_t len = FindImageLength(stream, static_cast<uint32_t>(pos));
    // The normal end of the loop, reached at once for an empty stream, which then only gets fill
    // banks.
    if (len < 0) break;
    // No image is recognised here, so a single empty bank stands in for the remainder.
    if (len == 0) {
      InsertBank(i);
      ++i;
      covered += kSlotSize;
      break;  // the rest of the stream is not loaded
    }
    // A bad index throws at the first insertion, before anything has changed; after that i stays
    // within the list.
    TFlashBank& bank = InsertBank(i);
    ++i;
    bank.Data.Write(stream.Memory() + pos, static_cast<size_t>(len));
    bank.Data.SetPosition(0);
    bank.FileName = bankName;
    // Counts the nominal size, in step with the slots SlotOfBank gives the bank.
    covered += SizeOfClass(bank.SizeClass());
    pos += static_cast<uint64_t>(len);
  }
  // One 0x80000-byte image with fillSize 0x200000 gets six empty banks. A fillSize already
  // covered, or negative, adds none.
  while (covered < fillSize) {
    TFlashBank& bank = InsertBank(i);
    ++i;
    bank.FileName = kEmptyBankName;
    covered += kSlotSize;
  }
  // Has to come last, since every InsertBank sets the flag.
  Modified = false;
}

void TFlashImage::LoadFromFile(const std::string& fileName, int index, int64_t fillSize) {
  TMemoryStream stream;
  uint64_t size = 0;
  // Looked at before it is read: a device, a FIFO, a folder or a file too
  // large for the flash is refused before a byte of it is read.
  if (!fileName.empty() && RegularFileSize(fileName, size)) {
    if (size % kSlotSize != 0 || size > Capacity()) throw EAldraError(kInvalidSizeMessage);
    stream = TMemoryStream(ReadWholeFile(fileName, Capacity()));
  }
  // When no file was read the stream is still empty, so the load comes down to filling.
  LoadFromStream(stream, index, fillSize, fileName);
}

void TFlashImage::OpenImage(const std::string& fileName) {
  Clear();
  // Filling to Capacity() means a missing file opens as empty slots only, eight of them at
  // 0x200000.
  LoadFromFile(fileName, 0, Capacity());
}

void TFlashImage::SaveToFile(const std::string& fileName) {
  TAtomicFile file(fileName);
  // An empty bank adds no bytes, so data after it sits lower in the file than in the flash.
  for (const auto& bank : banks_) file.Write(bank->Data.Memory(), bank->Data.Size());
  file.Commit();
  // Reached only once Commit has returned; an exception before that leaves the flag as it was.
  Modified = false;
}

}  // namespace aldrabm
