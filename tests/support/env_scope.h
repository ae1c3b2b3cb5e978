// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Environment variables for one scope, and the files folder (ALDRABM_HOME)
// pointed at a fresh temporary folder.
#include <stdlib.h>

#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace aldrabm::test {

// Sets (or, with nullptr, removes) an environment variable and puts back what
// was there before at the end of the scope.
class TScopedEnv {
 public:
  TScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  TScopedEnv(const char* name, const std::string& value) : TScopedEnv(name, value.c_str()) {}
  ~TScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The files folder (settings, dictionary, debug log) in a fresh temporary
// folder for the scope's lifetime; the one before comes back at the end.
class TFilesFolderScope {
 public:
  explicit TFilesFolderScope(const std::string& prefix = "aldrabm-home") : dir_(prefix), env_("ALDRABM_HOME", dir_.path) {}
  const std::string& Path() const { return dir_.path; }
  std::string File(const std::string& name) const { return dir_.File(name); }
  const TempDir& Dir() const { return dir_; }

 private:
  TempDir dir_;
  TScopedEnv env_;
};

}  // namespace aldrabm::test
