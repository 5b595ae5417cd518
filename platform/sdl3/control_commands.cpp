// The SDL3 stand-in's control commands: one JSON command in, one JSON reply out, with which
// tests and demos add and drive joysticks and fake HID devices and read the feedback log.
// README.md beside this file lists the commands.
#include "platform/sdl3/stub_world.h"

namespace sdl3_stub {
namespace {

thread_local std::string t_control_reply;

int sensor_from_json(const json& v) {
  if (v.is_number_integer()) return v.get<int>();
  const std::string s = v.get<std::string>();
  if (s == "gyro") return kSensorGyro;
  if (s == "accel") return kSensorAccel;
  throw std::runtime_error("unknown sensor \"" + s + "\"");
}

int connection_from_text(const std::string& s) {
  if (s == "wired") return kConnectionWired;
  if (s == "wireless") return kConnectionWireless;
  if (s == "unknown") return kConnectionUnknown;
  if (s == "invalid") return kConnectionInvalid;
  throw std::runtime_error("unknown connection \"" + s + "\"");
}

Device& control_device(const json& cmd) {
  const auto id = cmd.at("id").get<SDL_JoystickID>();
  Device* d = find_attached(id);
  if (d == nullptr) throw std::runtime_error("no attached joystick " + std::to_string(id));
  return *d;
}

HidDevice& control_hid(const json& cmd) {
  const auto path = cmd.at("path").get<std::string>();
  for (auto& h : world().hid_devices) {
    if (h->path == path) return *h;
  }
  throw std::runtime_error("no HID device \"" + path + "\"");
}

std::vector<unsigned char> bytes_from(const json& v) {
  auto bytes = unhex(v.get<std::string>());
  if (!bytes) throw std::runtime_error("not hexadecimal bytes: " + v.dump());
  return *bytes;
}

// Adds a reply rule, replacing the one with the same prefix; a rule without reports is removed.
void set_hid_reply(HidDevice& h, const json& rule) {
  HidReply reply{bytes_from(rule.at("prefix")), {}};
  for (const auto& r : rule.value("reports", json::array())) reply.reports.push_back(bytes_from(r));
  std::erase_if(h.replies, [&](const HidReply& r) { return r.prefix == reply.prefix; });
  if (!reply.reports.empty()) h.replies.push_back(std::move(reply));
}

// "write" and "feature" count calls from now: 1 fails the next one.
void set_hid_failures(HidDevice& h, const json& cmd) {
  const int result = cmd.value("result", -1);
  if (cmd.contains("write")) h.write_failure = {cmd.at("write").get<std::uint64_t>(), result};
  if (cmd.contains("feature")) h.feature_failure = {cmd.at("feature").get<std::uint64_t>(), result};
}

json control(const json& cmd) {
  World& w = world();
  const std::string op = cmd.at("cmd").get<std::string>();
  if (op == "add_joystick") {
    auto d = std::make_unique<Device>();
    d->name = cmd.value("name", "");
    d->path = cmd.value("path", "");
    d->serial = cmd.value("serial", "");
    d->vendor = cmd.value("vendor", Uint16{0});
    d->product = cmd.value("product", Uint16{0});
    d->gamepad = cmd.value("gamepad", true);
    d->is_virtual = cmd.value("virtual", false);
    d->connection = connection_from_text(cmd.value("connection", "wired"));
    const auto buttons = cmd.value("buttons", std::vector<int>{});
    for (int b : buttons) {
      if (b < 0 || b >= kGamepadButtonCount) throw std::runtime_error("bad button index");
    }
    d->button_map = buttons;
    const int axes = cmd.value("axes", d->gamepad ? kGamepadAxisCount : 0);
    d->axis_map = mapping(axes, 0, d->gamepad ? kGamepadAxisCount : 0);
    for (const auto& s : cmd.value("sensors", json::array())) {
      d->sensors.push_back(Sensor{sensor_from_json(s), 1000.0f});
    }
    d->cap_rumble = cmd.value("rumble", false);
    d->cap_rgb_led = cmd.value("rgb_led", false);
    d->cap_trigger_rumble = cmd.value("trigger_rumble", false);
    d->cap_effects = cmd.value("effects", false);
    if (cmd.contains("container_id")) d->container_id = cmd.at("container_id").get<std::string>();
    d->open_error = cmd.value("open_error", "");
    d->sensor_error = cmd.value("sensor_error", "");
    init_state(*d, static_cast<int>(buttons.size()), axes,
               cmd.value("touchpads", std::vector<int>{}));
    return json{{"id", add_device(std::move(d)).id}};
  }
  if (op == "remove_joystick") {
    remove_device(control_device(cmd));
    return json::object();
  }
  if (op == "set_button") {
    Device& d = control_device(cmd);
    d.set_input().buttons.at(cmd.at("button").get<std::size_t>()) =
        cmd.at("down").get<bool>() ? 1 : 0;
    return json::object();
  }
  if (op == "set_axis") {
    Device& d = control_device(cmd);
    d.set_input().axes.at(cmd.at("axis").get<std::size_t>()) = cmd.at("value").get<Sint16>();
    return json::object();
  }
  if (op == "set_touch") {
    Device& d = control_device(cmd);
    auto& finger = d.set_input()
                       .touch.at(cmd.at("touchpad").get<std::size_t>())
                       .at(cmd.at("finger").get<std::size_t>());
    finger = Finger{cmd.at("down").get<bool>(), cmd.value("x", 0.0f), cmd.value("y", 0.0f),
                    cmd.value("pressure", 0.0f)};
    return json::object();
  }
  if (op == "send_sensor") {
    Device& d = control_device(cmd);
    const auto data = cmd.at("data").get<std::vector<float>>();
    if (data.size() != 3) throw std::runtime_error("sensor data needs three values");
    d.pending_sensors.push_back(SensorSample{sensor_from_json(cmd.at("sensor")),
                                             cmd.value("timestamp_ns", Uint64{0}),
                                             {data[0], data[1], data[2]}});
    return json::object();
  }
  if (op == "feedback_log") return json{{"entries", w.feedback_log}};
  if (op == "clear_feedback_log") {
    w.feedback_log.clear();
    return json::object();
  }
  if (op == "add_hid") {
    auto h = std::make_unique<HidDevice>();
    h->path = cmd.at("path").get<std::string>();
    if (cmd.contains("descriptor")) h->descriptor = bytes_from(cmd.at("descriptor"));
    for (const auto& r : cmd.value("reports", json::array())) h->reports.push_back(bytes_from(r));
    if (cmd.contains("write_result")) h->write_result = cmd.at("write_result").get<int>();
    if (cmd.contains("feature_result")) h->feature_result = cmd.at("feature_result").get<int>();
    for (const auto& rule : cmd.value("replies", json::array())) set_hid_reply(*h, rule);
    if (cmd.contains("fail")) set_hid_failures(*h, cmd.at("fail"));
    w.hid_devices.push_back(std::move(h));
    return json::object();
  }
  if (op == "hid_reply") {
    set_hid_reply(control_hid(cmd), cmd);
    return json::object();
  }
  if (op == "fail_hid") {
    set_hid_failures(control_hid(cmd), cmd);
    return json::object();
  }
  if (op == "queue_hid_report") {
    control_hid(cmd).reports.push_back(bytes_from(cmd.at("data")));
    return json::object();
  }
  if (op == "disconnect_hid") {
    control_hid(cmd).connected = false;
    return json::object();
  }
  if (op == "reset") {
    for (auto& d : w.devices) {
      remove_device(*d);
      d->joystick_refs = 0;
      d->gamepad_refs = 0;
    }
    for (auto& h : w.hid_devices) h->connected = false;
    w.hid_devices.erase(std::remove_if(w.hid_devices.begin(), w.hid_devices.end(),
                                       [&](const auto& h) {
                                         for (HidHandle* handle : w.hid_handles) {
                                           if (handle->device == h.get()) return false;
                                         }
                                         return true;
                                       }),
                        w.hid_devices.end());
    w.feedback_log.clear();
    w.held_ticks.store(0, std::memory_order_release);
    clear_error();
    return json::object();
  }
  if (op == "hold_clock") {
    const Uint64 ns = cmd.value("ns", Uint64{0});
    w.held_ticks.store(ns, std::memory_order_release);
    return json::object();
  }
  if (op == "event_queue") {
    json types = json::array();
    for (const SDL_Event& e : w.queue) types.push_back(e.type);
    return json{{"types", types}};
  }
  throw std::runtime_error("unknown command \"" + op + "\"");
}

}  // namespace
}  // namespace sdl3_stub

using namespace sdl3_stub;

// Test and demo control: one JSON command in, one JSON reply out (valid until the next call on
// the same thread). Replies carry "ok" and, on failure, "error".
CONTROL_EXPORT const char* PivoraSdlStub_Control(const char* command) {
  LOCK;
  json reply;
  try {
    reply = control(json::parse(command == nullptr ? "" : command));
    reply["ok"] = true;
  } catch (const std::exception& e) {
    reply = json{{"ok", false}, {"error", e.what()}};
  }
  t_control_reply = reply.dump();
  return t_control_reply.c_str();
}
