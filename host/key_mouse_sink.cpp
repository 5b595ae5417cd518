#include "host/key_mouse_sink.h"

#include <cstdlib>

#include <fmt/format.h>

#include "engine/keyboard_keys.h"
#include "pivora/platform/errors.h"

namespace pivora::host {

namespace {

namespace p = platform;

constexpr std::int32_t kMaxWheelSteps = 1024;

struct ButtonRecord {
  std::string_view name;
  std::uint32_t down;
  std::uint32_t up;
  std::int32_t data;
};
constexpr ButtonRecord kButtonRecords[] = {
    {"mouse:left", p::kMouseEventLeftDown, p::kMouseEventLeftUp, 0},
    {"mouse:right", p::kMouseEventRightDown, p::kMouseEventRightUp, 0},
    {"mouse:middle", p::kMouseEventMiddleDown, p::kMouseEventMiddleUp, 0},
    {"mouse:x1", p::kMouseEventXDown, p::kMouseEventXUp, 1},
    {"mouse:x2", p::kMouseEventXDown, p::kMouseEventXUp, 2},
};

}  // namespace

SinkResult send_input_event(p::KeyboardMouse& desktop, const p::InputRecord& record) {
  auto sent = desktop.send_input(record);
  if (sent) return {};
  return std::unexpected(
      Error(fmt::format("SendInput returned 0/1 (Windows may block input to an elevated app): {}",
                        p::windows_error_text(sent.error()))));
}

std::expected<p::InputRecord, Error> key_input_record(p::KeyboardMouse& desktop,
                                                      std::string_view name, bool down) {
  if (name.starts_with("key:")) {
    const std::string_view key_name = name.substr(4);
    const engine::KeyboardKey* key = engine::key_by_name(key_name);
    if (key == nullptr) return std::unexpected(Error("Unsupported key: " + std::string(key_name)));
    std::uint32_t flags = down ? 0 : p::kKeyEventKeyUp;
    if (key->extended) flags |= p::kKeyEventExtendedKey;
    if (key->name == "PRINTSCREEN" || key->name == "PAUSE") {
      return p::KeyboardInput{key->vk, 0, flags};
    }
    const std::uint16_t scan = desktop.scan_code(key->vk);
    if (scan == 0) return std::unexpected(Error("No scan code for " + std::string(key->name)));
    return p::KeyboardInput{0, scan, flags | p::kKeyEventScanCode};
  }
  for (const ButtonRecord& b : kButtonRecords) {
    if (b.name == name) return p::MouseInput{0, 0, b.data, down ? b.down : b.up};
  }
  return std::unexpected(Error("Unsupported mouse button: " + std::string(name)));
}

KeyMouseSink::KeyMouseSink(std::shared_ptr<p::KeyboardMouse> desktop, engine::PreviewClock clock)
    : desktop_(std::move(desktop)), clock_(clock), history_(std::move(clock)) {}

engine::PreviewInstant KeyMouseSink::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

SinkResult KeyMouseSink::release_all() {
  history_.clear();
  return {};
}

engine::KeyMousePreview KeyMouseSink::key_mouse_preview() {
  return history_.snapshot();
}

SinkResult KeyMouseSink::set_key(std::string_view name, bool down) {
  auto record = key_input_record(*desktop_, name, down);
  if (!record) return std::unexpected(std::move(record.error()));
  if (auto sent = send_input_event(*desktop_, *record); !sent) return sent;
  history_.record_key(name, down, now());
  return {};
}

SinkResult KeyMouseSink::move_mouse(std::int32_t dx, std::int32_t dy) {
  return send_input_event(
      *desktop_, p::MouseInput{dx, dy, 0, p::kMouseEventMove | p::kMouseEventMoveNoCoalesce});
}

SinkResult KeyMouseSink::scroll(std::int32_t horizontal, std::int32_t vertical) {
  if (std::abs(static_cast<std::int64_t>(horizontal)) > kMaxWheelSteps ||
      std::abs(static_cast<std::int64_t>(vertical)) > kMaxWheelSteps) {
    return std::unexpected(Error("Oversized wheel output"));
  }
  if (vertical != 0) {
    auto sent = send_input_event(
        *desktop_, p::MouseInput{0, 0, vertical * p::kWheelDelta, p::kMouseEventWheel});
    if (!sent) return sent;
    history_.push_event(now(), records::WheelChange{{0, vertical}});
  }
  if (horizontal != 0) {
    auto sent = send_input_event(
        *desktop_, p::MouseInput{0, 0, horizontal * p::kWheelDelta, p::kMouseEventHWheel});
    if (!sent) return sent;
    history_.push_event(now(), records::WheelChange{{horizontal, 0}});
  }
  return {};
}

}  // namespace pivora::host
