#include "records/small_readers.h"

#include <algorithm>

#include "codec/json_text.h"
#include "codec/record.h"

namespace pivora::records {

namespace {

using codec::Context;
using codec::ReadError;
using codec::Source;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view text, std::size_t at) {
  at = std::min(at, text.size());
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// Positions are kept the way the JSON text reader keeps them: a byte range starting where reading
// stopped, one byte long at the least (also at the end of the text).
ReadError error_at(std::string message, std::size_t begin, std::size_t end) {
  ReadError e(std::move(message));
  e.position = codec::Span{static_cast<std::uint32_t>(begin),
                           static_cast<std::uint32_t>(std::max(end, begin + 1))};
  return e;
}

// The wrong-kind error for the value that starts at `at`. An array or an object is named by its
// opening bracket without being read, so that a refused container is refused as such whatever
// follows; a scalar is read whole so the message can show it, and a text that holds no value
// gives the JSON text reader's own error.
ReadError wrong_kind_at(std::string_view text, std::size_t at, std::string_view expected) {
  if (at < text.size() && (text[at] == '[' || text[at] == '{')) {
    return error_at(codec::invalid_type(text[at] == '[' ? "sequence" : "map", expected), at,
                    at + 1);
  }
  auto parsed = codec::parse_json_value_at(text, at);
  if (!parsed) return std::move(parsed.error());
  return error_at(codec::invalid_type(codec::describe(parsed->value), expected), at, parsed->end);
}

// One scalar value read by the codec of its type, from JSON text.
template <class T, class C>
std::expected<TextRead<T>, ReadError> read_scalar_at(std::string_view text, std::size_t offset,
                                                     std::string_view expected) {
  std::size_t at = skip_space(text, offset);
  if (at < text.size() && (text[at] == '[' || text[at] == '{')) {
    return std::unexpected(wrong_kind_at(text, at, expected));
  }
  auto parsed = codec::parse_json_value_at(text, at);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  T value{};
  codec::Status status = C::read(parsed->value, value, Context{Source::json_text});
  if (!status) return std::unexpected(error_at(std::move(status.error().message), at, parsed->end));
  return TextRead<T>{std::move(value), parsed->end};
}

}  // namespace

std::expected<TextRead<std::vector<std::string>>, ReadError> deserialize_string_list_text(
    std::string_view text, std::size_t offset) {
  std::size_t at = skip_space(text, offset);
  if (at >= text.size() || text[at] != '[') {
    return std::unexpected(wrong_kind_at(text, at, "a sequence"));
  }
  std::vector<std::string> names;
  at = skip_space(text, at + 1);
  if (at >= text.size()) return std::unexpected(error_at("EOF while parsing a list", at, at));
  if (text[at] == ']') return TextRead<std::vector<std::string>>{std::move(names), at + 1};
  while (true) {
    auto name = read_scalar_at<std::string, codec::Codec<std::string>>(text, at, "a string");
    if (!name) return std::unexpected(std::move(name.error()));
    names.push_back(std::move(name->value));
    at = skip_space(text, name->offset);
    if (at >= text.size()) return std::unexpected(error_at("EOF while parsing a list", at, at));
    if (text[at] == ',') {
      at = skip_space(text, at + 1);
      if (at < text.size() && text[at] == ']') {
        return std::unexpected(error_at("trailing comma", at, at));
      }
      continue;
    }
    if (text[at] == ']') return TextRead<std::vector<std::string>>{std::move(names), at + 1};
    return std::unexpected(error_at("expected `,` or `]`", at, at));
  }
}

std::expected<TextRead<std::optional<std::uint8_t>>, ReadError> deserialize_optional_byte_text(
    std::string_view text, std::size_t offset) {
  return read_scalar_at<std::optional<std::uint8_t>, codec::OptionalCodec<std::uint8_t>>(
      text, offset, "u8");
}

std::expected<TextRead<bool>, ReadError> deserialize_bool_text(std::string_view text,
                                                               std::size_t offset) {
  return read_scalar_at<bool, codec::Codec<bool>>(text, offset, "a boolean");
}

std::expected<std::vector<float>, ReadError> deserialize_f32_list_value(
    const nlohmann::json& value) {
  // The same list codec the stick radial tables of InputConfig are declared with.
  std::vector<float> out;
  codec::Status status = codec::Codec<std::vector<float>>::read(codec::from_json_value(value), out,
                                                                Context{Source::json_value});
  if (!status) return std::unexpected(std::move(status.error()));
  return out;
}

}  // namespace pivora::records
