#pragma once

// Engine records with every part filled, for the tests and benchmarks of the desktop's readers
// and writers: every optional value given, every list holding an entry, every union variant
// reachable. Floats are finite so that records read back equal.

#include <array>
#include <cstdint>
#include <string>

#include "codec/uuid.h"
#include "protocol/status.h"

namespace pivora::desktop::testing {

inline protocol::Device sample_device() {
  protocol::Device d;
  d.id = 3;
  d.name = "Pad \"one\"";
  d.vendor = 0x054c;
  d.product = 0x0ce6;
  d.path = "usb-1";
  d.origin = records::DeviceOrigin::Physical;
  d.gyro = true;
  d.gamepad = true;
  d.accelerometer = true;
  d.touchpads = 1;
  d.rumble = true;
  d.lightbar = true;
  d.buttons = {"south", "east"};
  return d;
}

inline records::OutputPreview sample_preview(std::size_t trace_points) {
  records::OutputPreview preview;
  preview.generation = 9;
  for (std::size_t i = 0; i < trace_points; ++i) {
    auto n = static_cast<std::int64_t>(i);
    preview.mouse.push_back({i, i * 16, {-5 * n, 7 * n}, 32});
    preview.pad_trace.push_back({i, i * 16, {1, -1, 0, static_cast<std::int16_t>(i)}});
  }
  preview.key_mouse.held = {"key:W", "mouse:left"};
  preview.key_mouse.recent = {{10, records::WheelChange{{0, -1}}},
                              {20, records::ButtonChange{"mouse:left", true}}};
  records::PadState pad;
  pad.buttons = 0x1001;
  pad.touches[1] = std::array<std::int16_t, 2>{100, -200};
  pad.left_trigger = 255;
  pad.left_x = -32768;
  pad.right_y = 32767;
  preview.pad = pad;
  preview.pad_time_ms = 48;
  preview.sample_ms = 16;
  return preview;
}

// A status with `mapping_entries` mapping entries and traces of `trace_points` points.
inline protocol::Status sample_status(std::size_t mapping_entries = 2,
                                      std::size_t trace_points = 2) {
  protocol::Status s;
  s.state = "running";
  s.message = "映射中";
  s.profile_id = "p1";
  s.profile_name = "Aim";
  s.device = sample_device();
  s.emitting = true;
  s.binding_capture = true;
  s.active_layers = {"base", "aim"};
  for (std::size_t i = 0; i < mapping_entries; ++i) {
    s.mapping.push_back({"action " + std::to_string(i), "south+east", "key:SPACE",
                         records::Trigger::on_press, i % 2 == 0, i % 3 == 0, "idle"});
  }
  s.visibility = {true, true, {"usb-1"}, "denied"};
  s.output_backend = protocol::OutputBackend::legacy;
  protocol::GamepadStatus pad;
  pad.target = records::GamepadTarget::dualsense;
  pad.backend = protocol::GamepadBackend::usb_ip;
  pad.connected = true;
  pad.player_index = 1;
  pad.sensor_queue_drops = 4;
  pad.protected_devices = {"usb-1"};
  s.output_gamepad = pad;
  s.mouse_display_sync = protocol::DisplaySyncStatus{true, 144, 2, true, 60};
  s.output_preview = sample_preview(trace_points);
  s.feedback = {true,
                false,
                {0.25f, 0.5f},
                std::array<float, 3>{1.0f, 0.0f, 0.5f},
                12,
                protocol::HapticStatus{"streaming", 1, 2, 3, 4, 5, 6, "late"}};
  s.revision = 18446744073709551615u;
  s.reconnects = 2;
  s.reload_error = "bad";
  s.buttons = {true, false, true};
  s.axes = {0.5f, -0.5f, 0.0f, 1.0f, 0.0f, 0.1f};
  s.processed_axes = {0.25f, -1.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  s.stick_regions = {protocol::StickRegion::outer, protocol::StickRegion::inner};
  s.pad_region_capture = {5, {"left_stick", "south"}};
  s.pad_outer_capture = {6, {"right_stick"}};
  s.touches[0][0] = {true, 0.5f, 0.25f};
  s.touches[1][1] = {true, -0.125f, 1.0f};
  s.gyro = {1.5f, -2.0f, 0.0f};
  s.calibration_progress = 0.75f;
  filters::FilterStatus filter;
  filter.id = "f1";
  filter.name = "Smooth";
  filter.stage = records::Stage::after_builtin;
  filter.enabled = true;
  filter.error = "slow";
  filter.calls = 10;
  filter.last_us = 3;
  filter.max_us = 9;
  s.motion.filters = {filter};
  s.motion.accel_g = {0.0f, 0.0f, 1.0f};
  s.motion.accel_fresh = true;
  s.motion.orientation = {1.0f, 2.0f, 3.0f};
  s.motion.orientation_quat = std::array<float, 4>{1.0f, 0.0f, 0.0f, 0.0f};
  s.motion.quantities = {1, 2, 3, 4, 5, 6, 7, 8};
  s.motion.rotation_offset = 0.5f;
  s.motion.rotation_taken = true;
  s.motion.measured_degrees = 90.0f;
  s.motion.measurement_peak = 91.5f;
  s.motion.measuring = "yaw";
  s.motion.measurement_error = "moved";
  s.curve_probe =
      protocol::CurveProbeStatus{*codec::parse_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), 50,
                                 protocol::CurveProbeFinished{0.125}};
  s.input_serial = 77;
  s.pad_shortcuts = {{"options+south", "next"}};
  s.pad_shortcut_events = {{3, 0}};
  s.pad_shortcut_serial = 3;
  s.pad_shortcut_baseline = 1;
  s.last_input = "south";
  s.input_chord = {"south"};
  s.ui_navigation = true;
  s.navigation_serial = 4;
  s.navigation_events = {{4, records::NavCommand::previous_zone}};
  s.navigation_held = {records::NavCommand::confirm};
  s.stats.gyro_events = 1000;
  s.stats.gyro_hz = 1000.5;
  s.stats.stale_events = 1;
  s.stats.mouse_counts = {-12, 34};
  protocol::HidGamepadStats hid;
  hid.ack_available = true;
  hid.hid_identity = std::array<std::uint16_t, 2>{0x054c, 0x0ce6};
  hid.submitted_reports = 5;
  hid.max_pending_reports = 2;
  hid.recent = {{10, 7, 6, 1, 400, std::nullopt, 1000, 20, std::array<std::uint8_t, 2>{128, 0}}};
  hid.stalls = {{11, 8, std::nullopt, std::nullopt, std::nullopt, 5, 1, 2, std::nullopt}};
  s.stats.output.queued = 8;
  s.stats.output.hid_gamepad = hid;
  return s;
}

}  // namespace pivora::desktop::testing
