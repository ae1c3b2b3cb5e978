// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the image bytes of a command come from and go to: a file, or the
// standard input or output, named "-". A regular file is read whole and
// replaced atomically; anything else a name reaches (a pipe, a terminal, a
// FIFO, /dev/stdout) is written straight through, after the whole read is
// proven, since such an output can be neither replaced nor taken back.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace aldrabm {

class TAtomicFile;

// True for "-", the standard input or output.
bool IsStandardStream(const std::string& name);

// The name of an image file as messages give it: "standard input" or
// "standard output" for "-", else the name.
std::string ImageInputName(const std::string& name);
std::string ImageOutputName(const std::string& name);

// The whole image: the file (ReadWholeFile), or all of standard input read to
// its end, refused when larger than the largest flash (EFileError).
std::vector<uint8_t> ReadImageInput(const std::string& name);

// The output of a read. Opened before the board is touched, so that an output
// that cannot take the image is found out first: binary bytes are refused for
// a terminal (they would only garble it) with a usage error.
class TImageOutput {
 public:
  explicit TImageOutput(const std::string& name);
  ~TImageOutput();
  TImageOutput(const TImageOutput&) = delete;
  TImageOutput& operator=(const TImageOutput&) = delete;

  // Writes the whole image and, for a regular file, puts it into place.
  // EFileError naming the output when a write fails (a reader that quit).
  void Put(const std::vector<uint8_t>& bytes);
  // True when the image goes to standard output: the result line must not.
  bool ToStandardOutput() const { return standard_; }

 private:
  std::string name_;
  bool standard_ = false;
  int fd_ = -1;  // a stream written straight through
  std::unique_ptr<TAtomicFile> file_;
};

}  // namespace aldrabm
