// Full Unicode upper case, as text comparisons that ignore letter case in any script need it:
// each character's unconditional special mapping (one character may become up to three, "ß" is
// "SS") or else its simple mapping, from a table generated out of the Unicode character database.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pivora::codec {

// The upper case of one scalar value: up to three scalar values, unused ones 0. A value without
// a mapping is itself.
struct UpperCase {
  std::uint32_t cp[3] = {0, 0, 0};
};
UpperCase upper_case_of(std::uint32_t cp);

// The text with every character upper-cased. Bytes that are not well-formed UTF-8 are copied
// unchanged.
std::string to_upper_full(std::string_view text);

}  // namespace pivora::codec
