// The update's readers of outside input, picked by the first byte: the release feed, the minisign
// signature and public-key files, or a portable archive with its checks and unpacking. None
// crashes; an archive that unpacks stays inside its own folder, which goes with its handle.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/updates/minisign.h"
#include "desktop/updates/portable.h"
#include "desktop/updates/updater.h"
#include "pivora/platform/files.h"

namespace {

namespace updates = pivora::desktop::updates;

// A folder of this run, removed when the program ends.
struct StagingBase {
  StagingBase() {
    auto made = pivora::platform::make_temporary_directory("pivora_update_fuzz_");
    if (!made) std::abort();
    path = *made;
  }
  ~StagingBase() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

const std::filesystem::path& staging_base() {
  static const StagingBase base;
  return base.path;
}

bool is_empty_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  return std::filesystem::is_empty(dir, ec) && !ec;
}

void unpack(std::string_view archive) {
  const auto& base = staging_base();
  {
    auto staged = updates::unpack_portable_update(archive, base);
    if (staged) {
      // Everything written lies inside the staging folder, and nothing is a link.
      const auto root = staged->path();
      if (root.parent_path() != base) std::abort();
      for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        if (item.is_symlink()) std::abort();
        const auto relative = item.path().lexically_relative(root);
        if (relative.empty() || *relative.begin() == "..") std::abort();
      }
    }
  }
  // A refusal leaves nothing behind, and the handle takes the folder with it.
  if (!is_empty_directory(base)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const auto feed = updates::read_feed(input);
      if (feed && !updates::parse_semver(feed->version)) std::abort();
      break;
    }
    case 1: {
      if (const auto signature = updates::parse_signature_file(input); signature) {
        if (signature->trusted_comment.find('\n') != std::string::npos) std::abort();
        const updates::MinisignKey key{signature->key_id, {}};
        (void)updates::verify_minisign(key, *signature, input);
      }
      (void)updates::read_signature(input);
      (void)updates::parse_public_key_file(input);
      (void)updates::read_public_key(input);
      break;
    }
    default:
      unpack(input);
      break;
  }
  return 0;
}
