/*
 * Reads, prints and explains the failure of UUID texts. Both parse_uuid and uuid_parse_failure let
 * digits_of pick the shape and strip the wrapping, then walk the remaining 32 or 36 characters
 * with the same hyphen places. The failure text comes from a second walk over the refused text,
 * which stops at the first bad character.
 */
#include "codec/uuid.h"
#include "codec/hex.h"

namespace pivora::codec {

namespace {

// 32 digits, with hyphens exactly after digits 8, 12, 16 and 20 when `hyphenated`.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) {
  // With the length fixed and four places taken by hyphens in the long form, exactly 32 digits
  // remain, so digit / 2 stays below 16.
  if (text.size() != (hyphenated ? 36u : 32u)) return std::nullopt;
  Uuid uuid;
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int v = hex_digit(text[i]);
    if (v < 0) return std::nullopt;
    auto& byte = uuid.bytes[digit / 2];
    // The even digit sets the high half and the odd one joins it: "a7" gives 0xa0, then 0xa7.
    byte = static_cast<std::uint8_t>(digit % 2 == 0 ? v << 4 : byte | v);
    ++digit;
  }
  return uuid;
}

constexpr std::string_view kUrn = "urn:uuid:";

bool has_urn_prefix(std::string_view text) {
  if (text.size() < kUrn.size()) return false;
  for (std::size_t i = 0; i < kUrn.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUrn[i]) return false;
  }
  return true;
}

// The 32 or 36 characters that hold the digits, without braces or prefix; empty when the text
// has none of the four shapes.
std::string_view digits_of(std::string_view text) {
  // Length alone decides here; the characters are checked by the callers' walks.
  if (text.size() == 32 || text.size() == 36) return text;
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return text.substr(1, 36);
  if (text.size() == kUrn.size() + 36 && has_urn_prefix(text)) return text.substr(kUrn.size());
  return {};
}

}  // namespace

std::optional<Uuid> parse_uuid(std::string_view text) {
  std::string_view digits = digits_of(text);
  if (digits.empty()) return std::nullopt;
  return parse_digits(digits, digits.size() == 36);
}

std::string uuid_parse_failure(std::string_view text) {
  std::string out = "UUID parsing failed: ";
  std::string_view digits = digits_of(text);
  if (digits.empty()) {
    out += "invalid length: expected 32, 36, 38 or 45 characters, found ";
    out += std::to_string(text.size());
    return out;
  }
  // The digits are a view into the text, so this difference is the length stripped in front: 0, 1
  // for a brace, 9 for the URN prefix. A wrong first hyphen in braces (i = 8) is thus reported at
  // position 10, counted from 1.
  auto offset = static_cast<std::size_t>(digits.data() - text.data());
  bool hyphenated = digits.size() == 36;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    bool hyphen_place = hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
    bool ok = hyphen_place ? digits[i] == '-' : hex_digit(digits[i]) >= 0;
    if (!ok) {
      out += hyphen_place ? "expected a hyphen" : "invalid character";
      out += " at position ";
      out += std::to_string(offset + i + 1);
      return out;
    }
  }
  out += "invalid text";
  return out;
}

void append_uuid(std::string& out, const Uuid& uuid) {
  constexpr char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
    // A hyphen before these bytes falls after 8, 12, 16 and 20 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[uuid.bytes[i] >> 4];
    out += digits[uuid.bytes[i] & 0x0f];
  }
}

std::string format_uuid(const Uuid& uuid) {
  std::string out;
  out.reserve(36);
  append_uuid(out, uuid);
  return out;
}

}  // namespace pivora::codec
