// Profile layers switched by what the user holds, and the desktop program's pad shortcuts
// reported as numbered events in the status.
#include <algorithm>
#include <limits>
#include <optional>

#include "engine/layers.h"
#include "engine/shortcut_rules.h"
#include "host/commands.h"
#include "host/input_handling.h"
#include "host/output_ops.h"
#include "host/status_report.h"

namespace pivora::host {

namespace {

// The status keeps this many shortcut events; the desktop program reads them by serial.
constexpr std::size_t kShortcutEventLimit = 64;
// A chord held at the record threshold stays held down to this level.
constexpr float kShortcutHoldThreshold = 0.5f;

bool shortcuts_enabled(const Runtime& rt) {
  const protocol::Status& s = rt.status;
  return (s.state == "running" || s.state == "observing") && !s.ui_navigation &&
         !rt.static_calibration && !s.binding_capture && !rt.backlog_hold &&
         !rt.measurement_interrupted && !rt.priming && !rt.probe.running() && !measurement_runs(rt);
}

// The parts of a chord text and how many of them name an outer stick direction: a chord with
// more parts is the more specific one, and on equal counts a direction beats a whole region.
std::pair<std::size_t, std::size_t> chord_weight(std::string_view input) {
  std::size_t parts = 0;
  std::size_t outer = 0;
  for (std::size_t start = 0;;) {
    const std::size_t end = input.find('+', start);
    const std::string_view part =
        input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    ++parts;
    if (part.find("_stick_outer_") != std::string_view::npos) ++outer;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {parts, outer};
}

}  // namespace

void clear_layers(Runtime& rt) {
  rt.layer_trackers.clear();
  rt.active_layers.clear();
  rt.status.active_layers.clear();
}

std::expected<void, Error> apply_layers_in_full(Runtime& rt, bool live) {
  // A change of layers reconfigures the engine under the axes the status still owes.
  settle_processed_axes(rt);
  if (!rt.config || !rt.session || measurement_runs(rt)) return {};
  engine::Engine& engine = rt.session->engine;
  const records::Profile& base = rt.config->profile;
  engine::update_active_layers(rt.layer_trackers, base, live, engine, rt.layer_selection);
  if (rt.layer_selection == rt.active_layers) return {};

  auto effective = engine::apply_layer_overlay(base, rt.layer_selection);
  if (!effective) return std::unexpected(std::move(effective.error()));
  const bool same_feedback = effective->feedback == engine.profile().feedback;
  if (auto reconfigured = engine.reconfigure(std::move(*effective)); !reconfigured) {
    return std::unexpected(std::move(reconfigured.error()));
  }
  rt.status.active_layers.clear();
  for (const std::uint32_t index : rt.layer_selection) {
    rt.status.active_layers.push_back(base.layers.at(index).name);
  }
  rt.active_layers = rt.layer_selection;
  if (!same_feedback) {
    if (auto reset = reset_feedback(rt); !reset) return reset;
  }
  publish_status(rt);
  return {};
}

std::expected<void, Error> reset_to_base_profile(Runtime& rt) {
  clear_layers(rt);
  if (!rt.session || !rt.config || measurement_runs(rt)) return {};
  // The engine runs profiles without layers; the overlay of no layer is the base without them.
  auto base = engine::apply_layer_overlay(rt.config->profile, {});
  if (!base) return std::unexpected(std::move(base.error()));
  if (auto reconfigured = rt.session->engine.reconfigure(std::move(*base)); !reconfigured) {
    return std::unexpected(std::move(reconfigured.error()));
  }
  return {};
}

void evaluate_pad_shortcuts_in_full(Runtime& rt, bool reset) {
  // The shortcuts read the axes that the status owes.
  settle_processed_axes(rt);
  protocol::Status& s = rt.status;
  // 1. The stick regions.
  const auto regions = stick_region_states(rt);
  s.stick_regions = {regions[0].region, regions[1].region};
  // 3-5.
  if (reset) {
    s.pad_shortcut_baseline = s.pad_shortcut_serial;
    s.pad_shortcut_events.clear();
  }
  // Without shortcuts the names below would match nothing.
  if (s.pad_shortcuts.empty()) return;
  const bool enabled = shortcuts_enabled(rt);
  // 2. The names that chords may use besides pressed inputs.
  engine::NameList<10> extra;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (regions[i].region != protocol::StickRegion::center) {
      extra.push_back(stick_region_name(i, regions[i].region));
    }
    if (!regions[i].outer.empty()) extra.push_back(regions[i].outer);
  }
  const auto slots = touch_slots(rt);
  if (slots[0].active) extra.push_back("touch1");
  if (slots[1].active) extra.push_back("touch2");
  if (rt.session) {
    for (const auto& stage : rt.session->engine.trigger_stage_states()) {
      if (stage) extra.push_back(*stage);
    }
  }
  // 6-8.
  const auto buttons = pressed_buttons(s);
  const auto pressed =
      engine::collect_pressed_inputs(buttons, s.processed_axes, kInputRecordThreshold);
  const auto still_pressed =
      engine::collect_pressed_inputs(buttons, s.processed_axes, kShortcutHoldThreshold);
  const std::size_t n = std::min(s.pad_shortcuts.size(), rt.shortcut_matchers.size());
  std::optional<std::size_t> picked;
  std::pair<std::size_t, std::size_t> picked_weight{};
  for (std::size_t i = 0; i < n; ++i) {
    const bool fired =
        engine::step_pad_shortcut(rt.shortcut_matchers[i], &s.pad_shortcuts[i], pressed.view(),
                                  still_pressed.view(), extra.view(), enabled, reset);
    if (!fired) continue;
    const auto weight = chord_weight(s.pad_shortcuts[i].input);
    if (!picked || weight > picked_weight) {
      picked = i;
      picked_weight = weight;
    }
  }
  // 9.
  if (!picked) return;
  if (s.pad_shortcut_serial != std::numeric_limits<std::uint64_t>::max()) ++s.pad_shortcut_serial;
  if (s.pad_shortcut_events.size() >= kShortcutEventLimit) {
    s.pad_shortcut_events.erase(s.pad_shortcut_events.begin());
  }
  s.pad_shortcut_events.push_back(protocol::PadShortcutEvent{s.pad_shortcut_serial, *picked});
}

std::expected<void, Error> store_pad_shortcuts(Runtime& rt,
                                               std::vector<records::PadShortcut> shortcuts) {
  if (auto checked = engine::validate_shortcut_rules(engine::rules_from_pad_shortcuts(shortcuts));
      !checked) {
    return checked;
  }
  rt.shortcut_matchers.assign(shortcuts.size(), engine::PadShortcutState{});
  rt.status.pad_shortcuts = std::move(shortcuts);
  evaluate_pad_shortcuts(rt, true);
  return {};
}

}  // namespace pivora::host
