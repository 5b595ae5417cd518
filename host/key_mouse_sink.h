// The keyboard-and-mouse sink over the desktop's input synthesis (keyboard_mouse.h): keys by
// scan code (Print Screen and Pause by virtual key), the five mouse buttons, relative motion
// and both wheels, one injected record per change. It is the keyboard and mouse of the legacy
// backend and what the output guardian releases keys through.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "engine/output_preview.h"
#include "host/output_sink.h"
#include "pivora/platform/keyboard_mouse.h"

namespace pivora::host {

// Injects one record; a refused one fails with the count sent and the system's text.
SinkResult send_input_event(platform::KeyboardMouse& desktop, const platform::InputRecord& record);

// The record that presses or releases a "key:" name or a mouse-button name.
std::expected<platform::InputRecord, Error> key_input_record(platform::KeyboardMouse& desktop,
                                                             std::string_view name, bool down);

class KeyMouseSink final : public KeyMouseOutput {
 public:
  // `clock` stamps the preview's history (the steady clock when empty).
  explicit KeyMouseSink(std::shared_ptr<platform::KeyboardMouse> desktop,
                        engine::PreviewClock clock = {});

  std::vector<std::string> protected_devices() override { return {}; }
  SinkResult check_health() override { return {}; }
  // Forgets the history; the keys themselves are released by name by the owner.
  SinkResult release_all() override;
  protocol::OutputStats output_stats() override { return {}; }
  // The stage keeps the trace of this sink's motion.
  std::optional<std::vector<records::MouseTracePoint>> mouse_trace() override {
    return std::nullopt;
  }
  records::KeyMousePreview key_mouse_preview() override;
  SinkResult set_key(std::string_view name, bool down) override;
  SinkResult move_mouse(std::int32_t dx, std::int32_t dy) override;
  SinkResult idle_tick() override { return {}; }
  SinkResult scroll(std::int32_t horizontal, std::int32_t vertical) override;

 private:
  engine::PreviewInstant now() const;

  std::shared_ptr<platform::KeyboardMouse> desktop_;
  engine::PreviewClock clock_;
  engine::KeyMouseHistory history_;
};

}  // namespace pivora::host
