#pragma once
// Failures of the system are exceptions with a message. The silent abort is the
// one that unwinds an operation to the command that started it and is never
// shown: it is raised after the user confirmed an abort, or right after a
// driver has already shown its own error box.
#include <stdexcept>
#include <string>

namespace aldrabm {

class ESilentAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

[[noreturn]] void SilentAbort();

// An error whose message is meant for the user as it stands.
class EAldraError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A list index outside the list; the message names the index.
class EListIndexError : public EAldraError {
 public:
  explicit EListIndexError(long long index);
};

// A file that could not be opened, read or written; the message names the file.
class EFileError : public EAldraError {
 public:
  using EAldraError::EAldraError;
};

}  // namespace aldrabm
