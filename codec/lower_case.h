// Full Unicode lower case, for comparisons that ignore letter case as lower-casing does: each
// character's unconditional special mapping ("İ" becomes "i" and a combining dot) or else its
// simple mapping, and the one contextual rule every lower-casing applies, the final sigma.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pivora::codec {

// The lower case of one scalar value out of context: up to three scalar values, unused ones 0.
// A value without a mapping is itself.
struct LowerCase {
  std::uint32_t cp[3] = {0, 0, 0};
};
LowerCase lower_case_of(std::uint32_t cp);

// The text with every character lower-cased; a capital sigma that ends a word becomes the final
// form "ς". Bytes that are not well-formed UTF-8 are copied unchanged.
std::string to_lower_full(std::string_view text);

}  // namespace pivora::codec
