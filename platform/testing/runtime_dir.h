// Points an environment variable (the user's runtime directory, where the session's named mutexes
// live, or the data directory of the stand-ins) at a directory of one test, and puts the old value
// back afterwards; children started meanwhile inherit it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace pivora::platform::testing {

class EnvVar {
 public:
  EnvVar(std::string name, const std::filesystem::path& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  // Removes the variable for the test.
  EnvVar(std::string name, std::nullopt_t) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    ::unsetenv(name_.c_str());
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class RuntimeDir : public EnvVar {
 public:
  explicit RuntimeDir(const std::filesystem::path& path) : EnvVar("XDG_RUNTIME_DIR", path) {}
};

}  // namespace pivora::platform::testing
