// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A command run in a session of the test's own process, where the test can
// hand it a command body that misbehaves in ways the real program cannot be
// made to.
#include <gtest/gtest.h>

#include <string>

#include "cli/uCliOptions.h"
#include "cli/uCliSession.h"

namespace clitest {

// Runs `command` in a quiet session on a virtual Aldra Pro; returns its exit
// code and puts what it wrote on stderr into `err`. The caller provides the
// files folder.
inline int RunInSession(int (*command)(aldrabm::TCliSession&), std::string& err) {
  aldrabm::TCliOptions options;
  options.portBackend = "sim:aldra-pro";
  options.quiet = true;
  testing::internal::CaptureStderr();
  int code;
  {
    aldrabm::TCliSession session(options);
    code = session.Run(command);
  }
  err = testing::internal::GetCapturedStderr();
  return code;
}

}  // namespace clitest
