#include "desktop/records/snapshot.h"

#include <nlohmann/json.hpp>

#include "codec/float_format.h"
#include "codec/json_text.h"
#include "codec/json_value.h"
#include "protocol/protocol_tables.h"
#include "records/profile_io.h"

namespace pivora::codec {

template <>
struct RecordSpec<desktop::ProfileEntry> {
  using R = desktop::ProfileEntry;
  static constexpr std::string_view type_name = "struct ProfileEntry";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), required<ContentCodec<records::Profile>>("profile", &R::profile));
};

template <>
struct RecordSpec<desktop::EngineSnapshot> {
  using R = desktop::EngineSnapshot;
  static constexpr std::string_view type_name = "struct EngineSnapshot";
  static constexpr auto fields = std::make_tuple(
      field<ContentCodec<protocol::Status>>("status", &R::status),
      field<ListCodec<protocol::Device, ContentCodec<protocol::Device>>>("devices", &R::devices),
      field("restart_count", &R::restart_count), field("engine_ready", &R::engine_ready),
      field("policy_error", &R::policy_error), field("logs", &R::logs));
};

}  // namespace pivora::codec

template struct pivora::codec::RecordIo<pivora::desktop::ProfileEntry>;
template struct pivora::codec::RecordIo<pivora::desktop::EngineSnapshot>;

namespace pivora::desktop {

namespace {

// Command replies start from a buffer that holds the small ones whole.
constexpr std::size_t kResponseReserve = 128;

std::string response_buffer() {
  std::string out;
  out.reserve(kResponseReserve);
  return out;
}

}  // namespace

void ProfileEntry::serialize_json(std::string& out) const {
  codec::RecordIo<ProfileEntry>::append_json_text(out, *this);
}

std::string ProfileEntry::serialize_response() const {
  std::string out = response_buffer();
  serialize_json(out);
  return out;
}

nlohmann::json EngineSnapshot::serialize_value() const {
  return codec::RecordIo<EngineSnapshot>::to_json_value(*this);
}

std::string EngineSnapshot::serialize_json() const {
  return codec::RecordIo<EngineSnapshot>::to_json_text(*this);
}

const std::string& SnapshotText::text(const EngineSnapshot& snapshot) {
  static_assert(codec::field_count<EngineSnapshot> == std::tuple_size_v<decltype(members_)>);
  if (stale_ == 0) return text_;
  std::size_t size = 2 + members_.size();
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if ((stale_ & (1u << i)) != 0) {
      members_[i].clear();
      codec::write_record_member(members_[i], snapshot, i);
    }
    size += members_[i].size();
  }
  stale_ = 0;
  text_.clear();
  text_.reserve(size);
  text_ += '{';
  bool first = true;
  for (const std::string& member : members_) {
    if (member.empty()) continue;
    if (!first) text_ += ',';
    first = false;
    text_ += member;
  }
  text_ += '}';
  return text_;
}

nlohmann::json device_value(const protocol::Device& device) {
  return codec::RecordIo<protocol::Device>::to_json_value(device);
}

nlohmann::json key_mouse_preview_value(const records::KeyMousePreview& preview) {
  return codec::RecordIo<records::KeyMousePreview>::to_json_value(preview);
}

nlohmann::json mouse_trace_value(const std::vector<records::MouseTracePoint>& trace) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& point : trace) {
    out.push_back(codec::RecordIo<records::MouseTracePoint>::to_json_value(point));
  }
  return out;
}

void append_filter_status_json(std::string& out, const filters::FilterStatus& filter) {
  codec::RecordIo<filters::FilterStatus>::append_json_text(out, filter);
}

namespace {

// A value tree holds a 32-bit float as its exact 64-bit widening and keeps no mark of its width.
// Such a number is written with the 32-bit digits, as the command replies write the same record:
// a profile then reads alike from a save's reply and from the workspace ("0.01", not
// "0.009999999776482582"), and the page's comparison of the two finds no change.
void mark_single_floats(codec::Node& node) {
  if (node.kind == codec::Kind::floating) {
    node.single = static_cast<double>(codec::narrow_to_f32(node.float_value)) == node.float_value;
  }
  for (codec::Node& item : node.items) mark_single_floats(item);
  for (codec::Entry& entry : node.entries) mark_single_floats(entry.value);
}

}  // namespace

std::string serialize_value_response(const nlohmann::json& value) {
  std::string out = response_buffer();
  codec::Node node = codec::from_json_value(value);
  mark_single_floats(node);
  codec::append_json_compact(out, node);
  return out;
}

std::string serialize_response_points_response(const std::vector<records::ResponsePoint>& points) {
  std::string out = response_buffer();
  out += '[';
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i != 0) out += ',';
    codec::RecordIo<records::ResponsePoint>::append_json_text(out, points[i]);
  }
  out += ']';
  return out;
}

}  // namespace pivora::desktop
