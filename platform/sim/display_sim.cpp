// The stand-in for Windows' display services. platform-sim/display.json lists the monitors and
// names the one that shows the foreground window; it is read again on every query, so a test
// moves the foreground window by rewriting it:
//
//   {"monitors": [{"handle": 1, "name": "\\\\.\\DISPLAY1", "rate": 60, "primary": true},
//                 {"handle": 2, "name": "\\\\.\\DISPLAY2", "rate": 144,
//                  "intervals_ms": [6.9, 6.9, 13.9]}],
//    "foreground": 2}
//
// A missing file is one primary 60 Hz monitor "\\.\DISPLAY1". "foreground" absent or 0 means no
// foreground window. Vertical blanks fall on the monotonic clock every 1 / rate seconds (60 Hz
// for a rate below 2), or, with "intervals_ms", at those gaps in turn from the adapter's opening.
// Fault knobs per monitor: "info_error": true (its information cannot be read), "mode_error":
// true (its mode cannot be read), "open_error" and "wait_error" (codes that opening its adapter
// and every wait fail with).
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codec/utf16.h"
#include "pivora/platform/display.h"
#include "pivora/platform/timers.h"
#include "platform/sim/sim_state.h"

namespace pivora::platform {
namespace {

using nlohmann::json;

constexpr sim::StateKey kMonitorKeys[] = {{"handle"},     {"name"},         {"rate"},
                                          {"primary"},    {"intervals_ms"}, {"info_error"},
                                          {"mode_error"}, {"open_error"},   {"wait_error"}};
constexpr sim::StateKey kDisplayFile[] = {{"monitors", kMonitorKeys}, {"foreground"}};

json read_state(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = sim::sim_dir(data_dir) / "display.json";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    return {{"monitors",
             json::array(
                 {{{"handle", 1}, {"name", "\\\\.\\DISPLAY1"}, {"rate", 60}, {"primary", true}}})}};
  }
  auto doc = sim::read_state(path, kDisplayFile);
  if (doc) return std::move(*doc);
  // A file that cannot be read, or names a key the stand-in does not know, has no monitors.
  fmt::print(stderr, "[platform-sim] ignoring display state: {}\n", doc.error());
  return json::object();
}

std::u16string gdi_name(std::string_view text) {
  std::vector<char16_t> units;
  codec::append_utf16(units, text);
  std::u16string out(units.begin(), units.end());
  out.resize(kGdiDeviceNameLength, u'\0');
  return out;
}

std::optional<json> find_monitor(const json& doc, auto&& match) {
  for (const auto& m : doc.value("monitors", json::array())) {
    if (m.is_object() && match(m)) return m;
  }
  return std::nullopt;
}

std::optional<json> monitor_named(const json& doc, std::u16string_view name) {
  return find_monitor(doc, [&](const json& m) { return gdi_name(m.value("name", "")) == name; });
}

class SimAdapter final : public DisplayAdapter {
 public:
  SimAdapter(double rate, std::vector<double> intervals_ms, std::optional<WindowsError> wait_error)
      : intervals_(std::move(intervals_ms)), wait_error_(wait_error) {
    period_ = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / (rate >= 2 ? rate : 60.0)));
    last_ = std::chrono::steady_clock::now();
  }

  std::expected<void, WindowsError> wait_for_vertical_blank() override {
    if (wait_error_) return std::unexpected(*wait_error_);
    const auto now = std::chrono::steady_clock::now();
    MonoInstant next;
    if (!intervals_.empty()) {
      const double ms = intervals_[index_++ % intervals_.size()];
      next = last_ + std::chrono::nanoseconds(static_cast<std::int64_t>(ms * 1e6));
      if (next < now) next = now;
    } else {
      const auto since = now.time_since_epoch();
      next = MonoInstant((since / period_ + 1) * period_);
    }
    sleep_until(next);
    last_ = next;
    return {};
  }

 private:
  std::vector<double> intervals_;
  std::optional<WindowsError> wait_error_;
  std::chrono::nanoseconds period_{};
  MonoInstant last_{};
  std::size_t index_ = 0;
};

class SimDisplays final : public Displays {
 public:
  explicit SimDisplays(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  MonitorHandle foreground_monitor() override {
    const json doc = read_state(data_dir_);
    const auto foreground = doc.value("foreground", MonitorHandle{0});
    if (foreground != 0 &&
        find_monitor(doc, [&](const json& m) { return m.value("handle", 0u) == foreground; })) {
      return foreground;
    }
    const auto primary = find_monitor(doc, [](const json& m) { return m.value("primary", false); });
    return primary ? primary->value("handle", MonitorHandle{0}) : 0;
  }

  std::optional<std::u16string> device_name(MonitorHandle monitor) override {
    const auto m = find_monitor(read_state(data_dir_),
                                [&](const json& e) { return e.value("handle", 0u) == monitor; });
    if (!m || m->value("info_error", false)) return std::nullopt;
    return gdi_name(m->value("name", ""));
  }

  std::optional<std::uint32_t> refresh_rate(std::u16string_view name) override {
    const auto m = monitor_named(read_state(data_dir_), name);
    if (!m || m->value("mode_error", false)) return std::nullopt;
    return m->value("rate", 0u);
  }

  std::expected<std::unique_ptr<DisplayAdapter>, WindowsError> open_adapter(
      std::u16string_view name) override {
    const auto m = monitor_named(read_state(data_dir_), name);
    if (!m) return std::unexpected(kErrorFileNotFound);
    if (m->contains("open_error")) return std::unexpected((*m)["open_error"].get<WindowsError>());
    std::optional<WindowsError> wait_error;
    if (m->contains("wait_error")) wait_error = (*m)["wait_error"].get<WindowsError>();
    return std::make_unique<SimAdapter>(
        m->value("rate", 0.0), m->value("intervals_ms", std::vector<double>{}), wait_error);
  }

 private:
  std::filesystem::path data_dir_;
};

}  // namespace

std::unique_ptr<Displays> open_displays(const Context& platform) {
  return std::make_unique<SimDisplays>(platform.data_dir());
}

}  // namespace pivora::platform
