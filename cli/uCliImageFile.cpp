// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/uCliImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "cli/uCliOptions.h"
#include "base/uStreams.h"
#include "image/uBankPlacement.h"
#include "image/uFlashAldra.h"

namespace aldrabm {

namespace {

constexpr char kStandard[] = "-";

[[noreturn]] void FailWrite(const std::string& what, int err) {
  throw EFileError("Cannot write the image to " + what + ": " + std::strerror(err));
}

// All of standard input, read to its end before anything else happens: a
// write must not start on an image that is still arriving, nor an endless
// stream fill the memory.
std::vector<uint8_t> ReadStandardInput(uint64_t limit) {
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EFileError(std::string("Cannot read the image from standard input: ") + std::strerror(errno));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
    if (bytes.size() > limit)
      throw EFileError("Standard input holds more than any image file of the largest flash (2 MB): it is no image");
  }
  return bytes;
}

}  // namespace

bool IsStandardStream(const std::string& name) { return name == kStandard; }

std::string ImageInputName(const std::string& name) { return IsStandardStream(name) ? "standard input" : name; }

std::string ImageOutputName(const std::string& name) { return IsStandardStream(name) ? "standard output" : name; }

TCliImage ReadCliImage(const TCliOptions& o, bool bank) {
  const TImageFormat format = ImageFormatByName(o.format);
  TCliImage image;
  if (IsStandardStream(o.file))
    image.decoded = DecodeImage(ReadStandardInput(ImageFileSizeLimit(format, kLargestFlashSize)),
                                ImageInputName(o.file), format, kLargestFlashSize);
  else
    image.decoded = ReadImageFile(o.file, format, kLargestFlashSize);
  if (bank && FillsBank(image.decoded.size())) {
    const TBankFill fill = BankFillByName(o.fill);
    image.bytes = FilledBank(image.decoded, fill);
    image.fillNote = BankFillText(image.decoded.size(), fill);
  } else {
    image.bytes = image.decoded;
  }
  return image;
}

TCliImage OpenCliImage(const TCliOptions& o, TFlashImage& image) {
  TCliImage file;
  try {
    file = ReadCliImage(o, true);
    // Refused as the image model refuses it, with the sizes it takes.
    if (!file.bytes.empty() && (file.bytes.size() % kSlotSize != 0 || file.bytes.size() > image.Capacity()))
      throw EAldraError(std::string("Flash image file is an invalid size (it takes ") + kBankImageSizes +
                        ", up to the flash)");
    image.Clear();
    image.LoadFromStream(TMemoryStream(file.bytes), 0, image.Capacity(), o.file);
  } catch (const EFileError&) {
    throw;
  } catch (const EAldraError& e) {
    throw EAldraError(ImageInputName(o.file) + ": " + e.what(), e.Kind());
  }
  return file;
}

TImageOutput::TImageOutput(const TCliOptions& o)
    : name_(o.file),
      // "-" has no suffix: raw bytes unless --format names a text format.
      format_(ImageFormatForName(o.file, ImageFormatByName(o.format))),
      standard_(IsStandardStream(o.file)) {
  struct stat st {};
  if (standard_) {
    fd_ = STDOUT_FILENO;
  } else if (::stat(name_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // A pipe, a FIFO, a terminal or a device: nothing to replace, only to
    // write into. O_TRUNC would mean nothing to them.
    fd_ = ::open(name_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) throw EFileError("Cannot open \"" + name_ + "\" for writing: " + std::strerror(errno));
  } else {
    file_ = std::make_unique<TAtomicFile>(name_);
    return;
  }
  // /dev/stdout, or a FIFO that is our stdout too: the result line must not
  // go into the image.
  struct stat out {};
  if (!standard_ && ::fstat(fd_, &st) == 0 && ::fstat(STDOUT_FILENO, &out) == 0)
    standard_ = st.st_dev == out.st_dev && st.st_ino == out.st_ino;
  // A megabyte of raw flash on a terminal garbles it and helps nobody;
  // whoever means it can pipe it through another program. Text records read
  // as text.
  if (format_ == TImageFormat::Binary && ::isatty(fd_))
    throw EAldraError("Refusing to write the binary image to a terminal: redirect " + ImageOutputName(name_) +
                          " to a file or a pipe",
                      fkUsage);
}

TImageOutput::~TImageOutput() {
  if (fd_ > STDOUT_FILENO) ::close(fd_);
}

void TImageOutput::Put(const std::vector<uint8_t>& flash) {
  const std::vector<uint8_t> bytes = EncodeImage(flash, format_);
  if (file_) {
    file_->Write(bytes.data(), bytes.size());
    file_->Commit();
    return;
  }
  const std::string what = standard_ ? std::string("standard output") : "\"" + name_ + "\"";
  size_t done = 0;
  while (done < bytes.size()) {
    // SIGPIPE is ignored (InstallInterruptHandlers): a reader that quit shows
    // here as EPIPE.
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      FailWrite(what, errno);
    }
    done += static_cast<size_t>(n);
  }
  if (fd_ > STDOUT_FILENO) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) FailWrite(what, errno);
  }
}

}  // namespace aldrabm
