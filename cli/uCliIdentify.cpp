// SPDX-License-Identifier: GPL-3.0-or-later
// The identify command: what each bank of an image file, or of the board's
// flash, holds. The banks are split as info splits them; a bank the split
// leaves empty (bytes without the boards' signatures, a blank flash) is looked
// at through the bytes of its 256 KB slot, so that a firmware written to a
// bank on its own is still recognised.
#include <cstdio>
#include <optional>
#include <vector>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "base/uFormat.h"
#include "base/uProgramDir.h"
#include "bios_id/uBiosContents.h"
#include "bios_id/uBiosDictionary.h"
#include "bios_id/uMD5.h"
#include "chip/uProvenRead.h"
#include "cli/uCliBankNames.h"
#include "cli/uCliCommands.h"
#include "cli/uCliDictionaryFile.h"
#include "cli/uCliFraming.h"
#include "cli/uCliImageFile.h"
#include "cli/uCliJson.h"
#include "cli/uCliSession.h"
#include "image/uFlashAldra.h"

namespace aldrabm {

namespace {

// One bank with the values info gives and what its bytes were recognised as. Three cases: contents
// from the bank itself, contents from its slot (fromSlot true), or no contents because the data
// ends before the slot does.
struct TIdentifiedBank {
  int bank = 0;
  int slots = 0;
  std::string sizeClass;
  long long size = 0;
  std::string md5, description, file;
  bool fromSlot = false;                 // the contents are of the slot's bytes, not of a bank
  std::optional<TBiosContents> contents; // none: no bytes at all where the bank lies
};

// An empty text becomes a bare null, so that a script can tell "not found" from a text.
std::string JsonOrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }
// The number of digits follows the width of the value, four bits a digit: 8 for the CRC-32, 4 for
// the 16-bit sum.
std::string Hex(unsigned long long value, int digits) { return "0x" + HexDigits(value, digits); }

// The two inner lists are built as text first and then set into the object's brackets, so a list
// without entries comes out as "[]".
std::string ContentsJson(const TBiosContents& c, bool fromSlot) {
  // The list being still empty is the sign that no comma is due. An option ROM without PCI data
  // gets null for both ids, not a made-up zero.
  std::string roms;
  for (const TOptionRom& r : c.optionRoms)
    roms += (roms.empty() ? "" : ", ") +
            Format("{\"offset\": %d, \"size\": %d, \"checksum_valid\": %s, \"vendor_id\": %s, \"device_id\": %s}",
                   {static_cast<long long>(r.offset), static_cast<long long>(r.size),
                    r.checksumValid ? "true" : "false",
                    r.hasPci ? JsonString(HexDigits(r.vendorId, 4)) : std::string("null"),
                    r.hasPci ? JsonString(HexDigits(r.deviceId, 4)) : std::string("null")});
  std::string modules;
  for (const TLzhModule& m : c.modules)
    modules += (modules.empty() ? "" : ", ") +
               Format("{\"offset\": %d, \"method\": %s, \"name\": %s, \"compressed_size\": %d, \"original_size\": %d}",
                      {static_cast<long long>(m.offset), JsonString(m.method), JsonString(m.name),
                       static_cast<long long>(m.compressedSize), static_cast<long long>(m.originalSize)});
  // CRC and checksum are given as strings because JSON has no hexadecimal numbers. Only version
  // and date may be null; the vendor is always a string.
  return Format("{\"source\": %s, \"size\": %d, \"md5\": %s, \"description\": %s, \"crc32\": %s, \"checksum\": %s, "
                "\"sum8_zero\": %s, \"erased\": %s, \"vendor\": %s, \"version\": %s, \"date\": %s, "
                "\"option_roms\": [%s], \"modules\": [%s]}",
                {JsonString(fromSlot ? "slot" : "bank"), static_cast<long long>(c.size), JsonString(c.md5),
                 JsonString(c.description), JsonString(Hex(c.crc32, 8)), JsonString(Hex(c.sum16, 4)),
                 c.sum8Zero ? "true" : "false", c.erased ? "true" : "false", JsonString(c.vendor),
                 JsonOrNull(c.version), JsonOrNull(c.date), roms, modules});
}

// Indents every line of text by two blanks, control characters shown visibly.
std::string Indented(const std::string& text) {
  // The text is cut at its line breaks before TerminalText sees it, so that the breaks stay breaks
  // and are not shown as control characters. "a\nb" gives two indented lines, each ended by a
  // break.
  std::string out;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    // A last line without a break runs to the end of the text. A break at the very end adds no
    // blank line: for "a\n" the next start is 2, the size, and the loop ends.
    if (end == std::string::npos) end = text.size();
    out += "  " + TerminalText(text.substr(from, end - from)) + "\n";
    from = end + 1;
  }
  return out;
}

}  // namespace

// Both sources end in the same two things, the image split into banks and the plain bytes behind
// it. Each bank is then recognised from its own data or, when empty, from its slot in those bytes,
// and the rows are printed as JSON or as a text report.
int CommandIdentify(TCliSession& session) {
  const TCliOptions& o = session.Options();
  // The two sides are equal exactly when the choice is wrong: both given is true == true, neither
  // is false == false. The message then needs only identifyBoard to tell which.
  if (o.identifyBoard == !o.file.empty())
    throw EAldraError(o.identifyBoard ? "identify takes FILE or --board, not both"
                                      : "identify needs FILE, or --board to read the board",
                      fkUsage);
  TBiosDictionary dictionary;
  LoadDictionaryFile(dictionary, ExistingDictionaryPath(o));

  TFlashImage image;
  std::vector<uint8_t> bytes;
  std::string source = o.file;
  // Filled only when a file is read; with --board it stays as constructed, and the fill members
  // are left out of the JSON.
  TCliImage file;
  if (o.identifyBoard) {
    // Read as read reads it: the whole flash, proven.
    TAldraFlasher& board = session.Board();
    const auto size = static_cast<uint32_t>(board.FlashSize());
    TReadProof proof;
    proof.singlePass = o.singleRead;
    proof.acceptUniform = o.force;
    proof.status = "Reading flash memory...";
    // Must come before the read, since it sets the framing the board is read with, judged on the
    // same range.
    ChooseFraming(session, board, 0, size);
    // A read that fails leaves by exception, before any bank is looked at.
    ProvenRead(board, 0, size, bytes, proof);
    // Set before the load, whose call asks the image for its capacity.
    image.Flasher = &board;
    source = board.GetChipName();
    image.LoadFromStream(TMemoryStream(bytes), 0, image.Capacity(), "board");
  } else {
    image.Flasher = session.FixedBoard();
    file = OpenCliImage(o, image);
    // Kept beside the image because the slot lookup below needs the bytes that the split did not
    // take into a bank.
    bytes = file.bytes;
    source = ImageInputName(o.file);
  }
  // Told as info tells it, on stderr and in each JSON object, so that
  // identify's bank objects are info's with the contents added.
  std::string warning;
  // Not told for a board, where an empty first bank may simply be blank flash.
  if (!o.identifyBoard && !bytes.empty() && image.BankCount() > 0 && image.GetBank(0).IsEmpty()) {
    warning = ImageInputName(o.file) + " holds no image in the boards' format (no image start signature); its banks are shown empty.";
    std::fprintf(stderr, "%s\n", TerminalText(warning).c_str());
  }

  std::vector<TIdentifiedBank> banks;
  for (int i = 0; i < image.BankCount(); ++i) {
    TFlashBank& bank = image.GetBank(i);
    TIdentifiedBank row;
    row.bank = bank.BankNumber();
    row.slots = TFlashImage::SlotsOfClass(bank.SizeClass());
    row.sizeClass = ClassName(bank.SizeClass());
    row.size = static_cast<long long>(bank.Data.Size());
    row.md5 = bank.GetDigest();
    row.description = bank.GetDescription(dictionary);
    row.file = bank.FileName;
    if (!bank.IsEmpty()) {
      row.contents = RecogniseContents(bank.Data.Memory(), bank.Data.Size(), dictionary);
    } else {
      const uint64_t at = image.AddressOfBank(i);
      // Only a slot that lies wholly within the data is looked at, which also keeps the read
      // inside the buffer. With 524,288 bytes the slot at 262,144 just fits, as its end is
      // 524,288; the one at 524,288 does not, and its contents stay unset.
      if (at + kSlotSize <= bytes.size()) {
        row.fromSlot = true;
        row.contents = RecogniseContents(bytes.data() + at, kSlotSize, dictionary);
      }
    }
    banks.push_back(std::move(row));
  }

  if (o.json) {
    // A small image's digests, on its bank as info gives them.
    const std::string fillJson =
        file.fillNote.empty()
            ? std::string()
            : ", \"file_md5\": " + JsonString(Md5Hex(file.decoded.data(), file.decoded.size())) +
                  ", \"filled_md5\": " + JsonString(Md5Hex(file.bytes.data(), file.bytes.size())) +
                  ", \"fill\": " + JsonString(file.fillNote);
    std::string out = "[";
    for (size_t i = 0; i < banks.size(); ++i) {
      const TIdentifiedBank& b = banks[i];
      out += i ? ",\n " : "\n ";
      // Members up to "file" are those of info, then the optional ones with their own leading
      // commas, the fill digests on the first object only. A bank without bytes has null for its
      // contents.
      out += Format("{\"bank\": %d, \"slots\": %d, \"class\": %s, \"size\": %d, \"md5\": %s, \"description\": %s, "
                    "\"file\": %s%s, \"contents\": %s}",
                    {b.bank, b.slots, JsonString(b.sizeClass), b.size, JsonString(b.md5), JsonString(b.description),
                     JsonString(b.file), (warning.empty() ? std::string() : ", \"warning\": " + JsonString(warning)) +
                                             (i == 0 ? fillJson : std::string()),
                     b.contents ? ContentsJson(*b.contents, b.fromSlot) : std::string("null")});
    }
    out += banks.empty() ? "]" : "\n]";
    std::printf("%s\n", out.c_str());
    return ecSuccess;
  }
  std::string out;
  for (const TIdentifiedBank& b : banks) {
    if (!out.empty()) out += "\n";
    // The bracket opened here is closed by one of the endings below. A class that takes no slots
    // is counted as one, so that the bank still gets its own number.
    out += Format("Bank %s (%s", {BankNumbers(b.bank, b.slots ? b.slots : 1), b.sizeClass});
    if (b.size > 0) out += ", " + FormatThousands(b.size) + " bytes, " + TerminalText(b.file);
    if (!b.contents) {
      // The bank is still listed, so that the report shows where the data stopped.
      out += "): no bytes, " + TerminalText(source) + " ends before it\n";
      continue;
    }
    out += b.fromSlot ? "; its slot's 256 KB, no image in the boards' format)\n" : ")\n";
    out += Indented(ContentsReport(*b.contents));
  }
  // Printed through "%s" because the report holds text from the image, in which a percent sign
  // must not act as a format.
  std::printf("%s", out.c_str());
  return ecSuccess;
}

}  // namespace aldrabm
