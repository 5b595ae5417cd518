// Points the user's runtime directory (where the session's named mutexes live) at a directory of
// one test, and puts the old value back afterwards; children started meanwhile inherit it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace pivora::platform::testing {

class RuntimeDir {
 public:
  explicit RuntimeDir(const std::filesystem::path& path) {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
  }
  ~RuntimeDir() {
    if (old_) {
      ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  RuntimeDir(const RuntimeDir&) = delete;
  RuntimeDir& operator=(const RuntimeDir&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace pivora::platform::testing
