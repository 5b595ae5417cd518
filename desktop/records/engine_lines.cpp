/*
 * Turns one line of JSON text from the engine into a protocol::Event, and one command into a
 * request line for a byte sink. Reading goes in two steps: the line is parsed into a tree of
 * nodes, then the tag picks the variant and its members are read from that tree. Faults of the
 * text and the tag carry their place in the line, those of the members do not. Writing checks the
 * path and builds the full line before it calls the sink.
 */
#include "desktop/records/engine_lines.h"

#include <array>
#include <span>
#include <variant>

#include "codec/json_text.h"
#include "protocol/event_tables.h"

namespace pivora::desktop {

namespace {

using codec::Context;
using codec::Kind;
using codec::Node;
using codec::ReadError;
using codec::Source;
using codec::Span;

constexpr std::string_view kTag = codec::TaggedSpec<protocol::Event>::tag;

// The fault with its place in the line written after the message.
std::unexpected<ReadError> placed(ReadError error, std::string_view line) {
  return std::unexpected(ReadError(codec::render_json_text_error(error, line)));
}

std::unexpected<ReadError> placed_at(std::string message, std::optional<Span> span,
                                     std::string_view line) {
  ReadError e(std::move(message));
  e.position = span;
  return placed(std::move(e), line);
}

// The variant's members are buffered content: their faults carry no place.
std::unexpected<ReadError> unplaced(ReadError error) {
  return std::unexpected(ReadError(std::move(error.message)));
}

// The tag comes from the line's text, where only a name selects a variant.
std::expected<std::size_t, ReadError> read_tag(const Node& tag, std::string_view line) {
  auto index = codec::select_alternative<protocol::Event>(tag, Context{Source::json_text});
  if (!index) return placed(std::move(index.error()), line);
  return *index;
}

// The closing bracket of a container, where the reader stands when the container has ended.
std::optional<Span> end_of(const Node& node) {
  // For "[]" the span runs from 0 to 2 and the result is 1 to 2, which is reported as column 2. An
  // end of 0 has no bracket before it, and subtracting would go below zero.
  if (!node.span || node.span->end == 0) return node.span;
  return Span{node.span->end - 1, node.span->end};
}

}  // namespace

std::expected<protocol::Event, ReadError> read_engine_event(std::string_view line) {
  auto root = codec::parse_json_text(line, kEventMaxDepth);
  if (!root) return placed(std::move(root.error()), line);
  constexpr auto alternatives = std::make_index_sequence<std::variant_size_v<protocol::Event>>{};
  const Context content{Source::buffered, true};
  protocol::Event event;
  if (root->kind == Kind::array) {
    if (root->items.empty()) return placed_at(codec::missing_field(kTag), end_of(*root), line);
    auto index = read_tag(root->items.front(), line);
    if (!index) return std::unexpected(std::move(index.error()));
    // The front item is the tag, so the members start at the second one and lengths in errors
    // leave the tag out.
    codec::Status status = codec::read_alternative_items_at(
        *index, std::span<const Node>(root->items).subspan(1), event, content, alternatives);
    if (!status) return unplaced(std::move(status.error()));
    return event;
  }
  if (root->kind != Kind::table) {
    return placed_at(
        codec::invalid_type(codec::describe(*root), codec::TaggedSpec<protocol::Event>::type_name),
        root->span, line);
  }
  std::optional<std::size_t> tag_at;
  std::size_t index = 0;
  // The loop goes on after the tag is found, so that a second one is refused wherever it stands.
  // The tag may come after members it governs.
  for (std::size_t at = 0; at < root->entries.size(); ++at) {
    const codec::Entry& entry = root->entries[at];
    if (entry.key != kTag) continue;
    if (tag_at) return placed_at(codec::duplicate_field(kTag), entry.key_span, line);
    auto selected = read_tag(entry.value, line);
    // read_tag has already rendered the place into this message, so it is passed on as it is.
    if (!selected) return std::unexpected(std::move(selected.error()));
    index = *selected;
    tag_at = at;
  }
  if (!tag_at) return placed_at(codec::missing_field(kTag), end_of(*root), line);
  std::array<std::size_t, 1> taken{*tag_at};
  codec::Status status =
      codec::read_alternative_at(index, *root, event, content, taken, alternatives);
  if (!status) return unplaced(std::move(status.error()));
  return event;
}

namespace {

constexpr std::string_view kBadPath = "path contains invalid UTF-8 characters";

// The profile file path of the commands that carry one.
const std::string* profile_file_of(const protocol::Command& command) {
  if (const auto* start = std::get_if<protocol::Start>(&command)) {
    return start->config ? &start->config->profile_file : nullptr;
  }
  if (const auto* apply = std::get_if<protocol::Apply>(&command)) return &apply->profile_file;
  if (const auto* cursor = std::get_if<protocol::ApplyCursor>(&command))
    return &cursor->profile_file;
  return nullptr;
}

}  // namespace

std::expected<void, std::string> write_request_line(protocol::ByteSink& sink, std::uint64_t id,
                                                    const protocol::Command& command) {
  // Null covers both a command that carries no path and a Start without a config; neither has
  // anything to check. Otherwise the pointer refers into `command` and must not outlive it.
  const std::string* path = profile_file_of(command);
  if (path != nullptr && !codec::is_valid_utf8(*path))
    return std::unexpected(std::string(kBadPath));
  // The whole line is made before anything is written, so the engine never sees half of it.
  std::string line;
  line.reserve(256);
  protocol::write_request(line, id, command);
  line += '\n';
  auto written = sink.write_all(line);
  if (!written) return std::unexpected(written.error().render());
  return {};
}

}  // namespace pivora::desktop
