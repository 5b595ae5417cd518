/*
 * Turns the text of a controller script into timed samples, or into one error message that starts
 * with the number of the failing line. parse_script walks the text line by line and holds the
 * state that spans lines, while read_line and read_device each judge a single JSON object. The
 * helpers know nothing of line numbers: they throw a LineError, and parse_script catches it and
 * adds the number. Checking stops at the first bad line, and a failed parse returns no samples.
 */
#include "platform/sdl3/script.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace sdl3_stub {
namespace {

// The position in this table is the button number stored in a sample, so reordering entries
// changes what existing scripts press: "south" is 0 and "east" is 1. The length 26 is repeated in
// read_line and script_button_name and has to change along with the table.
constexpr const char* kButtonNames[26] = {"south",
                                          "east",
                                          "west",
                                          "north",
                                          "back",
                                          "guide",
                                          "start",
                                          "left_stick_click",
                                          "right_stick_click",
                                          "left_shoulder",
                                          "right_shoulder",
                                          "dpad_up",
                                          "dpad_down",
                                          "dpad_left",
                                          "dpad_right",
                                          "misc1",
                                          "right_paddle1",
                                          "left_paddle1",
                                          "right_paddle2",
                                          "left_paddle2",
                                          "touchpad",
                                          "misc2",
                                          "misc3",
                                          "misc4",
                                          "misc5",
                                          "misc6"};

// The two triggers must stay at 4 and 5, because read_line picks the allowed range by testing for
// an index of 4 or more.
constexpr const char* kAxisNames[6] = {"left_x",  "left_y",       "right_x",
                                       "right_y", "left_trigger", "right_trigger"};

// Carries the reason a line was refused, without its number. It does not derive from
// std::exception, so only a handler that names it or a catch-all stops it.
struct LineError {
  std::string text;
};

// Matches the whole name, case included, and gives -1 for an unknown one. Callers turn that into
// an error before the index is stored.
int index_of(const char* const* names, int count, const std::string& name) {
  for (int i = 0; i < count; ++i) {
    if (name == names[i]) return i;
  }
  return -1;
}

// Takes whole and fractional JSON numbers alike. The caller passes in what the value is called, so
// that the message points at the right key.
float read_float(const nlohmann::json& v, const std::string& what) {
  if (!v.is_number()) throw LineError{what + " must be a number, got " + v.dump()};
  const double d = v.get<double>();
  if (!std::isfinite(d)) throw LineError{what + " must be finite"};
  return static_cast<float>(d);
}

// Exactly three elements are required, so [1, 2] is refused. The added suffix lets a bad element
// be named by position, such as "gyro"[1].
std::array<float, 3> read_vector(const nlohmann::json& v, const std::string& what) {
  if (!v.is_array() || v.size() != 3) {
    throw LineError{what + " must be an array of three numbers, got " + v.dump()};
  }
  return {read_float(v[0], what + "[0]"), read_float(v[1], what + "[1]"),
          read_float(v[2], what + "[2]")};
}

// Builds a sample that lists only what the line names, so {"t_ms": 0} alone is valid. Unknown keys
// are errors, which keeps a misspelt key from being ignored.
ScriptSample read_line(const nlohmann::json& line, std::uint64_t previous_ns) {
  if (!line.is_object()) throw LineError{"a line must be a JSON object"};
  ScriptSample s;
  const auto t = line.find("t_ms");
  if (t == line.end()) throw LineError{"missing \"t_ms\""};
  const float t_ms = read_float(*t, "\"t_ms\"");
  if (t_ms < 0) throw LineError{"\"t_ms\" must not be negative, got " + t->dump()};
  s.time_ns = static_cast<std::uint64_t>(std::llround(static_cast<double>(t_ms) * 1e6));
  // Equal times pass, so several lines may share one moment. Samples therefore stay in
  // non-decreasing time order, which the closing check in parse_script relies on.
  if (s.time_ns < previous_ns) {
    throw LineError{"\"t_ms\" " + t->dump() + " is earlier than the line before"};
  }
  for (const auto& [key, value] : line.items()) {
    // The time was read before the loop; without this skip it would end up in the unknown-key
    // branch.
    if (key == "t_ms") continue;
    if (key == "buttons") {
      if (!value.is_object()) throw LineError{"\"buttons\" must be an object"};
      for (const auto& [name, down] : value.items()) {
        const int index = index_of(kButtonNames, 26, name);
        if (index < 0) throw LineError{"unknown button \"" + name + "\""};
        if (!down.is_boolean()) throw LineError{"button \"" + name + "\" must be true or false"};
        s.buttons.emplace_back(index, down.get<bool>());
      }
    } else if (key == "axes") {
      if (!value.is_object()) throw LineError{"\"axes\" must be an object"};
      for (const auto& [name, v] : value.items()) {
        const int index = index_of(kAxisNames, 6, name);
        if (index < 0) throw LineError{"unknown axis \"" + name + "\""};
        // Sticks take the full signed 16-bit range, but triggers start at 0: -1 is refused for
        // "left_trigger" and accepted for "left_x".
        const long min = index >= 4 ? 0 : -32768;
        // The type test comes first because get on a text or an object would throw the library's
        // own exception, and parse_script would then report the line as invalid JSON. A value
        // written as 1.0 is not an integer here.
        if (!v.is_number_integer() || v.get<long>() < min || v.get<long>() > 32767) {
          throw LineError{"axis \"" + name + "\" must be an integer from " + std::to_string(min) +
                          " to 32767, got " + v.dump()};
        }
        s.axes.emplace_back(index, static_cast<std::int16_t>(v.get<long>()));
      }
    } else if (key == "touch") {
      if (!value.is_array()) throw LineError{"\"touch\" must be an array"};
      for (const auto& f : value) {
        if (!f.is_object()) throw LineError{"a \"touch\" entry must be an object"};
        // Starts from the defaults for each entry, so keys left out mean touchpad 0, finger 0, not
        // down, and zero position and pressure.
        ScriptTouch touch;
        for (const auto& [tk, tv] : f.items()) {
          if (tk == "touchpad" || tk == "finger") {
            // The limit is exclusive: with two fingers, 1 passes and 2 is refused, and the message
            // prints limit - 1 as the highest value.
            const int limit = tk == "touchpad" ? kScriptTouchpads : kScriptFingers;
            if (!tv.is_number_integer() || tv.get<long>() < 0 || tv.get<long>() >= limit) {
              throw LineError{"touch \"" + tk + "\" must be an integer from 0 to " +
                              std::to_string(limit - 1) + ", got " + tv.dump()};
            }
            (tk == "touchpad" ? touch.touchpad : touch.finger) = static_cast<int>(tv.get<long>());
          } else if (tk == "down") {
            if (!tv.is_boolean()) throw LineError{"touch \"down\" must be true or false"};
            touch.down = tv.get<bool>();
          } else if (tk == "x" || tk == "y" || tk == "pressure") {
            const float v = read_float(tv, "touch \"" + tk + "\"");
            if (v < 0 || v > 1) {
              throw LineError{"touch \"" + tk + "\" must be from 0 to 1, got " + tv.dump()};
            }
            (tk == "x" ? touch.x : tk == "y" ? touch.y : touch.pressure) = v;
          } else {
            throw LineError{"unknown touch key \"" + tk + "\""};
          }
        }
        s.touches.push_back(touch);
      }
    } else if (key == "gyro") {
      s.gyro = read_vector(value, "\"gyro\"");
    } else if (key == "accel") {
      s.accel = read_vector(value, "\"accel\"");
    } else {
      throw LineError{"unknown key \"" + key + "\""};
    }
  }
  return s;
}

// Overrides only the fields the line names; the rest keep the defaults of ScriptDevice. The caller
// must have checked that "device" exists, since at throws otherwise.
void read_device(const nlohmann::json& line, ScriptDevice& device) {
  const auto& fields = line.at("device");
  if (line.size() != 1 || !fields.is_object()) {
    throw LineError{"a \"device\" line holds only an object under \"device\""};
  }
  for (const auto& [key, value] : fields.items()) {
    if (key == "path" || key == "name" || key == "serial") {
      if (!value.is_string() || value.get<std::string>().empty()) {
        throw LineError{"device \"" + key + "\" must be a non-empty text, got " + value.dump()};
      }
      (key == "path"   ? device.path
       : key == "name" ? device.name
                       : device.serial) = value.get<std::string>();
    } else if (key == "vendor" || key == "product") {
      // The range check makes the narrowing below lossless: 65535 fits in 16 bits, and 70000 is
      // refused instead of wrapping.
      if (!value.is_number_integer() || value.get<long>() < 1 || value.get<long>() > 0xFFFF) {
        throw LineError{"device \"" + key + "\" must be an integer from 1 to 65535, got " +
                        value.dump()};
      }
      (key == "vendor" ? device.vendor : device.product) =
          static_cast<std::uint16_t>(value.get<long>());
    } else {
      throw LineError{"unknown device key \"" + key + "\""};
    }
  }
}

}  // namespace

// The bounds test keeps any int from reading outside the table. The returned text is static, so
// the caller must not free it.
const char* script_button_name(int index) {
  return index >= 0 && index < 26 ? kButtonNames[index] : "";
}

// Reports bad input through the error field, not by throwing. Text that is empty or holds only
// blank lines succeeds with no samples. On failure only the samples are cleared, so check the
// error before using the device or the repeat period.
ScriptParse parse_script(std::string_view text) {
  ScriptParse out;
  std::size_t line_no = 0;
  std::uint64_t previous_ns = 0;
  // Set by device lines and samples but not by "repeat_ms", so the device and repeat lines may
  // come in either order. It also refuses a second device line.
  bool seen_line = false;
  std::size_t repeat_line = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Moves past the line before anything can continue the loop; a last line without a newline
    // leaves the text empty and ends it.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Blank lines count too, so the reported number matches what a text editor shows.
    ++line_no;
    // Drops the carriage return of Windows line endings, so that a line holding nothing else
    // counts as blank.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    try {
      const auto json = nlohmann::json::parse(line);
      if (json.is_object() && json.contains("repeat_ms")) {
        if (!out.samples.empty())
          throw LineError{"a \"repeat_ms\" line must come before every sample"};
        const auto& v = json["repeat_ms"];
        if (json.size() != 1 || !v.is_number_integer() || v.get<long long>() < 1) {
          throw LineError{"\"repeat_ms\" must be a positive integer alone on its line, got " +
                          json.dump()};
        }
        out.repeat_ns = static_cast<std::uint64_t>(v.get<long long>()) * 1'000'000;
        // Remembered because the period can only be checked once the last sample is known, and
        // that error should still name this line.
        repeat_line = line_no;
        continue;
      }
      if (json.is_object() && json.contains("device")) {
        if (seen_line) throw LineError{"a \"device\" line must come before every sample"};
        seen_line = true;
        read_device(json, out.device);
        continue;
      }
      seen_line = true;
      // read_line throws before push_back runs, so a refused line never adds a partial sample.
      out.samples.push_back(read_line(json, previous_ns));
      previous_ns = out.samples.back().time_ns;
    } catch (const LineError& e) {
      out.error = "line " + std::to_string(line_no) + ": " + e.text;
      out.samples.clear();
      return out;
    } catch (const nlohmann::json::exception& e) {
      out.error = "line " + std::to_string(line_no) + ": not valid JSON (" + e.what() + ")";
      out.samples.clear();
      return out;
    }
  }
  // The last sample has the latest time, so checking it covers them all. The period must be
  // strictly longer: 100 with a last "t_ms" of 100 fails, while 500 with 200 passes.
  if (out.repeat_ns && !out.samples.empty() && out.samples.back().time_ns >= *out.repeat_ns) {
    out.error = "line " + std::to_string(repeat_line) +
                ": \"repeat_ms\" must be later than the last line's \"t_ms\"";
    out.samples.clear();
  }
  return out;
}

}  // namespace sdl3_stub
