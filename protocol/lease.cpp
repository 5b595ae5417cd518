/*
 * Supplies the wire form of lease messages and input devices, and reads leases from a line stream.
 * The codec for a set of names and the tables come first, since the explicit instantiations after
 * them are built from these. Reading goes from framed line to JSON tree to record, with faults
 * wrapped the same way as for requests. Writing goes straight to text, except for the indented
 * device list, which goes through a tree.
 */
#include "protocol/lease.h"

#include "codec/json_text.h"
#include "protocol/protocol_tables.h"

namespace pivora::codec {

// A set of names: a JSON array of strings, repeats collapsing; written in ascending byte order.
template <>
struct Codec<std::set<std::string>> {
  static Status read(const Node& node, std::set<std::string>& out, const Context& ctx) {
    if (node.kind != Kind::array) return fail(invalid_type(describe(node), "a sequence"));
    // Collected apart from out, which is assigned after the last element, so a failed read leaves
    // the caller's set as it was.
    std::set<std::string> values;
    for (const Node& item : node.items) {
      std::string value;
      Status status = Codec<std::string>::read(item, value, ctx);
      if (!status) {
        // Marks the fault with the position of the element, so the error points at the bad name
        // and not at the list as a whole.
        status.error().at(item.span);
        return status;
      }
      values.insert(std::move(value));
    }
    out = std::move(values);
    return {};
  }
  // The set iterates in sorted order, so equal sets give equal text: names read as "b","a","b" are
  // written as ["a","b"].
  static void write_json(std::string& out, const std::set<std::string>& values) {
    out += '[';
    bool first = true;
    for (const std::string& v : values) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, v);
    }
    out += ']';
  }
  static Node to_node(const std::set<std::string>& values) {
    Node n = Node::make_array();
    for (const std::string& v : values) n.items.push_back(Node::make_string(v));
    return n;
  }
};

template <>
struct RecordSpec<protocol::LeaseMessage> {
  using R = protocol::LeaseMessage;
  static constexpr std::string_view type_name = "struct LeaseMessage";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(required("held", &R::held));
};

// Names go by position and must keep the order of the enumerators.
template <>
struct EnumSpec<records::DeviceOrigin> {
  static constexpr std::string_view type_name = "enum DeviceOrigin";
  static constexpr std::array names = {"physical"sv, "virtual"sv, "unknown"sv};
};

template <>
struct RecordSpec<records::InputDevice> {
  using R = records::InputDevice;
  static constexpr std::string_view type_name = "struct Device";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  // The order here is the order of keys in the output. An absent "open_error" is dropped with its
  // key instead of being written as null.
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), required("name", &R::name), required("vendor", &R::vendor),
      required("product", &R::product), required("path", &R::path), field("origin", &R::origin),
      required("gyro", &R::gyro), required("gamepad", &R::gamepad),
      required("accelerometer", &R::accelerometer), field("touchpads", &R::touchpads),
      field("rumble", &R::rumble), field("lightbar", &R::lightbar),
      required("buttons", &R::buttons),
      optional("open_error", &R::open_error, &omit_absent<std::string>));
};

}  // namespace pivora::codec

// These instantiations match the extern template declarations in the header, so other units link
// to the code generated here. They have to follow the specialisations above, which they use.
template struct pivora::codec::RecordIo<pivora::protocol::LeaseMessage>;
template struct pivora::codec::RecordIo<pivora::records::InputDevice>;

namespace pivora::protocol {

// The depth limit applies while the text is parsed, before any record is built, so excess nesting
// fails even under a key that would be skipped.
std::expected<LeaseMessage, codec::ReadError> decode_lease_message(std::string_view line) {
  auto node = codec::parse_json_text(line, kLineMaxDepth);
  if (!node) return std::unexpected(std::move(node.error()));
  return codec::RecordIo<LeaseMessage>::from_buffered(*node);
}

std::expected<std::optional<LeaseMessage>, codec::Error> read_lease_message(ByteStream& stream) {
  auto line = read_framed_line(stream);
  if (!line) return std::unexpected(std::move(line.error()));
  if (!*line) return std::optional<LeaseMessage>();
  auto message = decode_lease_message(**line);
  // The line is still needed here, because the position of the fault is worked out from its text.
  if (!message) return std::unexpected(invalid_message(message.error(), **line));
  return std::optional<LeaseMessage>(std::move(*message));
}

// Appends to out and keeps what is already there.
void write_lease_message(std::string& out, const LeaseMessage& message) {
  codec::RecordIo<LeaseMessage>::append_json_text(out, message);
}

void write_device(std::string& out, const Device& device) {
  codec::RecordIo<Device>::append_json_text(out, device);
}

std::string write_device_list_indented(const std::vector<Device>& devices) {
  codec::Node list = codec::Node::make_array();
  // The indented printer takes a tree, so the devices are gathered as nodes under one array in the
  // order given.
  for (const Device& d : devices) list.items.push_back(codec::RecordIo<Device>::to_node(d));
  std::string out = codec::to_json_pretty(list);
  out += '\n';
  return out;
}

}  // namespace pivora::protocol
