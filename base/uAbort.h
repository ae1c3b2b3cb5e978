// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Failures of the system are exceptions with a message and a kind (what
// caused them). The silent abort is the one that unwinds an operation to the
// command that started it and is never shown: it is raised after the user
// confirmed an abort, or right after a driver has already shown its own error
// box, and it carries the kind of what that box said.
#include <stdexcept>
#include <string>

#include "base/uFailureKind.h"

namespace aldrabm {

class ESilentAbort : public std::exception {
 public:
  explicit ESilentAbort(TFailureKind kind) : kind_(kind) {}
  const char* what() const noexcept override { return "Operation aborted"; }
  TFailureKind Kind() const { return kind_; }

 private:
  TFailureKind kind_;
};

// kind: what the box shown before said (fkStopped for the user's abort).
[[noreturn]] void SilentAbort(TFailureKind kind);

// An error whose message is meant for the user as it stands.
class EAldraError : public std::runtime_error {
 public:
  explicit EAldraError(const std::string& message, TFailureKind kind = fkOther)
      : std::runtime_error(message), kind_(kind) {}
  TFailureKind Kind() const { return kind_; }

 private:
  TFailureKind kind_;
};

// A list index outside the list; the message names the index.
class EListIndexError : public EAldraError {
 public:
  explicit EListIndexError(long long index);
};

// A file that could not be opened, read or written; the message names the file.
class EFileError : public EAldraError {
 public:
  explicit EFileError(const std::string& message) : EAldraError(message, fkFile) {}
};

}  // namespace aldrabm
