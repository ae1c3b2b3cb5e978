// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/uAppGuard.h"

#include <cstdio>
#include <string>

#include "base/uAbort.h"
#include "base/uMessages.h"

namespace aldrabm {

void ShowApplicationError(std::exception_ptr error) noexcept {
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const ESilentAbort&) {
    return;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "Unknown error";
  }
  try {
    MessageDialog(text, mkError, mbsCancel, 0);
  } catch (...) {
    // The box itself failed (out of memory, a broken sink): the message still
    // reaches the user's terminal rather than Qt's event loop.
    std::fprintf(stderr, "Error: %s\n", text.c_str());
  }
}

}  // namespace aldrabm
