// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/uRescueFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "base/uAbort.h"
#include "base/uAtomicFile.h"
#include "bios_id/uMD5.h"
#include "chip/uRescueRecord.h"

namespace aldrabm {

std::string AbsoluteName(const std::string& file) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  return ec ? file : absolute.lexically_normal().string();
}

std::string RescueFileOf(const std::string& file) { return file + ".whole-flash.bin"; }

void SaveRescueFile(const std::string& boardKey, const std::string& rescue, const std::vector<uint8_t>& image,
                    const std::string& command) {
  AtomicWriteFile(rescue, image.data(), image.size());
  TRescueRecord record;
  record.file = AbsoluteName(rescue);
  record.md5 = Md5Hex(image.data(), image.size());
  record.command = command;
  try {
    WriteRescueRecord(boardKey, record);
  } catch (...) {
    // Nothing is erased without the record: the rescue file would only
    // block the next attempt.
    (void)std::remove(rescue.c_str());
    throw;
  }
}

void ClearRescueWrittenBack(const std::string& boardKey, const std::vector<uint8_t>& flash) {
  std::optional<TRescueRecord> record;
  try {
    record = ReadRescueRecord(boardKey);
  } catch (const EFileError&) {
    // The write itself succeeded; a record that cannot be trusted stays for
    // the next bank write to refuse with its reason.
    return;
  }
  if (record && !record->md5.empty() && record->md5 == Md5Hex(flash.data(), flash.size()))
    ClearRescueRecord(boardKey);
}

void RemoveRescueFile(const std::string& boardKey, const std::string& rescue) {
  ClearRescueRecord(boardKey);
  if (std::remove(rescue.c_str()) != 0 && errno != ENOENT)
    throw EFileError("Cannot remove " + rescue + ": " + std::strerror(errno));
}

}  // namespace aldrabm
