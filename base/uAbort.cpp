// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/uAbort.h"

namespace aldrabm {

void SilentAbort(TFailureKind kind) { throw ESilentAbort(kind); }

EListIndexError::EListIndexError(long long index)
    : EAldraError("List index out of bounds (" + std::to_string(index) + ")", fkUsage) {}

}  // namespace aldrabm
