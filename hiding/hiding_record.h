// The hiding recovery record, "hidhide-session.json" in the recovery directory: written before
// the first HidHide change of a hiding session and removed once its changes are undone, so that
// a session whose processes died can still be undone exactly, touching nothing else.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/error_chain.h"
#include "pivora/platform/context.h"

namespace pivora::hiding {

inline constexpr char kRecordFileName[] = "hidhide-session.json";
inline constexpr std::size_t kRecordSizeLimit = 2'097'152;
inline constexpr std::uint32_t kRecordVersion = 1;

struct Record {
  std::uint32_t version = 0;
  // HidHide device-list entries the session hides.
  std::vector<std::string> targets;
  // The targets that were not on the list before; only these are removed again.
  std::vector<std::string> added;
  // The engine's image path in NT device form, as registered in the application list.
  std::string engine;
  bool before_active = false;
  std::string before_hidden_digest;  // list_digest of the device list before the session
  std::string expected_apps_digest;  // list_digest of the application list the session left

  // Whether the values are ones a session of this program writes.
  std::expected<void, codec::Error> validate() const;
  friend bool operator==(const Record&, const Record&) = default;
};

// SHA-256 (64 lower-case hexadecimal digits) of the entries fully upper-cased, sorted by their
// bytes and without repeats, each fed as its byte length (64-bit little-endian) and its bytes:
// neither order, letter case nor repetition changes it.
std::string list_digest(std::span<const std::string> entries);

// The file's text: the keys in declaration order, two-space indentation, no final newline.
std::string render_record(const Record& record);
// The record from the file's text (an object with the seven keys in any order, or an array of
// the seven values), unchecked. Error: the reader's message.
std::expected<Record, std::string> parse_record(std::string_view text);

// The directory of the recovery record: the platform's data directory, which the desktop program
// must have handed down (PIVORA_DATA_DIR) and which must be an existing directory named by an
// absolute path.
std::expected<std::filesystem::path, codec::Error> recovery_dir(const platform::Context& platform);

class RecoveryStore {
 public:
  explicit RecoveryStore(const std::filesystem::path& directory)
      : path_(directory / kRecordFileName) {}
  const std::filesystem::path& path() const { return path_; }

  // No record, a checked record, or the failure.
  std::expected<std::optional<Record>, codec::Error> load() const;
  // Replaces the file atomically; an earlier file stays as it was on failure.
  std::expected<void, codec::Error> save(const Record& record) const;
  // Removes the file; a missing file counts as removed.
  std::expected<void, codec::Error> clear() const;

 private:
  std::filesystem::path path_;
};

}  // namespace pivora::hiding
