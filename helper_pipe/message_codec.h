#pragma once

// What the helper pipes' message declarations share: a message and the records in it are JSON
// objects only (no array forms), a variant without fields takes no other key unless it says so,
// and a line decodes to one message or to the reader's description of the fault.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "codec/json_text.h"
#include "codec/record.h"
#include "codec/tagged.h"

namespace pivora::helper_pipe {

// A record read from an object only.
template <class R>
struct ObjectCodec {
  static codec::Status read(const codec::Node& node, R& out, const codec::Context& ctx) {
    if (node.kind != codec::Kind::table) {
      codec::ReadError e(
          codec::invalid_type(codec::describe(node), codec::RecordSpec<R>::type_name));
      e.position = node.span;
      return std::unexpected(std::move(e));
    }
    return codec::Codec<R>::read(node, out, ctx);
  }
  static void write_json(std::string& out, const R& value) {
    codec::Codec<R>::write_json(out, value);
  }
  static codec::Node to_node(const R& value) { return codec::Codec<R>::to_node(value); }
};

// A variant's spec says `open_keys = true` when it passes over keys it does not know.
template <class A>
constexpr bool open_keys() {
  if constexpr (requires { codec::RecordSpec<A>::open_keys; }) {
    return codec::RecordSpec<A>::open_keys;
  } else {
    return false;
  }
}

template <class V, std::size_t I>
codec::Status check_closed(const codec::Node& node) {
  using A = std::variant_alternative_t<I, V>;
  if constexpr (codec::field_count<A> == 0 && !open_keys<A>()) {
    for (const codec::Entry& entry : node.entries) {
      if (entry.key == codec::TaggedSpec<V>::tag) continue;
      codec::ReadError e(codec::unknown_field(entry.key, {}));
      e.position = entry.key_span;
      return std::unexpected(std::move(e));
    }
  }
  return {};
}

template <class V, std::size_t... I>
codec::Status check_closed_at(std::size_t index, const codec::Node& node,
                              std::index_sequence<I...>) {
  using Check = codec::Status (*)(const codec::Node&);
  static constexpr std::array<Check, sizeof...(I)> checks = {&check_closed<V, I>...};
  return checks[index](node);
}

// One line as a message of the tagged union V.
template <class V>
std::expected<V, std::string> decode_line(std::string_view line) {
  auto node = codec::parse_json_text(line);
  if (!node) return std::unexpected(codec::render_json_text_error(node.error(), line));
  auto fault = [&](codec::ReadError e) {
    return std::unexpected(codec::render_json_text_error(e, line));
  };
  if (node->kind != codec::Kind::table) {
    codec::ReadError e(
        codec::invalid_type(codec::describe(*node), codec::TaggedSpec<V>::type_name));
    e.position = node->span;
    return fault(std::move(e));
  }
  V out;
  const codec::Context ctx{codec::Source::json_text};
  if (codec::Status status = codec::read_tagged(*node, out, ctx); !status) {
    return fault(std::move(status.error().at(node->span)));
  }
  if (codec::Status status = check_closed_at<V>(out.index(), *node,
                                                std::make_index_sequence<std::variant_size_v<V>>{});
      !status) {
    return fault(std::move(status.error()));
  }
  return out;
}

template <class V>
std::string encode_tagged(const V& message) {
  std::string out;
  codec::TaggedCodec<V>::write_json(out, message);
  return out;
}

}  // namespace pivora::helper_pipe

// The encode_message and decode_message functions of one pipe's two message types, defined in
// the namespace where the types are declared.
#define PIVORA_HELPER_PIPE_CODECS(Control, Reply)                                   \
  std::string encode_message(const Control& message) {                              \
    return ::pivora::helper_pipe::encode_tagged(message);                           \
  }                                                                                 \
  std::string encode_message(const Reply& message) {                                \
    return ::pivora::helper_pipe::encode_tagged(message);                           \
  }                                                                                 \
  std::expected<Control, std::string> decode_message(std::string_view line,         \
                                                     std::type_identity<Control>) { \
    return ::pivora::helper_pipe::decode_line<Control>(line);                       \
  }                                                                                 \
  std::expected<Reply, std::string> decode_message(std::string_view line,           \
                                                   std::type_identity<Reply>) {     \
    return ::pivora::helper_pipe::decode_line<Reply>(line);                         \
  }
