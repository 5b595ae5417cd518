// The registry layer of the driver management: typed reads and writes of values under
// HKEY_LOCAL_MACHINE with Windows' decoding rules, shared by device nodes, owners and claims.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pivora/platform/registry.h"

namespace tavix::hidmaestro {

using pivora::platform::Registry;

// A REG_DWORD value; none for a missing key or value or another type.
std::optional<std::uint32_t> read_dword(Registry& reg, std::string_view key, std::string_view name);
// A non-empty REG_SZ value up to its first NUL, invalid UTF-16 replaced by U+FFFD.
std::optional<std::string> read_string(Registry& reg, std::string_view key, std::string_view name);
// The non-empty strings of a REG_MULTI_SZ value, in order.
std::optional<std::vector<std::string>> read_multi_string(Registry& reg, std::string_view key,
                                                          std::string_view name);
std::optional<std::vector<std::string>> list_subkeys(Registry& reg, std::string_view key);

std::expected<void, std::uint32_t> write_dword(Registry& reg, std::string_view key,
                                               std::string_view name, std::uint32_t value);
bool write_qword(Registry& reg, std::string_view key, std::string_view name, std::uint64_t value);
bool write_binary(Registry& reg, std::string_view key, std::string_view name,
                  std::span<const std::uint8_t> value);
bool write_string(Registry& reg, std::string_view key, std::string_view name,
                  std::string_view value);

// The key of a device node under the machine's device enumeration.
std::string device_enum_key(std::string_view instance_id);

// Windows compares names of keys, devices and identities without regard to ASCII case.
std::string ascii_lower(std::string_view text);
bool same_ascii_name(std::string_view a, std::string_view b);

// UTF-16 units decoded to text with every invalid unit replaced by U+FFFD.
std::string lossy_utf8(std::span<const char16_t> units);
// The UTF-16 units of stored string bytes (a trailing odd byte dropped).
std::vector<char16_t> units_of(std::span<const std::uint8_t> bytes);

}  // namespace tavix::hidmaestro
