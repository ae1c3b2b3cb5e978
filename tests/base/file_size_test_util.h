// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Files that must be refused without being read: how much this process has
// read, and a huge file that takes no room on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace testutil {

// Bytes this process has read through read() so far (0 when the kernel does
// not say): a refused file must cost no reading.
inline uint64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// A file of `size` bytes that takes no room on disk.
inline void MakeSparseFile(const std::string& path, off_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

}  // namespace testutil
