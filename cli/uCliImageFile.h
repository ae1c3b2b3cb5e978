// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// FILE as the commands take it and read gives it. Where the bytes come from
// and go to: a file, or the standard input or output, named "-". What they
// are: raw bytes, Intel HEX or S-record (by --format, else by the content when
// read, by the name's suffix when written; "-" is raw unless --format says
// otherwise), and a small image filling its 256 KB bank by --fill.
//
// A regular file is read whole and replaced atomically; anything else a name
// reaches (a pipe, a terminal, a FIFO, /dev/stdout) is written straight
// through, after the whole read is proven, since such an output can be
// neither replaced nor taken back.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/uImageFormats.h"

namespace aldrabm {

class TAtomicFile;
class TFlashImage;
struct TCliOptions;

// True for "-", the standard input or output.
bool IsStandardStream(const std::string& name);

// The name of an image file as messages give it: "standard input" or
// "standard output" for "-", else the name.
std::string ImageInputName(const std::string& name);
std::string ImageOutputName(const std::string& name);

struct TCliImage {
  std::vector<uint8_t> bytes;    // what goes into the flash (a small image filled to its bank)
  std::vector<uint8_t> decoded;  // the image as the file holds it
  std::string fillNote;          // what the fill did; empty when nothing was filled
};

// The image of --file: the file, or all of standard input read to its end
// (refused when larger than any image file of the largest flash), decoded.
// A 32, 64 or 128 KB image fills a 256 KB bank when bank is true (a --bank
// write, verify or diff, and info); else it stays as it is, for the size
// checks to refuse. EFileError for what cannot be read, EAldraError for
// content that does not decode.
TCliImage ReadCliImage(const TCliOptions& o, bool bank);

// The image of --file as info and identify split it: read as ReadCliImage
// reads it for a bank, refused unless its size is one the image model takes,
// and loaded into image (from bank 1). EAldraError prefixed with the file's
// name for what the content does not allow.
TCliImage OpenCliImage(const TCliOptions& o, TFlashImage& image);

// The output of a read. Opened before the board is touched, so that an output
// that cannot take the image is found out first: binary bytes are refused for
// a terminal (they would only garble it) with a usage error; Intel HEX and
// S-records are text and go to it.
class TImageOutput {
 public:
  explicit TImageOutput(const TCliOptions& o);
  ~TImageOutput();
  TImageOutput(const TImageOutput&) = delete;
  TImageOutput& operator=(const TImageOutput&) = delete;

  // Encodes the flash read in the output's format, writes it whole and, for a
  // regular file, puts it into place. EFileError naming the output when a
  // write fails (a reader that quit).
  void Put(const std::vector<uint8_t>& flash);
  // True when the image goes to standard output: the result line must not.
  bool ToStandardOutput() const { return standard_; }

 private:
  std::string name_;
  TImageFormat format_;
  bool standard_ = false;
  int fd_ = -1;  // a stream written straight through
  std::unique_ptr<TAtomicFile> file_;
};

}  // namespace aldrabm
