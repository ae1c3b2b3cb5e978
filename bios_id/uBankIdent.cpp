// SPDX-License-Identifier: GPL-3.0-or-later
// How a bank names itself: the MD5 digest of its bytes, the description the
// dictionary gives for that digest, and an info text with its source file,
// its size and the slots it occupies.
#include "base/uFormat.h"
#include "bios_id/uBiosDictionary.h"
#include "bios_id/uMD5.h"
#include "image/uFlashAldra.h"

namespace aldrabm {

// A bank's data never change after it is loaded, so the digest is computed on
// first use and kept.
std::string TFlashBank::GetDigest() {
  if (!IsEmpty() && Digest.empty()) Digest = Md5Hex(Data.Memory(), Data.Size());
  return Digest;
}

std::string TFlashBank::GetDescription(const TBiosDictionary& dictionary) {
  if (IsEmpty()) return kUnknownDescription;
  return dictionary.Lookup(GetDigest());
}

std::string TFlashBank::GetInfoText() {
  const int n = BankNumber();
  std::string banks;
  switch (SizeClass()) {
    case bsEmpty:
    case bs256K:
      banks = Format("Bank: %d", {n});
      break;
    case bs512K:
      banks = Format("Banks: %d,%d", {n, n + 1});
      break;
    case bs1M:
      banks = Format("Banks: %d,%d,%d,%d", {n, n + 1, n + 2, n + 3});
      break;
    default:  // 2 MB and 4 MB banks: no bank numbers
      break;
  }
  if (IsEmpty()) return Format("Size: %0.0n KB        %s", {TFlashImage::SizeOfClass(bsEmpty) / 1024, banks});
  return Format("File: %s\r\nSize: %0.0n KB        %s", {FileName, Data.Size() / 1024, banks});
}

}  // namespace aldrabm
