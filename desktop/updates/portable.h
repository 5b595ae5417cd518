// Unpacking a portable update: the whole zip archive is checked against the rules of a portable
// copy (entry count, declared sizes, safe and distinct names, no links, the required files)
// before anything is written, and then unpacked into a new folder ".pivora-update-XXXXXX" inside
// the staging base.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace pivora::desktop::updates {

inline constexpr std::size_t kMaxArchiveEntries = 4000;
inline constexpr std::uint64_t kMaxUnpackedBytes = 536'870'912;
inline constexpr std::string_view kRequiredFiles[] = {
    "Pivora.exe", "resources/tessel.exe", "resources/SDL3.dll", "resources/runtime-manifest.json",
    "drivers/manifest.json"};
inline constexpr std::string_view kStagingPrefix = ".pivora-update-";

inline constexpr char kTooManyFiles[] = "Too many files in portable archive";
inline constexpr char kUnsafePathPrefix[] = "Unsafe or repeated path in portable archive: ";
inline constexpr char kArchiveTooLarge[] = "Portable archive exceeds size limit";
inline constexpr char kIncompleteArchive[] = "Incomplete portable archive";

// A folder this process made, deleted with everything in it when the handle goes; a folder
// moved away before finds nothing to delete, which is not a failure.
class StagedDirectory {
 public:
  explicit StagedDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  ~StagedDirectory();
  StagedDirectory(StagedDirectory&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  StagedDirectory& operator=(StagedDirectory&&) = delete;
  StagedDirectory(const StagedDirectory&) = delete;
  StagedDirectory& operator=(const StagedDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Whether a stored name is a relative path that stays below its start: no NUL, not absolute, no
// drive or root, no ".." that climbs above the start ("/" and "\" both separate).
bool is_enclosed_name(std::string_view stored);

// Whether a name (trailing "/" removed) passes the portable copy's rules for every component.
bool is_portable_name(std::string_view name);

// The checked archive unpacked into a new folder inside `staging_base`; the failure's text
// otherwise, leaving nothing behind.
std::expected<StagedDirectory, std::string> unpack_portable_update(
    std::string_view package, const std::filesystem::path& staging_base);

}  // namespace pivora::desktop::updates
