#include "base/uAbort.h"

namespace aldrabm {

void SilentAbort() { throw ESilentAbort(); }

EListIndexError::EListIndexError(long long index)
    : EAldraError("List index out of bounds (" + std::to_string(index) + ")") {}

}  // namespace aldrabm
