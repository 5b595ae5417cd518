#pragma once

// What the store's tests share: a scratch data directory, file helpers, small profile texts and
// a file layer that fails on cue.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/settings/settings.h"
#include "desktop/store/store.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::desktop::store::testing {

inline void put(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string get(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool on_disk(const std::filesystem::path& path) {
  return std::filesystem::exists(path);
}

// A game of the library with its members, the first as default, no rules of its own.
inline Game game(std::string id, std::string name, std::vector<std::string> members) {
  Game g;
  g.id = std::move(id);
  g.name = std::move(name);
  g.profile_ids = std::move(members);
  if (!g.profile_ids.empty()) g.default_profile = g.profile_ids.front();
  return g;
}

// A valid profile file text with this name.
inline std::string profile_text(std::string_view name, std::string_view more = "") {
  std::string text = "schema_version = 1\nname = \"";
  text += name;
  text += "\"\n";
  text += more;
  return text;
}

// The real file layer, except that a write, move or removal of a path the predicate picks fails
// (with "injected failure") and leaves the file system as it was.
class FailingFiles : public FileLayer {
 public:
  std::function<bool(const std::filesystem::path&)> fail_write = [](const auto&) { return false; };
  std::function<bool(const std::filesystem::path&)> fail_remove = [](const auto&) { return false; };
  bool fail_replace = false;

  std::expected<void, records::FileError> write_atomic(const std::filesystem::path& path,
                                                       std::string_view bytes) override {
    if (fail_write(path)) return injected();
    return FileLayer::write_atomic(path, bytes);
  }
  std::expected<void, records::FileError> replace(const std::filesystem::path& source,
                                                  const std::filesystem::path& target) override {
    if (fail_replace) return injected();
    return FileLayer::replace(source, target);
  }
  std::expected<void, records::FileError> remove(const std::filesystem::path& path) override {
    if (fail_remove(path)) return injected();
    return FileLayer::remove(path);
  }

 private:
  static std::unexpected<records::FileError> injected() {
    return std::unexpected(
        records::FileError{"injected failure", std::make_error_code(std::errc::io_error)});
  }
};

// A data directory for one test, with its store over a file layer that fails on cue.
struct StoreFixture {
  platform::testing::ScratchDir dir{"store"};
  std::shared_ptr<FailingFiles> files = std::make_shared<FailingFiles>();
  Store store{dir.path(), files};

  std::filesystem::path profile(std::string_view file) const {
    return store.profiles_dir() / std::string(file);
  }
};

}  // namespace pivora::desktop::store::testing
