// The control protocol off the tick loop: decoding a start line that carries the large profile
// (the reader thread's work before a session starts), writing a device list and writing a full
// status line (the writer thread's work for each status snapshot). Report only.

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/large_profile.h"
#include "protocol/commands.h"
#include "protocol/events.h"

namespace {

using namespace pivora::protocol;

// The line is encoded once, before the loop, by the matching writer, so only decoding is timed and
// the input follows any change in the format.
void BM_DecodeStartLine(benchmark::State& state) {
  auto config = std::make_unique<RunConfig>();
  config->profile_id = "large";
  config->profile = pivora::bench::large_profile();
  config->profile_file = "profiles/large.toml";
  config->device_path = "/dev/hidraw0";
  config->emit = true;
  std::string line;
  // Ownership of the config passes into the request here, so its fields must all be set above and
  // config must not be used afterwards.
  write_request(line, Request{1, Start{std::move(config)}});
  line += '\n';
  for (auto _ : state) {
    auto request = decode_request(line);
    if (!request) state.SkipWithError("start line did not decode");
    benchmark::DoNotOptimize(request);
  }
  // The byte count includes the newline appended above, as it is part of the text decoded in each
  // iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_DecodeStartLine)->Unit(benchmark::kMicrosecond);

void BM_WriteDevices(benchmark::State& state) {
  DevicesEvent event;
  for (std::uint32_t i = 0; i < 4; ++i) {
    Device d;
    d.id = i;
    d.name = "DualSense Wireless Controller";
    d.path = "/dev/hidraw" + std::to_string(i);
    d.buttons = {"south", "east", "west", "north", "back", "guide", "start"};
    event.devices.push_back(d);
  }
  // The conversion to Event copies the whole device list, so it is done once outside the timed
  // loop.
  Event e = event;
  std::string out;
  for (auto _ : state) {
    // Clearing keeps the string's capacity, so after the first pass has grown the buffer the loop
    // times the writing and not repeated growth.
    out.clear();
    write_ipc_message(out, e);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_WriteDevices)->Unit(benchmark::kMicrosecond);

// A status of a running session with every key present and lists at the sizes a busy session
// reports: 32 mapped actions, a full output preview, two filters and recent gamepad samples.
Status busy_status() {
  Status s;
  s.state = "running";
  s.message = "mapping";
  s.profile_id = "large";
  s.profile_name = "Large profile";
  Device device;
  device.name = "DualSense Wireless Controller";
  device.path = "/dev/hidraw0";
  device.buttons = {"south", "east", "west", "north", "back", "guide", "start"};
  s.device = device;
  s.emitting = true;
  s.active_layers = {"base", "aim"};
  for (int i = 0; i < 32; ++i) {
    // The values are matched to fields by position, so a change in the field order must be carried
    // over here. The i % 3 test sets its flag on 11 of the 32 entries.
    s.mapping.push_back({"action " + std::to_string(i), "south+east", "key:SPACE",
                         pivora::records::Trigger::down, i % 3 == 0, false, "idle"});
  }
  s.visibility = {true, true, {"/dev/hidraw0"}, std::nullopt};
  s.output_backend = OutputBackend::hid_maestro;
  s.output_gamepad = GamepadStatus{pivora::records::GamepadTarget::dualsense,
                                   GamepadBackend::vigem,
                                   true,
                                   1,
                                   0,
                                   {"/dev/hidraw0"}};
  s.mouse_display_sync = DisplaySyncStatus{true, 144, 2, true, 60};
  pivora::records::OutputPreview preview;
  for (std::uint64_t i = 0; i < 64; ++i) {
    // The cast makes the product signed; i is unsigned, and i * -37 would otherwise wrap to a huge
    // value. The last sample, i = 63, is {63, 1008, {-2331, 12}, 961}.
    preview.mouse.push_back({i, i * 16, {static_cast<std::int64_t>(i) * -37, 12}, 1024 - i});
  }
  preview.key_mouse.held = {"key:W", "mouse:left"};
  for (std::uint64_t i = 0; i < 16; ++i) {
    // The reference points at the element just added and is used only within this pass, before the
    // next emplace_back can move the elements. Even indices become button changes and odd ones
    // wheel changes, eight of each.
    pivora::records::KeyMouseEvent& event = preview.key_mouse.recent.emplace_back();
    event.age_ms = i * 10;
    if (i % 2 == 0) {
      event.change = pivora::records::ButtonChange{"key:W", true};
    } else {
      event.change = pivora::records::WheelChange{{0, -1}};
    }
  }
  preview.pad = pivora::records::PadState{};
  for (std::uint64_t i = 0; i < 32; ++i) {
    // The samples include both ends of the signed 16-bit range, so the writer formats the longest
    // numbers that range has as well as a plain zero.
    preview.pad_trace.push_back({i, i * 16, {-32768, 100, 0, 32767}});
  }
  s.output_preview = preview;
  s.feedback = {true,
                false,
                {0.25f, 0.5f},
                std::array<float, 3>{1.0f, 0.0f, 0.5f},
                12,
                HapticStatus{"streaming", 1, 2, 3, 4, 5, 6, std::nullopt}};
  s.revision = 4711;
  s.buttons.assign(26, false);
  s.axes = {0.123456f, -0.5f, 0.0f, 1.0f, 0.0f, 0.1f};
  // Copies the axes as they stand, so it has to follow the assignment above.
  s.processed_axes = s.axes;
  s.gyro = {12.5f, -3.25f, 0.001f};
  pivora::filters::FilterStatus filter;
  filter.id = "smooth";
  filter.name = "Smooth";
  s.motion.filters = {filter, filter};
  // The two non-zero components square to about 0.5 each, which makes this a unit quaternion.
  s.motion.orientation_quat = std::array<float, 4>{0.70710677f, 0.0f, 0.70710677f, 0.0f};
  s.curve_probe = CurveProbeStatus{pivora::codec::Uuid{}, 50, CurveProbeTiming{}};
  s.pad_shortcuts = {{"options+south", "next"}, {"options+east", "previous"}};
  s.navigation_events = {{1, NavCommand::up}, {2, NavCommand::confirm}};
  s.stats.gyro_hz = 998.7;
  HidGamepadStats hid;
  hid.hid_identity = std::array<std::uint16_t, 2>{0x054c, 0x0ce6};
  for (std::uint32_t i = 0; i < 16; ++i) {
    hid.recent.push_back({i * 1000u, i, i, 1, 400, std::nullopt, 1000, 20, std::nullopt});
  }
  // Stores a copy, so the recent list must be complete before this line.
  s.stats.output.hid_gamepad = hid;
  return s;
}

void BM_WriteFullStatus(benchmark::State& state) {
  // The status is built once and owned by the event, so the loop times only the writing of it.
  Event e = StatusEvent{std::make_unique<Status>(busy_status())};
  std::string out;
  for (auto _ : state) {
    out.clear();
    write_ipc_message(out, e);
    benchmark::DoNotOptimize(out.data());
  }
  // After the loop, out holds the last message; since the same event is written each time, its
  // size stands for every iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_WriteFullStatus)->Unit(benchmark::kMicrosecond);

}  // namespace
