// Linked into every test program: the process gets a runtime directory of its own before any
// test runs. Named mutexes and pipes live there, and test programs run side by side under
// `ctest -j`; without this, two tests that each start an output guardian would find each
// other's mutex taken. Processes a test starts inherit the directory; a test that needs a
// particular one still sets its own for its duration.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct PrivateRuntimeDir {
  std::string path;

  PrivateRuntimeDir() {
    std::error_code ec;
    const auto tmp = std::filesystem::temp_directory_path(ec);
    std::string pattern = (ec ? std::filesystem::path("/tmp") : tmp) / "pivora-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path = pattern;
    ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
  }
  ~PrivateRuntimeDir() {
    // Only the process that made it cleans up (a forked child runs these destructors too).
    if (path.empty() || ::getpid() != owner) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  pid_t owner = ::getpid();
};

const PrivateRuntimeDir private_runtime_dir;

}  // namespace
