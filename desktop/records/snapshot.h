#pragma once

// What the desktop program hands the front-end of the engine's state and of its own command
// results: the engine snapshot (as the polled JSON text and as a JSON value for the workspace
// and the diagnostics file), stored profiles, previews and the small result writers.
//
// Text keeps every object's keys in declaration order; a JSON value keeps them in ascending
// byte order. A float that is not finite is null in both; in a value a 32-bit float is carried
// as its exact 64-bit value.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "codec/record_io.h"
#include "filters/filter_bank.h"
#include "protocol/lease.h"
#include "protocol/status.h"
#include "records/profile.h"
#include "records/status_records.h"

namespace pivora::desktop {

// A stored profile with its id, as the commands that create or store one return it.
struct ProfileEntry {
  std::string id;
  records::Profile profile;
  bool operator==(const ProfileEntry&) const = default;

  // Appends {"id":...,"profile":{...}}, the profile in its compact form.
  void serialize_json(std::string& out) const;
  // The reply text of a command that returns a stored profile.
  std::string serialize_response() const;
};

// The desktop program's copy of the engine's state.
struct EngineSnapshot {
  protocol::Status status;
  std::vector<protocol::Device> devices;  // in the engine's order
  std::uint32_t restart_count = 0;
  bool engine_ready = false;
  std::optional<std::string> policy_error;  // the last shortcut or cursor policy failure
  std::vector<std::string> logs;            // kept engine log lines, oldest first
  bool operator==(const EngineSnapshot&) const = default;

  // The six keys "status", "devices", "restart_count", "engine_ready", "policy_error", "logs".
  nlohmann::json serialize_value() const;
  std::string serialize_json() const;
};

// The snapshot's JSON text (EngineSnapshot::serialize_json) kept member by member, so that a poll
// rewrites only the members that changed since the last one and an unchanged snapshot costs a
// copy. Whoever changes the snapshot marks the members it changed; the text is always the one
// serialize_json writes for the snapshot it is asked about.
class SnapshotText {
 public:
  // The members, in the snapshot's order.
  enum Member : unsigned {
    status = 1u << 0,
    devices = 1u << 1,
    restart_count = 1u << 2,
    engine_ready = 1u << 3,
    policy_error = 1u << 4,
    logs = 1u << 5,
  };
  static constexpr unsigned kEvery = (1u << 6) - 1;

  void changed(unsigned members) { stale_ |= members & kEvery; }
  // The text of `snapshot`, the one whose changes were marked.
  const std::string& text(const EngineSnapshot& snapshot);

 private:
  unsigned stale_ = kEvery;
  std::array<std::string, 6> members_;
  std::string text_;
};

// One device as a JSON value ("open_error" only when there is one).
nlohmann::json device_value(const protocol::Device& device);

// The key and mouse preview {"held": [...], "recent": [...]} and the mouse trace as values.
nlohmann::json key_mouse_preview_value(const records::KeyMousePreview& preview);
nlohmann::json mouse_trace_value(const std::vector<records::MouseTracePoint>& trace);

// One custom motion filter's state as compact text, "error" null when there is none.
void append_filter_status_json(std::string& out, const filters::FilterStatus& filter);

// Reply texts of front-end commands: a JSON value as compact text, and response points as an
// array of [x, y, weight] arrays.
std::string serialize_value_response(const nlohmann::json& value);
std::string serialize_response_points_response(const std::vector<records::ResponsePoint>& points);

}  // namespace pivora::desktop

extern template struct pivora::codec::RecordIo<pivora::desktop::ProfileEntry>;
extern template struct pivora::codec::RecordIo<pivora::desktop::EngineSnapshot>;
