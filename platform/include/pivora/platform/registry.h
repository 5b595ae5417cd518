// The machine's registry (HKEY_LOCAL_MACHINE): keys named by backslash-separated paths, compared
// without regard to letter case, holding typed values. Values travel as Windows stores them
// (strings as UTF-16LE with their NUL), so callers decode them exactly as they would on Windows.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pivora/platform/context.h"

namespace pivora::platform {

enum class RegType : std::uint32_t {
  None = 0,
  Sz = 1,
  ExpandSz = 2,
  Binary = 3,
  Dword = 4,
  MultiSz = 7,
  Qword = 11,
};

struct RegValue {
  RegType type = RegType::None;
  std::vector<std::uint8_t> data;
  friend bool operator==(const RegValue&, const RegValue&) = default;
};

// The two views of HKEY_LOCAL_MACHINE that a 64-bit system keeps: its own, and the one 32-bit
// programs see (KEY_WOW64_32KEY), where "SOFTWARE\..." is stored as "SOFTWARE\WOW6432Node\...".
enum class RegView : std::uint8_t { native, wow64_32 };

// The key as stored for the view: "SOFTWARE" and the keys below it move under
// "SOFTWARE\WOW6432Node" in the 32-bit view; every other key is shared by both views.
std::string key_in_view(RegView view, std::string_view key);

// Failures are Windows error codes: 2 for a missing key or value, 5 when the caller may not
// write (writes under HKEY_LOCAL_MACHINE need an elevated process).
class Registry {
 public:
  virtual ~Registry() = default;
  virtual std::expected<RegValue, std::uint32_t> query_value(std::string_view key,
                                                             std::string_view name) = 0;
  // The value read in one view; a registry that keeps both views in one tree, as the stand-in
  // does, reads the key where key_in_view stores it.
  virtual std::expected<RegValue, std::uint32_t> query_value_in(RegView view, std::string_view key,
                                                                std::string_view name) {
    return query_value(key_in_view(view, key), name);
  }
  // The names of the key's direct subkeys, in enumeration order (sorted without regard to case).
  virtual std::expected<std::vector<std::string>, std::uint32_t> subkeys(std::string_view key) = 0;
  // Creates the key and its parents as needed, then sets the value. Returns 0 or the error.
  virtual std::uint32_t set_value(std::string_view key, std::string_view name,
                                  const RegValue& value) = 0;
  // Creates the key (and its parents) without a value.
  virtual std::uint32_t create_key(std::string_view key) = 0;
  // Deletes the key with everything below it. Returns 0, 2 when there is no such key, or 5.
  virtual std::uint32_t delete_tree(std::string_view key) = 0;
};

// HKEY_LOCAL_MACHINE of this machine. Where there is none it is the stand-in kept in
// the data directory's platform-sim/registry.json.
std::unique_ptr<Registry> open_registry(const Context& platform);

}  // namespace pivora::platform
