// Helper-message readers: whatever the bytes, the tag readers end in a tag or an error placed
// with its line and column; the readers of buffered content end in a record or a message alone;
// a hiding status read writes back to text that reads to the same status. The full messages
// of both helper pipes: every line ends in a message or an error, and a message written back
// decodes to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codec/json_text.h"
#include "hiding/lease_messages.h"
#include "hidmaestro_output/messages.h"
#include "records/helper_messages.h"

namespace {

using namespace pivora;

template <class T>
void check_tag(const std::expected<T, codec::ReadError>& tag, std::string_view text) {
  if (tag) {
    if (tag->end > text.size()) std::abort();
    return;
  }
  if (tag.error().message.find(" at line ") == std::string::npos) std::abort();
}

template <class T>
void check_content(const std::expected<T, codec::ReadError>& result) {
  if (!result && (result.error().position || result.error().message.empty())) std::abort();
}

void read_content(const codec::Node& content) {
  check_content(records::output_helper::deserialize_devices_content(content));
  check_content(records::deserialize_gamepad_target_content(content));
  check_content(records::deserialize_string_list_content(content));
  auto status = records::deserialize_visibility_status_content(content);
  check_content(status);
  if (status) {
    std::string text = codec::RecordIo<records::VisibilityStatus>::to_json_text(*status);
    auto node = codec::parse_json_text(text);
    if (!node) std::abort();
    auto again = records::deserialize_visibility_status_content(*node);
    if (!again || *again != *status) std::abort();
  }
}

template <class M>
void decode_message_line(std::string_view text) {
  auto message = decode_message(text, std::type_identity<M>{});
  if (!message) {
    if (message.error().empty()) std::abort();
    return;
  }
  auto again = decode_message(encode_message(*message), std::type_identity<M>{});
  if (!again || *again != *message) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_tag(records::output_helper::deserialize_reply_tag(text, 0), text);
  check_tag(records::output_helper::deserialize_control_tag(text, 0), text);
  check_tag(records::lease::deserialize_reply_tag(text, 0), text);
  decode_message_line<hidmaestro_output::Control>(text);
  decode_message_line<hidmaestro_output::Reply>(text);
  decode_message_line<hiding::Control>(text);
  decode_message_line<hiding::Reply>(text);

  auto message = codec::parse_json_text(text, 127);
  if (!message) return 0;
  read_content(*message);
  // A tagged message: the tag read where its value starts, every other member as content.
  for (const codec::Entry& entry : message->entries) {
    if (entry.key == "type" && entry.value.span) {
      std::size_t at = entry.value.span->begin;
      check_tag(records::output_helper::deserialize_reply_tag(text, at), text);
      check_tag(records::lease::deserialize_reply_tag(text, at), text);
    } else {
      read_content(entry.value);
    }
  }
  for (const codec::Node& item : message->items) read_content(item);
  return 0;
}
