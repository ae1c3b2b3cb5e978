// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers shared by the tests of bios_id/.
#include "tests/support/temp_dir.h"

namespace aldrabm::test {

using aldrabm::test::TempDir;

}  // namespace aldrabm::test
