// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The flash image model: the in-memory picture of the
// board's flash as an ordered list of banks, their size classes, slots and
// flash addresses, the splitting of a byte stream into banks by the image
// signatures, and image files.
//
// The flash is divided into slots of 256 KB numbered from 1; slot s starts at
// flash address (s - 1) * 0x40000. Banks lie one after another from slot 1 in
// list order. The image learns the flash size from the current board driver
// through IFlashCapacity (chip/ builds on image/, never the reverse).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/uStreams.h"
#include "image/uFlashCapacity.h"

namespace aldrabm {

// Byte-sized; the class of a bank follows from the byte size of its data alone.
enum TBankSizeClass : uint8_t { bsEmpty = 0, bs256K, bs512K, bs1M, bs2M, bs4M };

// Size of one slot of the flash.
constexpr uint32_t kSlotSize = 0x40000;
// Slots 1 to kMaxSlot are addressable.
constexpr int kMaxSlot = 16;
// The name of a bank without data.
inline constexpr const char* kEmptyBankName = "<Empty Bank>";

class TBiosDictionary;  // bios_id/uBiosDictionary.h
class TFlashImage;

class TFlashBank {
 public:
  std::string FileName = kEmptyBankName;
  TMemoryStream Data;
  std::string Digest;  // cache of the lower-case hexadecimal MD5 of Data; empty until GetDigest
  TFlashImage* OwnerImage = nullptr;  // set by TFlashImage::InsertBank; not owned

  // 0-based position in the owner's bank list; -1 for a bank that no image holds.
  int Index() const;
  TBankSizeClass SizeClass() const;
  bool IsEmpty() const;
  // The 1-based slot at which the bank starts (OwnerImage->SlotOfBank(Index()));
  // 0 for a bank that no image holds.
  int BankNumber() const;
  // Writes all of Data, from its first byte, at the target's current position.
  void SaveToStream(TStream& target) const;

  // Identification, defined in bios_id/uBankIdent.cpp.
  std::string GetDigest();
  std::string GetDescription(const TBiosDictionary& dictionary);
  std::string GetInfoText();
};

// References to banks of one image, in list order; owns nothing.
using TFlashBankArray = std::vector<TFlashBank*>;

class TFlashImage {
 public:
  TFlashImage() = default;
  ~TFlashImage() = default;
  // Banks point back at their image: an image is neither copied nor moved.
  TFlashImage(const TFlashImage&) = delete;
  TFlashImage& operator=(const TFlashImage&) = delete;
  TFlashImage(TFlashImage&&) = delete;
  TFlashImage& operator=(TFlashImage&&) = delete;

  // Class operations (depend on no image's state).
  static TBankSizeClass SizeClassOf(uint32_t size);
  static uint32_t SizeOfClass(TBankSizeClass c);  // nominal size; value outside 0..5 -> 0
  static int SlotsOfClass(TBankSizeClass c);      // value outside 0..5 -> 0

  bool Modified = false;
  IFlashCapacity* Flasher = nullptr;  // not owned; only asked for FlashSize

  int BankCount() const;
  // EListIndexError naming the index when it is outside 0..BankCount-1.
  TFlashBank& GetBank(int index);
  const TFlashBank& GetBank(int index) const;
  // A new empty bank at index (0..BankCount, else EListIndexError); Modified := true.
  TFlashBank& InsertBank(int index);
  // Removes and frees the bank at index; Modified := true.
  void DeleteBank(int index);
  // Removes and frees every bank; Modified keeps its value.
  void Clear();
  // Replaces the bank at index by as many empty banks as it has slots.
  void ClearBank(int index);
  bool HasEmptyBank() const;
  bool IsEmpty() const;  // every bank empty; true with no banks
  // Flasher->FlashSize() when a driver is set, else 0x200000.
  uint32_t Capacity() const;
  // 1-based slot at which the bank at index starts: 1 plus the slots of the
  // banks before it. index = BankCount gives the slot after the last bank, an
  // index below 0 gives 1, an index above BankCount raises EListIndexError.
  int SlotOfBank(int index) const;
  // (slot - 1) * 0x40000 for slots 1..16, else Capacity() + 1.
  uint32_t AddressOfSlot(int slot) const;
  uint32_t AddressOfBank(int index) const;
  // The banks from index on that a new image of class c replaces; EListIndexError
  // (and nothing changed) when the banks from index to the end are too small.
  TFlashBankArray CollectBanks(int index, TBankSizeClass c);

  // Length of the image that begins at start: -1 when start is at or
  // beyond the end of the stream, 0 when no image is recognised there.
  int64_t FindImageLength(const TMemoryStream& stream, uint32_t start) const;
  // Splits the whole stream into banks inserted from index on, then adds empty
  // banks until the inserted banks' nominal sizes reach fillSize. EAldraError
  // "Flash image file is an invalid size" before anything changes when the size
  // is not a multiple of 256 KB or exceeds Capacity(). Modified := false.
  void LoadFromStream(const TMemoryStream& stream, int index, int64_t fillSize, const std::string& fileName);
  // LoadFromStream of the file's bytes; a file that does not exist (or an empty
  // name) loads as an empty stream; one that cannot be read raises EFileError.
  // The file is looked at first: anything but a regular file raises
  // EFileError, and a size the stream would be refused for raises "Flash image
  // file is an invalid size", both before a byte is read.
  void LoadFromFile(const std::string& fileName, int index, int64_t fillSize);
  // Clear(), then LoadFromFile(fileName, 0, Capacity()).
  void OpenImage(const std::string& fileName);
  // Writes every bank's data in list order, atomically (temporary file renamed
  // into place). On failure EFileError; the old file, the image and Modified
  // are unchanged. On success Modified := false.
  void SaveToFile(const std::string& fileName);

 private:
  void CheckIndex(int index) const;
  std::vector<std::unique_ptr<TFlashBank>> banks_;
};

// In file order; the start signature stands at offset 0 of a splittable stream,
// the end signature at offset length - 32 of each image.
extern const uint8_t ImageStartSignature[16];
extern const uint8_t ImageEndSignature[16];

}  // namespace aldrabm
