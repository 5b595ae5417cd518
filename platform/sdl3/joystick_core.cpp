// A stand-in for SDL3's shared library: the same exported names and ABI, implementing the
// joystick, gamepad, sensor, event, feedback and HID calls that Pivora makes, over virtual
// joysticks and scriptable fake devices. Programs never link it; they load it by path like a
// real SDL3. README.md beside this file describes the control entry point and scripted input.
//
// This part is the joystick core: initialisation, the event queue and filter, joysticks,
// gamepads, sensors, touchpads, feedback and virtual joysticks. The fake HID devices
// (hid_devices.cpp) and the control commands (control_commands.cpp) are the other two.
#include <malloc.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <type_traits>

#include "platform/sdl3/device_tree.h"
#include "platform/sdl3/stub_world.h"

namespace sdl3_stub {
namespace {

// A real SDL3 keeps at most this many events in its queue and refuses further ones.
constexpr std::size_t kMaxQueuedEvents = 65535;
constexpr char kScriptVariable[] = "PIVORA_SDL_STUB_SCRIPT";
constexpr char kHintAutoUpdateJoysticks[] = "SDL_AUTO_UPDATE_JOYSTICKS";

thread_local std::string t_error;
// How many threads hold an error text. Every update clears the text for each event a filter
// drops; while no thread holds one, that costs no look at this thread's text (a look at a
// thread-local of a loaded library is a call).
std::atomic<int> g_threads_with_error{0};

}  // namespace

alignas(World) unsigned char g_world[sizeof(World)];

namespace {
[[maybe_unused]] const World* const g_world_built = new (g_world) World();
}  // namespace

bool fail(std::string text) {
  g_threads_with_error.fetch_add((t_error.empty() ? 0 : -1) + (text.empty() ? 0 : 1));
  t_error = std::move(text);
  return false;
}

void clear_error() {
  if (g_threads_with_error.load(std::memory_order_relaxed) == 0) return;
  if (t_error.empty()) return;
  t_error.clear();
  g_threads_with_error.fetch_sub(1);
}

namespace {

Uint64 ticks_ns() {
  if (const Uint64 held = world().held_ticks.load(std::memory_order_acquire); held != 0) {
    return held;
  }
  const auto d = std::chrono::steady_clock::now() - world().epoch;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return ns > 0 ? static_cast<Uint64>(ns) : 1;
}

bool joystick_ready() {
  return world().joystick_refs > 0;
}

Device* from_gamepad(SDL_Gamepad* gamepad) {
  if (gamepad == nullptr) return nullptr;
  for (auto& d : world().devices) {
    if (d->gamepad_handle() == gamepad && d->gamepad_refs > 0) return d.get();
  }
  return nullptr;
}

Device* from_joystick(SDL_Joystick* joystick) {
  if (joystick == nullptr) return nullptr;
  for (auto& d : world().devices) {
    if (d->joystick_handle() == joystick && d->joystick_refs > 0) return d.get();
  }
  return nullptr;
}

// Each of these sets SDL's error text when the handle is not a live one.
Device* gamepad_or_fail(SDL_Gamepad* gamepad) {
  Device* d = from_gamepad(gamepad);
  if (d == nullptr) fail("Parameter 'gamepad' is invalid");
  return d;
}

Device* joystick_or_fail(SDL_Joystick* joystick) {
  Device* d = from_joystick(joystick);
  if (d == nullptr) fail("Parameter 'joystick' is invalid");
  return d;
}

bool is_trigger(int gamepad_axis) {
  return gamepad_axis == kGamepadAxisLeftTrigger || gamepad_axis == kGamepadAxisRightTrigger;
}

// The standard mapping spreads a trigger's full joystick range over 0..32767, converted in
// float and truncated exactly as SDL converts an axis whose input and output ranges differ.
Sint16 trigger_from_joystick(Sint16 value) {
  const float normalized = static_cast<float>(static_cast<int>(value) + 32768) / 65535;
  return static_cast<Sint16>(static_cast<int>(normalized * 32767));
}

// The lowest joystick value that reads as `value` in the gamepad view.
Sint16 joystick_from_trigger(Sint16 value) {
  long j = std::clamp(static_cast<long>(value) * 2 - 32768, -32768L, 32767L);
  while (j > -32768 && trigger_from_joystick(static_cast<Sint16>(j - 1)) >= value) --j;
  while (j < 32767 && trigger_from_joystick(static_cast<Sint16>(j)) < value) ++j;
  return static_cast<Sint16>(j);
}

Sint16 gamepad_axis_value(const Device& d, int joystick_axis, Sint16 value) {
  return is_trigger(d.axis_map[joystick_axis]) ? trigger_from_joystick(value) : value;
}

// SDL pushes a gamepad's arrival whether or not that event type is switched on; every other
// event honours its type's switch.
void post(SDL_Event& event) {
  World& w = world();
  // Without the event subsystem nothing is posted, as in SDL.
  if (w.events_refs == 0) return;
  if (event.type != kEventGamepadAdded && w.disabled_events.contains(event.type)) return;
  if (event.common.timestamp == 0) event.common.timestamp = ticks_ns();
  // SDL clears its error text for an event its filter drops.
  if (w.filter != nullptr && !w.filter(w.filter_userdata, &event)) {
    clear_error();
    return;
  }
  if (w.queue.size() >= kMaxQueuedEvents) {
    fail("Event queue is full");
    return;
  }
  w.queue.push_back(event);
}

// Every byte of a new event is zero, as the filter and SDL_PollEvent's callers see it. The
// compiler turns a zeroing of 128 bytes into a string store whose start-up alone costs more than
// eight 16-byte stores, and an update round of a moving pad zeroes a dozen events: spelled out
// store by store, it stays eight stores.
void zero_event(SDL_Event& e) {
#if defined(__SSE2__)
  static_assert(sizeof(SDL_Event) == 8 * sizeof(__m128i));
  const __m128i zero = _mm_setzero_si128();
  auto* block = reinterpret_cast<__m128i*>(e.padding);
  _mm_storeu_si128(block + 0, zero);
  _mm_storeu_si128(block + 1, zero);
  _mm_storeu_si128(block + 2, zero);
  _mm_storeu_si128(block + 3, zero);
  _mm_storeu_si128(block + 4, zero);
  _mm_storeu_si128(block + 5, zero);
  _mm_storeu_si128(block + 6, zero);
  _mm_storeu_si128(block + 7, zero);
#else
  std::memset(&e, 0, sizeof e);
#endif
}

// `timestamp` 0 stamps the event with the clock's reading now. An update round stamps all its
// events with one reading, as SDL's drivers stamp all they report of one update.
SDL_Event make_event(Uint32 type, SDL_JoystickID which, Uint64 timestamp = 0) {
  SDL_Event e;
  zero_event(e);
  e.type = type;
  e.common.timestamp = timestamp != 0 ? timestamp : ticks_ns();
  e.jdevice.which = which;
  return e;
}

void post_gamepad_axis(Device& d, int gamepad_axis, Sint16 value, Uint64 now) {
  SDL_Event g = make_event(kEventGamepadAxisMotion, d.id, now);
  g.gaxis.axis = static_cast<Uint8>(gamepad_axis);
  g.gaxis.value = value;
  post(g);
}

// One axis value as SDL reports it: for a pad open as a gamepad with the axis mapped, the
// gamepad event (posted for every joystick event, equal value or not), then the joystick event,
// in SDL's order.
void post_axis(Device& d, std::size_t j, Sint16 value, Uint64 now) {
  if (d.gamepad_refs > 0 && d.axis_map[j] >= 0) {
    post_gamepad_axis(d, d.axis_map[j], gamepad_axis_value(d, static_cast<int>(j), value), now);
  }
  SDL_Event e = make_event(kEventJoystickAxisMotion, d.id, now);
  e.gaxis.axis = static_cast<Uint8>(j);
  e.gaxis.value = value;
  post(e);
}

void post_button(Device& d, std::size_t j, bool down, Uint64 now) {
  if (d.gamepad_refs > 0 && d.button_map[j] >= 0) {
    SDL_Event g = make_event(down ? kEventGamepadButtonDown : kEventGamepadButtonUp, d.id, now);
    g.gbutton.button = static_cast<Uint8>(d.button_map[j]);
    g.gbutton.down = down;
    post(g);
  }
  SDL_Event e = make_event(down ? kEventJoystickButtonDown : kEventJoystickButtonUp, d.id, now);
  e.gbutton.button = static_cast<Uint8>(j);
  e.gbutton.down = down;
  post(e);
}

// The end of a round in which a value changed, the gamepad's event first, as in SDL.
void post_update_complete(Device& d, Uint64 stamp) {
  if (d.gamepad_refs > 0) {
    SDL_Event gdone = make_event(kEventGamepadUpdateComplete, d.id, stamp);
    post(gdone);
  }
  SDL_Event done = make_event(kEventJoystickUpdateComplete, d.id, stamp);
  post(done);
}

void post_touch(Device& d, std::size_t t, std::size_t f, Uint32 type, const Finger& finger,
                Uint64 now) {
  if (d.gamepad_refs == 0) return;
  SDL_Event g = make_event(type, d.id, now);
  g.gtouchpad.touchpad = static_cast<std::int32_t>(t);
  g.gtouchpad.finger = static_cast<std::int32_t>(f);
  g.gtouchpad.x = finger.x;
  g.gtouchpad.y = finger.y;
  g.gtouchpad.pressure = finger.pressure;
  post(g);
}

// Before an open joystick goes away SDL takes it back to rest for its readers, as one round:
// every axis that has reported a value since the opening back to its first value, in axis
// order, then every held button and finger released. The next update ends the round.
void recentre_joystick(Device& d) {
  const Uint64 now = ticks_ns();
  bool changed = false;
  for (std::size_t j = 0; j < d.current.axes.size(); ++j) {
    const std::optional<Sint16> zero = d.axis_zero[j];
    if (!zero || d.current.axes[j] == *zero) continue;
    changed = true;
    d.current.axes[j] = *zero;
    post_axis(d, j, *zero, now);
  }
  for (std::size_t j = 0; j < d.current.buttons.size(); ++j) {
    if (!d.current.buttons[j]) continue;
    changed = true;
    d.current.buttons[j] = 0;
    post_button(d, j, false, now);
  }
  for (std::size_t t = 0; t < d.current.touch.size(); ++t) {
    for (std::size_t f = 0; f < d.current.touch[t].size(); ++f) {
      Finger& finger = d.current.touch[t][f];
      if (!finger.down) continue;
      changed = true;
      finger.down = false;
      finger.pressure = 0.0f;
      post_touch(d, t, f, kEventGamepadTouchpadUp, finger, now);
    }
  }
  d.set_input() = d.current;
  if (changed) d.update_complete = now;
}

// Then SDL recentres the open gamepad on its own: an axis that still reads away from 0 (one
// whose first value was not at rest) is reported at 0 in the gamepad view only, its reading
// unchanged. Its buttons all read up by now: they follow the joystick's buttons.
void recentre_gamepad(Device& d) {
  const Uint64 now = ticks_ns();
  for (int g = 0; g < kGamepadAxisCount; ++g) {
    const int j = d.joystick_axis_for(g);
    if (j >= 0 && gamepad_axis_value(d, j, d.current.axes[j]) != 0) post_gamepad_axis(d, g, 0, now);
  }
}

// Applies the script lines whose time has come by `now`: only those are looked at, and their
// changes were worked out when the controller was attached.
void apply_script(Device& d, Uint64 now) {
  const Uint64 elapsed = now - d.script_start_ns;
  for (;;) {
    if (d.script_next == d.script.size()) {
      // A repeating script starts its next round when that round's time has come; rounds that
      // a stalled caller missed altogether are skipped rather than replayed in a burst.
      if (!d.script_repeat_ns) break;
      const Uint64 period = *d.script_repeat_ns;
      if (elapsed < (d.script_round + 1) * period) break;
      d.script_round = std::max(d.script_round + 1, elapsed / period);
      d.script_next = 0;
    }
    const Uint64 round_start = d.script_round * d.script_repeat_ns.value_or(0);
    const ScriptStep& s = d.script[d.script_next];
    if (round_start + s.time_ns > elapsed) break;
    ++d.script_next;
    // Sensor times go on growing from round to round, as a controller's clock does.
    const Uint64 sensor_ns = round_start + s.time_ns;
    if (s.change_count != 0 || s.touch_count != 0) {
      InputState& input = d.set_input();
      const ScriptChange* change = d.script_changes.data() + s.first_change;
      for (const ScriptChange* end = change + s.change_count; change != end; ++change) {
        if (change->kind == ScriptChange::Kind::button) {
          input.buttons[change->index] = static_cast<std::uint8_t>(change->value);
        } else {
          input.axes[change->index] = change->value;
        }
      }
      for (std::uint32_t i = 0; i < s.touch_count; ++i) {
        const ScriptTouch& t = d.script_touches[s.first_touch + i];
        input.touch[t.touchpad][t.finger] = Finger{t.down, t.x, t.y, t.pressure};
      }
    }
    if (s.accel) {
      d.pending_sensors.push_back(
          {kSensorAccel, sensor_ns, {(*s.accel)[0], (*s.accel)[1], (*s.accel)[2]}});
    }
    if (s.gyro) {
      d.pending_sensors.push_back(
          {kSensorGyro, sensor_ns, {(*s.gyro)[0], (*s.gyro)[1], (*s.gyro)[2]}});
    }
  }
}

// The script's lines as the replay applies them to `d`: each named button and axis at its
// joystick index with its joystick value (a trigger's lowest joystick value that reads as the
// line's value), fingers as they are. What the pad lacks is left out. Each list is sized once, so
// that a long script leaves no grown and dropped copies behind.
void compile_script(Device& d, const std::vector<ScriptSample>& samples) {
  std::size_t changes = 0;
  std::size_t touches = 0;
  for (const ScriptSample& sample : samples) {
    changes += sample.buttons.size() + sample.axes.size();
    touches += sample.touches.size();
  }
  d.script.clear();
  d.script_changes.clear();
  d.script_touches.clear();
  d.script.reserve(samples.size());
  d.script_changes.reserve(changes);
  d.script_touches.reserve(touches);
  for (const ScriptSample& sample : samples) {
    ScriptStep step;
    step.time_ns = sample.time_ns;
    step.first_change = static_cast<std::uint32_t>(d.script_changes.size());
    for (const auto& [button, down] : sample.buttons) {
      const int j = d.joystick_button_for(button);
      if (j >= 0) {
        d.script_changes.push_back({ScriptChange::Kind::button, static_cast<std::uint8_t>(j),
                                    static_cast<Sint16>(down ? 1 : 0)});
      }
    }
    for (const auto& [axis, value] : sample.axes) {
      const int j = d.joystick_axis_for(axis);
      if (j >= 0) {
        d.script_changes.push_back({ScriptChange::Kind::axis, static_cast<std::uint8_t>(j),
                                    is_trigger(axis) ? joystick_from_trigger(value) : value});
      }
    }
    step.change_count = static_cast<std::uint32_t>(d.script_changes.size()) - step.first_change;
    step.first_touch = static_cast<std::uint32_t>(d.script_touches.size());
    d.script_touches.insert(d.script_touches.end(), sample.touches.begin(), sample.touches.end());
    step.touch_count = static_cast<std::uint32_t>(sample.touches.size());
    step.gyro = sample.gyro;
    step.accel = sample.accel;
    d.script.push_back(step);
  }
}

// Whether two of a pad's value lists hold the same values, compared in place eight bytes at a
// time: they are its few axes and buttons, for which a call to the library's comparison costs
// more than the comparison, and a moving pad's round compares both.
template <typename T>
bool same_values(const std::vector<T>& a, const std::vector<T>& b) {
  static_assert(std::has_unique_object_representations_v<T>);
  if (a.size() != b.size()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(a.data());
  const auto* q = reinterpret_cast<const unsigned char*>(b.data());
  std::size_t n = a.size() * sizeof(T);
  for (; n >= sizeof(std::uint64_t); n -= 8, p += 8, q += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, p, sizeof x);
    std::memcpy(&y, q, sizeof y);
    if (x != y) return false;
  }
  for (; n > 0; --n, ++p, ++q) {
    if (*p != *q) return false;
  }
  return true;
}

// What changed in `d`'s input since the last round, as events; whether anything did.
bool post_input_changes(Device& d, Uint64 now) {
  bool changed = false;
  if (d.desc && !d.axes_primed && !same_values(d.pending.axes, d.current.axes)) {
    // SDL's virtual joysticks report all their axes on their first change after opening, and
    // SDL sends the first value of each axis twice.
    d.axes_primed = true;
    changed = true;
    for (std::size_t j = 0; j < d.pending.axes.size(); ++j) {
      d.current.axes[j] = d.pending.axes[j];
      d.axis_zero[j] = d.current.axes[j];
      post_axis(d, j, d.current.axes[j], now);
      post_axis(d, j, d.current.axes[j], now);
    }
  }
  // Whole states compare at once; only a state that differs is walked value by value.
  if (!same_values(d.pending.axes, d.current.axes)) {
    for (std::size_t j = 0; j < d.pending.axes.size(); ++j) {
      if (d.pending.axes[j] == d.current.axes[j]) continue;
      changed = true;
      d.current.axes[j] = d.pending.axes[j];
      post_axis(d, j, d.current.axes[j], now);
    }
  }
  if (!same_values(d.pending.buttons, d.current.buttons)) {
    for (std::size_t j = 0; j < d.pending.buttons.size(); ++j) {
      if (d.pending.buttons[j] == d.current.buttons[j]) continue;
      changed = true;
      d.current.buttons[j] = d.pending.buttons[j];
      post_button(d, j, d.current.buttons[j] != 0, now);
    }
  }
  for (std::size_t t = 0; t < d.pending.touch.size(); ++t) {
    for (std::size_t f = 0; f < d.pending.touch[t].size(); ++f) {
      const Finger next = d.pending.touch[t][f];
      const Finger before = d.current.touch[t][f];
      if (next == before) continue;
      d.current.touch[t][f] = next;
      // a lifted finger that moved is no event and no change
      changed = changed || next.down || before.down;
      if (next.down && !before.down)
        post_touch(d, t, f, kEventGamepadTouchpadDown, next, now);
      else if (next.down)
        post_touch(d, t, f, kEventGamepadTouchpadMotion, next, now);
      else if (before.down)
        post_touch(d, t, f, kEventGamepadTouchpadUp, next, now);
    }
  }
  return changed;
}

// One update round of one open joystick: what changed since the last round becomes events,
// and a round in which a value changed ends with update-complete events, as in SDL. A round
// without a change queues nothing, so polling until the queue is empty ends.
void update_device(Device& d) {
  if (d.is_virtual && d.desc && d.desc->Update != nullptr) d.desc->Update(d.desc->userdata);
  // A pad with nothing set, no samples waiting and no script line still to come reports nothing,
  // and needs no reading of the clock to know it.
  const bool replaying =
      d.script_next < d.script.size() || (!d.script.empty() && d.script_repeat_ns);
  if (!replaying && !d.pending_set && d.pending_sensors.empty()) return;
  const Uint64 now = ticks_ns();
  if (replaying) apply_script(d, now);
  const bool as_gamepad = d.gamepad_refs > 0;
  bool changed = false;

  // Taken down before comparing: what a filter sets meanwhile is compared in the next round.
  if (std::exchange(d.pending_set, false)) changed = post_input_changes(d, now);
  // Sensors report only while enabled; samples sent meanwhile are dropped like a real driver's.
  // The samples are taken out before delivering, so that a filter that sends more meanwhile
  // leaves them for the next round; the buffer they are taken into is kept for the next round
  // (unless a filter's update of this device took it meanwhile).
  if (!d.pending_sensors.empty()) {
    std::vector<SensorSample> samples = std::move(d.delivered_sensors);
    samples.clear();
    samples.swap(d.pending_sensors);
    for (const SensorSample& s : samples) {
      Sensor* sensor = d.sensor(s.type);
      if (sensor == nullptr || !sensor->enabled) continue;
      std::memcpy(sensor->last, s.data, sizeof sensor->last);
      changed = true;
      if (!as_gamepad) continue;
      d.last_sensor_stamp = std::max(now, d.last_sensor_stamp + 1);
      SDL_Event g = make_event(kEventGamepadSensorUpdate, d.id, d.last_sensor_stamp);
      g.gsensor.sensor = s.type;
      std::memcpy(g.gsensor.data, s.data, sizeof g.gsensor.data);
      g.gsensor.sensor_timestamp = s.timestamp;
      post(g);
    }
    d.delivered_sensors = std::move(samples);
  }
  if (changed) post_update_complete(d, now);
}

void update_all() {
  World& w = world();
  if (!joystick_ready()) return;
  // Index loop: a callback may attach another device while we walk.
  for (std::size_t i = 0; i < w.devices.size(); ++i) {
    Device& d = *w.devices[i];
    if (d.joystick_refs == 0) continue;
    if (d.attached) {
      update_device(d);
    } else if (d.update_complete != 0) {
      post_update_complete(d, std::exchange(d.update_complete, 0));
    }
  }
}

// A joystick opened anew knows no first values: a virtual one learns them from its first axis
// change, a physical one from its first report, which has every axis as the pad holds it.
void open_joystick(Device& d) {
  if (d.joystick_refs++ != 0) return;
  d.axes_primed = false;
  d.update_complete = 0;
  d.axis_zero.assign(d.current.axes.size(), std::nullopt);
  if (!d.desc) d.axis_zero.assign(d.current.axes.begin(), d.current.axes.end());
}

void release_joystick(Device& d) {
  if (d.joystick_refs > 0) --d.joystick_refs;
  if (d.joystick_refs == 0) {
    for (auto& s : d.sensors) s.enabled = false;
  }
}

bool attach_script_controller() {
  const char* path = std::getenv(kScriptVariable);
  if (path == nullptr || *path == '\0') return true;
  // The controller stays plugged in while SDL is shut down and started again: SDL finds the
  // same one again, still replaying, rather than a second one.
  for (const auto& d : world().devices) {
    if (d->scripted && d->attached) return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::string("Scripted input ") + path + ": cannot open the file");
  std::stringstream text;
  text << in.rdbuf();
  ScriptParse parsed = parse_script(text.str());
  if (!parsed.error.empty()) {
    return fail(std::string("Scripted input ") + path + " " + parsed.error);
  }
  // A physical gamepad as a driver presents it, so that programs treat it as a real controller.
  auto d = std::make_unique<Device>();
  d->name = parsed.device.name;
  d->path = parsed.device.path;
  d->serial = parsed.device.serial;
  d->vendor = parsed.device.vendor;
  d->product = parsed.device.product;
  d->connection = kConnectionWired;
  d->button_map = mapping(kGamepadButtonCount, 0, kGamepadButtonCount);
  d->axis_map = mapping(kGamepadAxisCount, 0, kGamepadAxisCount);
  d->sensors = {Sensor{kSensorGyro, 1000.0f}, Sensor{kSensorAccel, 1000.0f}};
  d->cap_rumble = true;
  d->cap_rgb_led = true;
  init_state(*d, kGamepadButtonCount, kGamepadAxisCount,
             std::vector<int>(kScriptTouchpads, kScriptFingers));
  present_in_device_tree(parsed.device);
  d->scripted = true;
  compile_script(*d, parsed.samples);
  // The file's text and its parsed lines go back to the system, so that a long script costs
  // the process only its compiled lines.
  std::vector<ScriptSample>().swap(parsed.samples);
  text.str({});
  ::malloc_trim(0);
  d->script_repeat_ns = parsed.repeat_ns;
  d->script_start_ns = ticks_ns();
  add_device(std::move(d));
  return true;
}

void shut_down_joysticks() {
  for (auto& d : world().devices) {
    d->joystick_refs = 0;
    d->gamepad_refs = 0;
    for (auto& s : d->sensors) s.enabled = false;
    if (d->is_virtual) remove_device(*d);
  }
}

bool init_subsystems(SDL_InitFlags flags) {
  World& w = world();
  if (flags & kInitGamepad) flags |= kInitJoystick;
  if (flags & kInitJoystick) flags |= kInitEvents;
  if (flags & kInitEvents) ++w.events_refs;
  if (flags & kInitJoystick) {
    if (++w.joystick_refs == 1 && !attach_script_controller()) {
      --w.joystick_refs;
      --w.events_refs;
      return false;
    }
  }
  if (flags & kInitGamepad) ++w.gamepad_refs;
  return true;
}

void quit_subsystems(SDL_InitFlags flags) {
  World& w = world();
  if (flags & kInitGamepad) flags |= kInitJoystick;
  if (flags & kInitJoystick) flags |= kInitEvents;
  if ((flags & kInitGamepad) && w.gamepad_refs > 0) --w.gamepad_refs;
  if ((flags & kInitJoystick) && w.joystick_refs > 0) {
    if (--w.joystick_refs == 0) shut_down_joysticks();
  }
  if ((flags & kInitEvents) && w.events_refs > 0) {
    if (--w.events_refs == 0) w.queue.clear();
  }
}

}  // namespace

std::string hex(const void* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

std::optional<std::vector<unsigned char>> unhex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    for (std::size_t k = 0; k < 2; ++k) {
      const char c = text[i + k];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<unsigned>(c - 'A' + 10);
      else
        return std::nullopt;
    }
    out.push_back(static_cast<unsigned char>(value));
  }
  return out;
}

Device* find_attached(SDL_JoystickID id) {
  for (auto& d : world().devices) {
    if (d->id == id && d->attached) return d.get();
  }
  return nullptr;
}

void init_state(Device& d, int buttons, int axes, const std::vector<int>& fingers) {
  d.current.buttons.assign(static_cast<std::size_t>(buttons), 0);
  d.current.axes.assign(static_cast<std::size_t>(axes), 0);
  d.current.touch.clear();
  for (int f : fingers) d.current.touch.emplace_back(static_cast<std::size_t>(f));
  // A trigger at rest reads 0 in the gamepad view, the bottom of its joystick range.
  for (int j = 0; j < axes; ++j) {
    if (j < static_cast<int>(d.axis_map.size()) && is_trigger(d.axis_map[j])) {
      d.current.axes[j] = -32768;
    }
  }
  d.set_input() = d.current;
}

Device& add_device(std::unique_ptr<Device> device) {
  World& w = world();
  device->id = w.next_id++;
  device->props = device->id;
  w.devices.push_back(std::move(device));
  Device& d = *w.devices.back();
  SDL_Event added = make_event(kEventJoystickAdded, d.id);
  post(added);
  if (d.gamepad) {
    SDL_Event gadded = make_event(kEventGamepadAdded, d.id);
    post(gadded);
  }
  return d;
}

void remove_device(Device& d) {
  if (!d.attached) return;
  if (d.joystick_refs > 0) recentre_joystick(d);
  if (d.gamepad_refs > 0) recentre_gamepad(d);
  if (d.gamepad) {
    SDL_Event removed = make_event(kEventGamepadRemoved, d.id);
    post(removed);
  }
  SDL_Event removed = make_event(kEventJoystickRemoved, d.id);
  post(removed);
  d.attached = false;
  if (d.desc && d.desc->Cleanup != nullptr) d.desc->Cleanup(d.desc->userdata);
}

std::vector<int> mapping(int count, Uint32 mask, int limit) {
  std::vector<int> map(static_cast<std::size_t>(count), -1);
  int j = 0;
  if (mask == 0) {
    for (; j < count && j < limit; ++j) map[j] = j;
    return map;
  }
  for (int bit = 0; bit < limit && j < count; ++bit) {
    if ((mask >> bit) & 1u) map[j++] = bit;
  }
  return map;
}

void log_feedback(json entry) {
  world().feedback_log.push_back(std::move(entry));
}

}  // namespace sdl3_stub

using namespace sdl3_stub;

SDL_EXPORT bool SDL_SetHint(const char* name, const char* value) {
  LOCK;
  if (name == nullptr) return fail("Parameter 'name' is invalid");
  world().hints[name] = value == nullptr ? "" : value;
  return true;
}

SDL_EXPORT bool SDL_InitSubSystem(SDL_InitFlags flags) {
  LOCK;
  return init_subsystems(flags);
}

SDL_EXPORT bool SDL_Init(SDL_InitFlags flags) {
  LOCK;
  if (!init_subsystems(flags)) return false;
  ++world().main_refs;
  return true;
}

SDL_EXPORT void SDL_QuitSubSystem(SDL_InitFlags flags) {
  LOCK;
  quit_subsystems(flags);
}

SDL_EXPORT void SDL_Quit() {
  LOCK;
  World& w = world();
  shut_down_joysticks();
  w.main_refs = w.joystick_refs = w.gamepad_refs = w.events_refs = 0;
  w.queue.clear();
  w.filter = nullptr;
  w.filter_userdata = nullptr;
  w.disabled_events.clear();
  w.hints.clear();
}

SDL_EXPORT const char* SDL_GetError() {
  return t_error.c_str();
}

SDL_EXPORT Uint64 SDL_GetTicksNS() {
  return ticks_ns();
}

SDL_EXPORT void SDL_free(void* mem) {
  std::free(mem);
}

// Switches the ten types from axis motion to sensor update only: update-complete and Steam-handle
// events keep their own switches, as in SDL.
SDL_EXPORT void SDL_SetGamepadEventsEnabled(bool enabled) {
  LOCK;
  for (Uint32 type = kEventGamepadAxisMotion; type <= kEventGamepadSensorUpdate; ++type) {
    world().disabled_events.set_off(type, !enabled);
  }
}

SDL_EXPORT void SDL_SetEventEnabled(Uint32 type, bool enabled) {
  LOCK;
  world().disabled_events.set_off(type, !enabled);
}

SDL_EXPORT void SDL_SetEventFilter(SDL_EventFilter filter, void* userdata) {
  LOCK;
  world().filter = filter;
  world().filter_userdata = userdata;
}

SDL_EXPORT void SDL_FlushEvents(Uint32 min_type, Uint32 max_type) {
  LOCK;
  EventQueue& queue = world().queue;
  // A flush of every type queued, as a pump's after each update round, needs no look at each.
  if (queue.all_within(min_type, max_type)) {
    queue.clear();
    return;
  }
  queue.erase_if([&](const SDL_Event& e) { return e.type >= min_type && e.type <= max_type; });
}

SDL_EXPORT void SDL_UpdateJoysticks() {
  LOCK;
  update_all();
}

SDL_EXPORT void SDL_UpdateGamepads() {
  LOCK;
  update_all();
}

namespace {
// Pumping events updates the joysticks unless the hint switches that off, as in SDL.
void pump_joysticks() {
  const auto& hints = world().hints;
  const auto it = hints.find(kHintAutoUpdateJoysticks);
  if (it == hints.end() || it->second != "0") update_all();
}
}  // namespace

SDL_EXPORT void SDL_PumpEvents() {
  LOCK;
  pump_joysticks();
}

SDL_EXPORT bool SDL_PollEvent(SDL_Event* event) {
  LOCK;
  pump_joysticks();
  auto& q = world().queue;
  if (q.empty()) return false;
  if (event != nullptr) {
    *event = q.front();
    q.pop_front();
  }
  return true;
}

namespace {

SDL_JoystickID* id_array(bool gamepads_only, int* count) {
  if (!joystick_ready()) {
    if (count != nullptr) *count = 0;
    fail("Joystick subsystem not initialized");
    return nullptr;
  }
  std::vector<SDL_JoystickID> ids;
  for (auto& d : world().devices) {
    if (d->attached && (!gamepads_only || d->gamepad)) ids.push_back(d->id);
  }
  auto* out = static_cast<SDL_JoystickID*>(std::malloc((ids.size() + 1) * sizeof(SDL_JoystickID)));
  if (out == nullptr) {
    fail("Out of memory");
    return nullptr;
  }
  std::copy(ids.begin(), ids.end(), out);
  out[ids.size()] = 0;
  if (count != nullptr) *count = static_cast<int>(ids.size());
  return out;
}

const char* text_or_null(const std::string& s) {
  return s.empty() ? nullptr : s.c_str();
}

}  // namespace

SDL_EXPORT SDL_JoystickID* SDL_GetGamepads(int* count) {
  LOCK;
  return id_array(true, count);
}

SDL_EXPORT SDL_JoystickID* SDL_GetJoysticks(int* count) {
  LOCK;
  return id_array(false, count);
}

SDL_EXPORT SDL_Gamepad* SDL_OpenGamepad(SDL_JoystickID id) {
  LOCK;
  Device* d = find_attached(id);
  if (d == nullptr || !d->gamepad) {
    fail("Couldn't find gamepad " + std::to_string(id));
    return nullptr;
  }
  if (!d->open_error.empty()) {
    fail(d->open_error);
    return nullptr;
  }
  ++d->gamepad_refs;
  open_joystick(*d);
  return d->gamepad_handle();
}

SDL_EXPORT void SDL_CloseGamepad(SDL_Gamepad* gamepad) {
  LOCK;
  Device* d = from_gamepad(gamepad);
  if (d == nullptr) return;
  --d->gamepad_refs;
  release_joystick(*d);
}

SDL_EXPORT SDL_Gamepad* SDL_GetGamepadFromID(SDL_JoystickID id) {
  LOCK;
  for (auto& d : world().devices) {
    if (d->id == id && d->gamepad_refs > 0) return d->gamepad_handle();
  }
  // SDL leaves the error text as it was: an unknown id is an answer, not a failure.
  return nullptr;
}

SDL_EXPORT Uint16 SDL_GetGamepadVendor(SDL_Gamepad* gamepad) {
  LOCK;
  Device* d = gamepad_or_fail(gamepad);
  return d != nullptr ? d->vendor : 0;
}

SDL_EXPORT Uint16 SDL_GetGamepadProduct(SDL_Gamepad* gamepad) {
  LOCK;
  Device* d = gamepad_or_fail(gamepad);
  return d != nullptr ? d->product : 0;
}

SDL_EXPORT const char* SDL_GetGamepadName(SDL_Gamepad* gamepad) {
  LOCK;
  Device* d = gamepad_or_fail(gamepad);
  return d != nullptr ? text_or_null(d->name) : nullptr;
}

SDL_EXPORT const char* SDL_GetGamepadSerial(SDL_Gamepad* gamepad) {
  LOCK;
  Device* d = gamepad_or_fail(gamepad);
  return d != nullptr ? text_or_null(d->serial) : nullptr;
}

SDL_EXPORT const char* SDL_GetGamepadPath(SDL_Gamepad* gamepad) {
  LOCK;
  Device* d = gamepad_or_fail(gamepad);
  return d != nullptr ? text_or_null(d->path) : nullptr;
}

SDL_EXPORT SDL_JoystickConnectionState SDL_GetGamepadConnectionState(SDL_Gamepad* gamepad) {
  LOCK;
  Device* d = gamepad_or_fail(gamepad);
  if (d == nullptr) return kConnectionInvalid;
  if (!d->attached || d->connection == kConnectionInvalid) {
    fail("Joystick disconnected");
    return kConnectionInvalid;
  }
  return d->connection;
}

SDL_EXPORT bool SDL_GamepadConnected(SDL_Gamepad* gamepad) {
  LOCK;
  Device* d = from_gamepad(gamepad);
  return d != nullptr && d->attached;
}

SDL_EXPORT bool SDL_GamepadHasSensor(SDL_Gamepad* gamepad, SDL_SensorType type) {
  LOCK;
  Device* d = gamepad_or_fail(gamepad);
  return d != nullptr && d->sensor(type) != nullptr;
}

SDL_EXPORT int SDL_GetNumGamepadTouchpads(SDL_Gamepad* gamepad) {
  LOCK;
  Device* d = gamepad_or_fail(gamepad);
  return d != nullptr ? static_cast<int>(d->current.touch.size()) : 0;
}

SDL_EXPORT bool SDL_GamepadHasButton(SDL_Gamepad* gamepad, SDL_GamepadButton button) {
  LOCK;
  Device* d = gamepad_or_fail(gamepad);
  return d != nullptr && d->joystick_button_for(button) >= 0;
}

SDL_EXPORT SDL_PropertiesID SDL_GetGamepadProperties(SDL_Gamepad* gamepad) {
  LOCK;
  Device* d = gamepad_or_fail(gamepad);
  return d != nullptr ? d->props : 0;
}

namespace {
Device* from_props(SDL_PropertiesID props) {
  for (auto& d : world().devices) {
    if (props != 0 && d->props == props) return d.get();
  }
  return nullptr;
}
}  // namespace

SDL_EXPORT bool SDL_GetBooleanProperty(SDL_PropertiesID props, const char* name,
                                       bool default_value) {
  LOCK;
  Device* d = from_props(props);
  if (d == nullptr || name == nullptr) return default_value;
  const std::string key = name;
  if (key == kPropCapRumble) return d->cap_rumble;
  if (key == kPropCapRgbLed) return d->cap_rgb_led;
  if (key == kPropCapTriggerRumble) return d->cap_trigger_rumble;
  return default_value;
}

SDL_EXPORT const char* SDL_GetStringProperty(SDL_PropertiesID props, const char* name,
                                             const char* default_value) {
  LOCK;
  Device* d = from_props(props);
  if (d == nullptr || name == nullptr) return default_value;
  if (std::string(name) == kPropContainerId && d->container_id) return d->container_id->c_str();
  return default_value;
}

SDL_EXPORT bool SDL_GetGamepadButton(SDL_Gamepad* gamepad, SDL_GamepadButton button) {
  LOCK;
  Device* d = gamepad_or_fail(gamepad);
  if (d == nullptr) return false;
  const int j = d->joystick_button_for(button);
  return j >= 0 && d->current.buttons[j] != 0;
}

SDL_EXPORT Sint16 SDL_GetGamepadAxis(SDL_Gamepad* gamepad, SDL_GamepadAxis axis) {
  LOCK;
  Device* d = gamepad_or_fail(gamepad);
  if (d == nullptr) return 0;
  const int j = d->joystick_axis_for(axis);
  return j >= 0 ? gamepad_axis_value(*d, j, d->current.axes[j]) : 0;
}

SDL_EXPORT bool SDL_GetGamepadTouchpadFinger(SDL_Gamepad* gamepad, int touchpad, int finger,
                                             bool* down, float* x, float* y, float* pressure) {
  LOCK;
  Device* d = gamepad_or_fail(gamepad);
  if (d == nullptr) return false;
  if (touchpad < 0 || touchpad >= static_cast<int>(d->current.touch.size())) {
    return fail("Parameter 'touchpad' is invalid");
  }
  const auto& fingers = d->current.touch[touchpad];
  if (finger < 0 || finger >= static_cast<int>(fingers.size())) {
    return fail("Parameter 'finger' is invalid");
  }
  const Finger& f = fingers[finger];
  if (down != nullptr) *down = f.down;
  if (x != nullptr) *x = f.x;
  if (y != nullptr) *y = f.y;
  if (pressure != nullptr) *pressure = f.pressure;
  return true;
}

SDL_EXPORT bool SDL_SetGamepadSensorEnabled(SDL_Gamepad* gamepad, SDL_SensorType type,
                                            bool enabled) {
  LOCK;
  Device* d = gamepad_or_fail(gamepad);
  if (d == nullptr) return false;
  Sensor* s = d->sensor(type);
  if (s == nullptr) return fail("That operation is not supported");
  if (!d->sensor_error.empty()) return fail(d->sensor_error);
  if (s->enabled == enabled) return true;
  s->enabled = enabled;
  if (d->desc && d->desc->SetSensorsEnabled != nullptr) {
    bool any = false;
    for (const auto& other : d->sensors) any = any || other.enabled;
    d->desc->SetSensorsEnabled(d->desc->userdata, any);
  }
  return true;
}

SDL_EXPORT bool SDL_GamepadSensorEnabled(SDL_Gamepad* gamepad, SDL_SensorType type) {
  LOCK;
  Device* d = gamepad_or_fail(gamepad);
  if (d == nullptr) return false;
  Sensor* s = d->sensor(type);
  return s != nullptr && s->enabled;
}

SDL_EXPORT bool SDL_GetGamepadSensorData(SDL_Gamepad* gamepad, SDL_SensorType type, float* data,
                                         int num_values) {
  LOCK;
  Device* d = gamepad_or_fail(gamepad);
  if (d == nullptr) return false;
  Sensor* s = d->sensor(type);
  if (s == nullptr) return fail("That operation is not supported");
  for (int i = 0; i < num_values && data != nullptr; ++i) data[i] = i < 3 ? s->last[i] : 0.0f;
  return true;
}

SDL_EXPORT bool SDL_IsGamepad(SDL_JoystickID id) {
  LOCK;
  Device* d = find_attached(id);
  return d != nullptr && d->gamepad;
}

SDL_EXPORT const char* SDL_GetJoystickNameForID(SDL_JoystickID id) {
  LOCK;
  Device* d = find_attached(id);
  if (d == nullptr) {
    fail("Invalid joystick instance ID");
    return nullptr;
  }
  return text_or_null(d->name);
}

SDL_EXPORT const char* SDL_GetJoystickPathForID(SDL_JoystickID id) {
  LOCK;
  Device* d = find_attached(id);
  if (d == nullptr) {
    fail("Invalid joystick instance ID");
    return nullptr;
  }
  return text_or_null(d->path);
}

SDL_EXPORT Uint16 SDL_GetJoystickVendorForID(SDL_JoystickID id) {
  LOCK;
  Device* d = find_attached(id);
  return d != nullptr ? d->vendor : 0;
}

SDL_EXPORT Uint16 SDL_GetJoystickProductForID(SDL_JoystickID id) {
  LOCK;
  Device* d = find_attached(id);
  return d != nullptr ? d->product : 0;
}

SDL_EXPORT bool SDL_IsJoystickVirtual(SDL_JoystickID id) {
  LOCK;
  Device* d = find_attached(id);
  return d != nullptr && d->is_virtual;
}

SDL_EXPORT bool SDL_RumbleGamepad(SDL_Gamepad* gamepad, Uint16 low, Uint16 high,
                                  Uint32 duration_ms) {
  LOCK;
  Device* d = gamepad_or_fail(gamepad);
  if (d == nullptr) return false;
  log_feedback(json{{"call", "rumble"},
                    {"id", d->id},
                    {"low", low},
                    {"high", high},
                    {"duration_ms", duration_ms}});
  if (d->desc && d->desc->Rumble != nullptr) return d->desc->Rumble(d->desc->userdata, low, high);
  if (!d->cap_rumble) return fail("That operation is not supported");
  return true;
}

SDL_EXPORT bool SDL_SetGamepadLED(SDL_Gamepad* gamepad, Uint8 red, Uint8 green, Uint8 blue) {
  LOCK;
  Device* d = gamepad_or_fail(gamepad);
  if (d == nullptr) return false;
  log_feedback(json{{"call", "led"}, {"id", d->id}, {"r", red}, {"g", green}, {"b", blue}});
  if (d->desc && d->desc->SetLED != nullptr) {
    return d->desc->SetLED(d->desc->userdata, red, green, blue);
  }
  if (!d->cap_rgb_led) return fail("That operation is not supported");
  return true;
}

SDL_EXPORT bool SDL_SendGamepadEffect(SDL_Gamepad* gamepad, const void* data, int size) {
  LOCK;
  Device* d = gamepad_or_fail(gamepad);
  if (d == nullptr) return false;
  if (data == nullptr || size < 0) return fail("Parameter 'data' is invalid");
  log_feedback(json{{"call", "effect"}, {"id", d->id}, {"data", hex(data, size)}});
  if (d->desc && d->desc->SendEffect != nullptr) {
    return d->desc->SendEffect(d->desc->userdata, data, size);
  }
  if (!d->cap_effects) return fail("That operation is not supported");
  return true;
}

// Virtual joysticks.

SDL_EXPORT SDL_JoystickID SDL_AttachVirtualJoystick(const SDL_VirtualJoystickDesc* desc) {
  LOCK;
  if (desc == nullptr) {
    fail("Parameter 'desc' is invalid");
    return 0;
  }
  if (desc->version != sizeof(SDL_VirtualJoystickDesc)) {
    fail("Unsupported virtual joystick description version " + std::to_string(desc->version));
    return 0;
  }
  if (!joystick_ready()) {
    fail("Joystick subsystem not initialized");
    return 0;
  }
  if ((desc->ntouchpads > 0 && desc->touchpads == nullptr) ||
      (desc->nsensors > 0 && desc->sensors == nullptr)) {
    fail("Parameter 'desc' is invalid");
    return 0;
  }
  auto d = std::make_unique<Device>();
  d->name = desc->name != nullptr ? desc->name : "";
  d->vendor = desc->vendor_id;
  d->product = desc->product_id;
  d->gamepad = desc->type == kJoystickTypeGamepad;
  d->is_virtual = true;
  d->connection = kConnectionUnknown;
  const int button_limit = d->gamepad ? kGamepadButtonCount : 0;
  const int axis_limit = d->gamepad ? kGamepadAxisCount : 0;
  d->button_map = mapping(desc->nbuttons, desc->button_mask, button_limit);
  d->axis_map = mapping(desc->naxes, desc->axis_mask, axis_limit);
  for (Uint16 i = 0; i < desc->nsensors; ++i) {
    d->sensors.push_back(Sensor{desc->sensors[i].type, desc->sensors[i].rate});
  }
  std::vector<int> fingers;
  for (Uint16 i = 0; i < desc->ntouchpads; ++i) fingers.push_back(desc->touchpads[i].nfingers);
  d->desc = *desc;
  d->cap_rumble = desc->Rumble != nullptr;
  d->cap_rgb_led = desc->SetLED != nullptr;
  d->cap_trigger_rumble = desc->RumbleTriggers != nullptr;
  d->cap_effects = desc->SendEffect != nullptr;
  init_state(*d, desc->nbuttons, desc->naxes, fingers);
  return add_device(std::move(d)).id;
}

SDL_EXPORT bool SDL_DetachVirtualJoystick(SDL_JoystickID id) {
  LOCK;
  Device* d = find_attached(id);
  if (d == nullptr || !d->is_virtual) return fail("Virtual joystick not found");
  remove_device(*d);
  return true;
}

SDL_EXPORT SDL_Joystick* SDL_OpenJoystick(SDL_JoystickID id) {
  LOCK;
  Device* d = find_attached(id);
  if (d == nullptr) {
    fail("Invalid joystick instance ID");
    return nullptr;
  }
  open_joystick(*d);
  return d->joystick_handle();
}

SDL_EXPORT void SDL_CloseJoystick(SDL_Joystick* joystick) {
  LOCK;
  Device* d = from_joystick(joystick);
  if (d != nullptr) release_joystick(*d);
}

namespace {
Device* virtual_or_fail(SDL_Joystick* joystick) {
  Device* d = joystick_or_fail(joystick);
  if (d == nullptr) return nullptr;
  if (!d->is_virtual || !d->desc) {
    fail("joystick isn't virtual");
    return nullptr;
  }
  return d;
}
}  // namespace

SDL_EXPORT bool SDL_SetJoystickVirtualButton(SDL_Joystick* joystick, int button, bool down) {
  LOCK;
  Device* d = virtual_or_fail(joystick);
  if (d == nullptr) return false;
  if (button < 0 || button >= static_cast<int>(d->pending.buttons.size())) {
    return fail("Invalid button index");
  }
  d->set_input().buttons[button] = down ? 1 : 0;
  return true;
}

SDL_EXPORT bool SDL_SetJoystickVirtualAxis(SDL_Joystick* joystick, int axis, Sint16 value) {
  LOCK;
  Device* d = virtual_or_fail(joystick);
  if (d == nullptr) return false;
  if (axis < 0 || axis >= static_cast<int>(d->pending.axes.size())) {
    return fail("Invalid axis index");
  }
  d->set_input().axes[axis] = value;
  return true;
}

SDL_EXPORT bool SDL_SetJoystickVirtualTouchpad(SDL_Joystick* joystick, int touchpad, int finger,
                                               bool down, float x, float y, float pressure) {
  LOCK;
  Device* d = virtual_or_fail(joystick);
  if (d == nullptr) return false;
  if (touchpad < 0 || touchpad >= static_cast<int>(d->pending.touch.size())) {
    return fail("Invalid touchpad index");
  }
  auto& fingers = d->set_input().touch[touchpad];
  if (finger < 0 || finger >= static_cast<int>(fingers.size())) {
    return fail("Invalid finger index");
  }
  fingers[finger] = Finger{down, std::clamp(x, 0.0f, 1.0f), std::clamp(y, 0.0f, 1.0f),
                           std::clamp(pressure, 0.0f, 1.0f)};
  return true;
}

SDL_EXPORT bool SDL_SendJoystickVirtualSensorData(SDL_Joystick* joystick, SDL_SensorType type,
                                                  Uint64 sensor_timestamp, const float* data,
                                                  int num_values) {
  LOCK;
  Device* d = virtual_or_fail(joystick);
  if (d == nullptr) return false;
  if (d->sensor(type) == nullptr) return fail("Invalid sensor type");
  if (data == nullptr || num_values < 0) return fail("Parameter 'data' is invalid");
  SensorSample sample{type, sensor_timestamp, {0.0f, 0.0f, 0.0f}};
  std::copy_n(data, std::min(num_values, 3), sample.data);
  d->pending_sensors.push_back(sample);
  return true;
}

SDL_EXPORT SDL_Joystick* SDL_GetGamepadJoystick(SDL_Gamepad* gamepad) {
  LOCK;
  Device* d = gamepad_or_fail(gamepad);
  return d != nullptr ? d->joystick_handle() : nullptr;
}

SDL_EXPORT SDL_JoystickID SDL_GetJoystickID(SDL_Joystick* joystick) {
  LOCK;
  Device* d = joystick_or_fail(joystick);
  return d != nullptr ? d->id : 0;
}

SDL_EXPORT SDL_JoystickID SDL_GetGamepadID(SDL_Gamepad* gamepad) {
  LOCK;
  Device* d = gamepad_or_fail(gamepad);
  return d != nullptr ? d->id : 0;
}
