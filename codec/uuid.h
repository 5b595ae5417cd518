#pragma once

// A UUID as 16 bytes in the order of its text form. It is read from the four text forms (32
// hexadecimal digits; the hyphenated 8-4-4-4-12 form; that form in braces; the "urn:uuid:" form,
// the prefix in any case), digits in either case, and always written lower-case and hyphenated.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pivora::codec {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

std::optional<Uuid> parse_uuid(std::string_view text);

// Why parse_uuid refused the text: "UUID parsing failed: " and the fault.
std::string uuid_parse_failure(std::string_view text);

// A random (version 4) UUID from 16 uniformly random bytes: the version and variant bits are set,
// the other 122 bits are the caller's.
Uuid uuid_v4(std::span<const std::uint8_t, 16> random_bytes);

// 36 characters, lower-case hexadecimal, hyphenated.
std::string format_uuid(const Uuid& uuid);
void append_uuid(std::string& out, const Uuid& uuid);

}  // namespace pivora::codec
