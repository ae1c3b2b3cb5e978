// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one thing the image asks of a board driver: the size of its flash. The
// drivers implement this; the image holds a non-owning pointer to one.
#include <cstdint>

namespace aldrabm {

class IFlashCapacity {
 public:
  virtual ~IFlashCapacity() = default;
  virtual int32_t FlashSize() = 0;
};

}  // namespace aldrabm
