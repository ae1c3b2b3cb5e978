// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The files an image comes in: raw bytes, Intel HEX and Motorola S-record.
// Vendors and programmers hand BIOS images out as text records as often as as
// raw dumps; both programs take either and hand the image bytes on, so the
// image model never sees a text file.
//
// A text image is decoded into the bytes from address 0 up to its highest
// data address; addresses no record gives read 0xFF, as an erased flash does.
// Anything that could make the bytes differ from what the file meant is
// refused naming its line: a bad checksum, a malformed line, a record type
// that is not supported, an address beyond the flash, a byte given twice
// with two values, a file that ends before its end record.
#include <cstdint>
#include <string>
#include <vector>

namespace aldrabm {

enum class TImageFormat : uint8_t { Auto, Binary, IntelHex, SRecord };

// "bin", "ihex", "srec" (and "auto"); EAldraError (usage) naming the accepted
// names for anything else.
TImageFormat ImageFormatByName(const std::string& name);
const char* ImageFormatName(TImageFormat format);  // "bin", "ihex", "srec", "auto"

// What the content is: IntelHex when the bytes are text (printable, tabs and
// line ends) whose first line starts with ':', SRecord when it starts with
// 'S' and a digit, else Binary. Decoding then holds every line to it.
TImageFormat ImageFormatOfContent(const std::vector<uint8_t>& file);

// The format a file is written in: forced unless Auto, else by the name's
// suffix (.hex/.ihx Intel HEX; .s19/.s28/.s37/.srec/.mot S-record; any other
// name raw bytes).
TImageFormat ImageFormatForName(const std::string& fileName, TImageFormat forced = TImageFormat::Auto);

// The image bytes of a file's content. format Auto goes by the content.
// name is the file's name as the messages give it; limit the flash size
// (no address at or beyond it). EAldraError naming name and the line.
std::vector<uint8_t> DecodeImage(const std::vector<uint8_t>& file, const std::string& name, TImageFormat format,
                                 uint64_t limit);

// The file content that holds image: every byte from address 0, so that a
// decode gives back the same bytes, trailing 0xFF included. S-records use the
// shortest address size that covers the image. Binary is the bytes as they are.
std::vector<uint8_t> EncodeImage(const std::vector<uint8_t>& image, TImageFormat format);

// The largest file content that can hold an image of limit bytes in format:
// limit for raw bytes, more for text records (Auto may be either).
uint64_t ImageFileSizeLimit(TImageFormat format, uint64_t limit);

// The decoded image of the file at path (looked at before it is read, as
// ReadWholeFile does). EFileError for what cannot be read, EAldraError for
// content that does not decode, naming the file as name gives it (empty:
// as path).
std::vector<uint8_t> ReadImageFile(const std::string& path, TImageFormat format = TImageFormat::Auto,
                                   uint64_t limit = 0x200000, const std::string& name = "");

}  // namespace aldrabm
