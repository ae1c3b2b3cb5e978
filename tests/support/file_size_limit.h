// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A disk with no room left, for root too: writes to regular files fail
// (EFBIG) beyond a size while a TFileSizeLimit is in scope.
#include <signal.h>
#include <sys/resource.h>

namespace aldrabm::test {

// Makes writes to regular files fail (EFBIG) beyond `bytes`, for root as well;
// SIGXFSZ is ignored meanwhile so the failing write returns an error instead.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    ok = setrlimit(RLIMIT_FSIZE, &lim) == 0;
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;
  bool ok = false;

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = SIG_DFL;
};

}  // namespace aldrabm::test
