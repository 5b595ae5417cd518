// JoyShockMapper tabs: the input is split at NUL bytes into the active tab's text, the texts of
// other tabs (named t1, t2, ...) and, when a part starts with "@", a macro port ("@Name=pin").
// The whole node runs a few ticks on the tabs, fed pins taken from the input's bytes; the
// program it compiled for the active tab gives every line exactly one result, compiling twice
// gives the same program, and the program then runs a few binding ticks on presses taken from
// the input's bytes. The node builds each tab's running form (the program and its prepared
// bindings) once and keeps it, so the checks take the active tab's from the node rather than
// compiling the text a second time; the node is checked to have read the same tabs and ports.
// The second compilation is the driver's second run of an input that found something new: its
// program is compared with the first run's, kept whole from one input to the next.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavix/graph/modules/jsm/bind.h"
#include "tavix/graph/modules/jsm/eval.h"
#include "tavix/graph/modules/jsm/parse.h"

namespace {

using namespace tavix::graph::jsm;

std::size_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t n = 0;
  for (char c : text) n += c == '\n' ? 1 : 0;
  return text.back() == '\n' ? n : n + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t nul = input.find('\0', start);
    parts.push_back(input.substr(start, nul == std::string_view::npos ? input.npos : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  const std::string_view active = parts[0];
  std::vector<JsmTab> tabs{{"main", std::string(active)}};
  std::vector<JsmPortRef> ports;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string_view p = parts[i];
    if (p.starts_with('@')) {
      const std::size_t eq = p.find('=');
      ports.push_back(
          JsmPortRef{std::string(p.substr(1, eq == p.npos ? p.npos : eq - 1)),
                     eq == p.npos ? std::string("macro:00000001") : std::string(p.substr(eq + 1))});
    } else {
      tabs.push_back(JsmTab{"t" + std::to_string(i), std::string(p)});
    }
  }
  // The whole node on the tabs, fed pins taken from the input's bytes. The parameters the input
  // does not set are written once; the tabs and macro ports replace their entries every input.
  static tavix::graph::Node node = [] {
    tavix::graph::Node n = tavix::graph::Node::create(1, "module.jsm", 3);
    n.params["_automap_device_id"] = "pad";
    n.params["_jsm_dest_dev"] = "pad";
    n.params["jsm_macro_outs"] = tavix::core::Json::array({"macro:00000001"});
    return n;
  }();
  // Entries are filled in place: a braced list would copy every text once more.
  tavix::core::Json& tab_list = node.params["jsm_tabs"];
  tab_list = tavix::core::Json::array();
  for (const JsmTab& t : tabs) {
    tavix::core::Json& e = tab_list.emplace_back(tavix::core::Json::object());
    e["name"] = t.name;
    e["text"] = t.text;
  }
  tavix::core::Json& port_list = node.params["_macro_ports"];
  port_list = tavix::core::Json::array();
  for (const JsmPortRef& p : ports) {
    tavix::core::Json& e = port_list.emplace_back(tavix::core::Json::object());
    e["name"] = p.name;
    e["pin"] = p.pin;
  }
  tavix::graph::PreparedParams prepared;
  tavix::graph::prepare_jsm_node(node, prepared);
  // The buses keep their banks from input to input: every tick sets the same device pins and
  // starts from an empty evaluation bus, so nothing carries over.
  static tavix::core::BusMap device;
  static tavix::core::BusMap bus;
  static std::vector<tavix::core::Signal> outlets;
  tavix::graph::NodeStateTable table;
  // The device pins are resolved once: the device bus is never cleared, so its ids hold.
  static constexpr const char* kPins[] = {
      "btn_south",    "btn_east",    "btn_west",   "btn_north",     "btn_lb",   "btn_rb",
      "dpad_up",      "dpad_left",   "btn_start",  "touch1_active", "btn_back", "btn_ls",
      "left_trigger", "right_stick", "left_stick", "gyro_y",        "accel_y",  "touch1_x"};
  static const tavix::core::BankId pad_bank = device.bank_index("pad");
  static const auto pin_ids = [] {
    std::array<tavix::core::PinId, std::size(kPins)> ids{};
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = device.pin_index(kPins[i]);
    return ids;
  }();
  tavix::core::SignalBank& pad = device.bank_at(pad_bank);
  for (std::size_t tick = 0; tick < 8; ++tick) {
    auto byte = [&](std::size_t i) -> std::uint8_t {
      return size == 0 ? 0 : data[(tick * 13 + i) % size];
    };
    for (std::size_t i = 0; i < 12; ++i) {
      pad.set(pin_ids[i], tavix::core::Signal::make_bool((byte(i) & 1u) != 0));
    }
    const auto axis = [&](std::size_t i) { return static_cast<float>(byte(i)) / 127.5f - 1.0f; };
    pad.set(pin_ids[12], tavix::core::Signal::make_float((axis(20) + 1.0f) / 2.0f));
    pad.set(pin_ids[13], tavix::core::Signal::make_vec2(axis(21), axis(22)));
    pad.set(pin_ids[14], tavix::core::Signal::make_vec2(axis(23), axis(24)));
    pad.set(pin_ids[15], tavix::core::Signal::make_float(axis(25) * 0.1f));
    pad.set(pin_ids[16], tavix::core::Signal::make_float(axis(26)));
    pad.set(pin_ids[17], tavix::core::Signal::make_float(axis(27)));
    bus.clear();
    tavix::graph::eval_jsm_node(outlets, prepared, 1, device, bus, table, 1.0f / 128.0f);
    if (outlets.size() != 3 + 8) std::abort();
  }

  // The node compiled the active tab first, from the tabs and ports it read from its
  // parameters, and keeps that program for the tab switches to come.
  const auto& node_params = *prepared.get<tavix::graph::JsmNodeParams>();
  if (node_params.tabs->tabs != tabs || node_params.tabs->ports != ports) std::abort();
  const auto& node_state = tavix::graph::node_state_or_default(table, 1).jsm;
  if (!node_state || node_state->compiled_tabs.empty() ||
      node_state->compiled_tabs.front().first != "main") {
    std::abort();
  }
  // Kept whole, so the next input compares with it without copying the program.
  const std::shared_ptr<const tavix::graph::JsmRunProgram> main =
      node_state->compiled_tabs.front().second;
  const JsmProgram& program = main->program;
  if (program.lines.size() != line_count(active)) std::abort();
  static std::string previous_input;
  static std::shared_ptr<const tavix::graph::JsmRunProgram> previous_main;
  if (previous_main && input == previous_input) {
    const JsmProgram& previous = previous_main->program;
    // A setting read as NaN never equals itself; everything else must match exactly.
    const bool settings_comparable = program.settings == program.settings;
    if (previous.lines != program.lines || previous.bindings != program.bindings ||
        previous.chord_settings != program.chord_settings ||
        previous.used_keys != program.used_keys || previous.analog_keys != program.analog_keys ||
        previous.neutral_at_load != program.neutral_at_load ||
        (settings_comparable && !(previous.settings == program.settings))) {
      std::abort();
    }
  }
  previous_input = input;
  previous_main = main;

  // The node prepared the program's bindings when it built the tab's running form.
  const JsmBindProgram& bind = main->bind;
  JsmBindState state = JsmBindState::new_for_program(bind, {}, {});
  for (std::size_t tick = 0; tick < 16; ++tick) {
    auto pressed = [&](const JsmTarget& t) {
      const std::size_t i = (tick * 7 + t.code) % (size == 0 ? 1 : size);
      return size > 0 && (data[i] & 1u) != 0;
    };
    auto pad_pressed = [&](const JsmTarget& t) {
      return size > 0 && (data[t.code % size] & 0x80u) != 0;
    };
    const JsmBindOutput& out =
        jsm_bind_tick(state, bind, pressed, program.settings.timing, 1.0f / 128.0f, pad_pressed);
    if (out.active.size() != bind.outputs.size()) std::abort();
  }
  return 0;
}
