// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/uCliImageFile.h"

#include "base/uAtomicFile.h"
#include "cli/uCliOptions.h"
#include "image/uBankPlacement.h"
#include "image/uImageFormats.h"

namespace aldrabm {

TCliImage ReadCliImage(const TCliOptions& o, bool bank) {
  TCliImage image;
  image.decoded = ReadImageFile(o.file, ImageFormatByName(o.format), kLargestFlashSize);
  if (bank && FillsBank(image.decoded.size())) {
    const TBankFill fill = BankFillByName(o.fill);
    image.bytes = FilledBank(image.decoded, fill);
    image.fillNote = BankFillText(image.decoded.size(), fill);
  } else {
    image.bytes = image.decoded;
  }
  return image;
}

std::vector<uint8_t> EncodeCliImage(const TCliOptions& o, const std::vector<uint8_t>& flash) {
  return EncodeImage(flash, ImageFormatForName(o.file, ImageFormatByName(o.format)));
}

}  // namespace aldrabm
