#include "records/helper_messages.h"

#include <algorithm>
#include <array>
#include <span>

#include "records/helper_tables.h"
#include "records/status_tables.h"

namespace pivora::records {

namespace {

using namespace std::string_view_literals;

constexpr std::array kReplyTags = {"ready"sv, "ok"sv, "error"sv};
constexpr std::array kControlTags = {"begin"sv, "configure"sv, "heartbeat"sv, "shutdown"sv};
constexpr std::array kVisibilityReplyTags = {"state"sv, "error"sv};

// The error with its place in the text written after the message.
codec::ReadError placed(codec::ReadError error, std::string_view text) {
  error.message = codec::render_json_text_error(error, text);
  return error;
}

template <class Tag, std::size_t N>
std::expected<TagRead<Tag>, codec::ReadError> read_tag(
    std::string_view text, std::size_t offset, const std::array<std::string_view, N>& names) {
  std::size_t at = std::min(offset, text.size());
  while (at < text.size() &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
    ++at;
  }
  auto wrong_kind = [&](std::string_view found, std::size_t where) {
    codec::ReadError e(codec::invalid_type(found, "variant identifier"));
    auto p = static_cast<std::uint32_t>(where);
    e.position = codec::Span{p, p + 1};
    return std::unexpected(placed(std::move(e), text));
  };
  // A container is refused on its opening bracket, before anything inside it is looked at.
  if (at < text.size() && text[at] == '[') return wrong_kind("sequence", at);
  if (at < text.size() && text[at] == '{') return wrong_kind("map", at);
  auto value = codec::parse_json_value_at(text, at);
  if (!value) return std::unexpected(placed(std::move(value.error()), text));
  const codec::Node& node = value->value;
  if (node.kind != codec::Kind::string) return wrong_kind(codec::describe(node), at);
  auto index = codec::lookup_name(node.text, names, node.span);
  if (!index) return std::unexpected(placed(std::move(index.error()), text));
  return TagRead<Tag>{static_cast<Tag>(*index), value->end};
}

// Buffered content is read by the message rules, except that a null is called null here.
template <class T, class C = codec::Codec<T>>
std::expected<T, codec::ReadError> read_content(const codec::Node& content) {
  T value{};
  codec::Status status = C::read(content, value, codec::Context{codec::Source::buffered});
  if (!status) {
    // Buffered content keeps no places in the text: the message is the whole error.
    codec::ReadError e(std::move(status.error().message));
    return std::unexpected(std::move(e));
  }
  return value;
}

}  // namespace

namespace output_helper {

std::expected<TagRead<ReplyTag>, codec::ReadError> deserialize_reply_tag(std::string_view text,
                                                                         std::size_t offset) {
  return read_tag<ReplyTag>(text, offset, kReplyTags);
}

std::expected<TagRead<ControlTag>, codec::ReadError> deserialize_control_tag(std::string_view text,
                                                                             std::size_t offset) {
  return read_tag<ControlTag>(text, offset, kControlTags);
}

std::expected<Devices, codec::ReadError> deserialize_devices_content(const codec::Node& content) {
  return read_content<Devices>(content);
}

}  // namespace output_helper

namespace lease {

std::expected<TagRead<ReplyTag>, codec::ReadError> deserialize_reply_tag(std::string_view text,
                                                                         std::size_t offset) {
  return read_tag<ReplyTag>(text, offset, kVisibilityReplyTags);
}

}  // namespace lease

std::expected<GamepadTarget, codec::ReadError> deserialize_gamepad_target_content(
    const codec::Node& content) {
  return read_content<GamepadTarget, codec::PlainGamepadTargetCodec>(content);
}

std::expected<std::vector<std::string>, codec::ReadError> deserialize_string_list_content(
    const codec::Node& content) {
  return read_content<std::vector<std::string>>(content);
}

std::expected<VisibilityStatus, codec::ReadError> deserialize_visibility_status_content(
    const codec::Node& content) {
  return read_content<VisibilityStatus>(content);
}

}  // namespace pivora::records
