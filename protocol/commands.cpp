/*
 * Converts between one line of JSON and a Request. Decoding parses the line into a tree, reads the
 * id from it, then hands the same tree to the tagged codec, which fills in the command; the first
 * error ends the work. Writing goes the other way and appends to the caller's string.
 */
#include "protocol/commands.h"

#include <array>

#include "codec/json_text.h"
#include "protocol/protocol_tables.h"

namespace pivora::protocol {

using codec::Kind;
using codec::ReadError;

std::string_view command_name(const Command& command) {
  // The name table runs parallel to the variant's alternatives, so index 0 is Start.
  return codec::TaggedSpec<Command>::names[command.index()];
}

std::expected<Request, ReadError> decode_request(std::string_view line) {
  auto node = codec::parse_json_text(line, kLineMaxDepth);
  if (!node) return std::unexpected(std::move(node.error()));
  if (node->kind != Kind::table) {
    ReadError e(codec::invalid_type(codec::describe(*node), "struct Request"));
    e.position = node->span;
    return std::unexpected(std::move(e));
  }
  // The envelope: "id" is read here, everything else belongs to the command.
  Request request;
  // Holds the position of the id entry, not its value; read_tagged receives it along with the
  // tree.
  std::array<std::size_t, 1> id_entry{};
  bool seen_id = false;
  const auto& entries = node->entries;
  // Continues after a match so that a second "id" is reported at its own key.
  for (std::size_t at = 0; at < entries.size(); ++at) {
    if (entries[at].key != "id") continue;
    if (seen_id) {
      ReadError e(codec::duplicate_field("id"));
      e.position = entries[at].key_span;
      return std::unexpected(std::move(e));
    }
    codec::Status status = codec::Codec<std::uint64_t>::read(
        entries[at].value, request.id, codec::Context{codec::Source::buffered});
    if (!status) {
      status.error().at(entries[at].value.span).prepend_key("id");
      return std::unexpected(std::move(status.error()));
    }
    id_entry[0] = at;
    seen_id = true;
  }
  if (!seen_id) {
    ReadError e(codec::missing_field("id"));
    e.position = node->span;
    return std::unexpected(std::move(e));
  }
  codec::Status status =
      codec::read_tagged(*node, request.command, codec::Context{codec::Source::buffered}, id_entry);
  if (!status) {
    // On the command road a null is called the unit value, however deep it sits.
    codec::name_null_as_unit(status.error());
    return std::unexpected(std::move(status.error()));
  }
  return request;
}

void write_request(std::string& out, const Request& request) {
  write_request(out, request.id, request.command);
}

// Command holds unique_ptr members and cannot be copied; this overload writes one without moving
// it into a Request.
void write_request(std::string& out, std::uint64_t id, const Command& command) {
  out += "{\"id\":";
  out += std::to_string(id);
  codec::write_tagged_members(out, command, false);
  out += '}';
}

}  // namespace pivora::protocol
