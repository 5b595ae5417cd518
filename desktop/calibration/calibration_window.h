#pragma once

// The native calibration panel inside the "game-calibration" window: a title, the view's heading,
// value, body and controller hint, one value box and six action buttons, laid out in a grid scaled
// to the window's DPI. It stays over the game without taking the focus (only the value box takes
// it). A click or a controller button marks the panel busy and hands one request to the action
// step on the blocking pool; engine messages reach the panel only as posted redraws and queued
// controller buttons through the window link in the application state.

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "codec/uuid.h"
#include "desktop/app/app_state.h"
#include "desktop/calibration/action.h"
#include "desktop/calibration/calibration_views.h"
#include "desktop/calibration/window_steps.h"
#include "desktop/game_calibration/calibration_bridge.h"
#include "pivora/platform/panel_surface.h"
#include "pivora/platform/webview_shell.h"

namespace pivora::desktop::calibration {

inline constexpr char kControlsFailed[] = "无法创建校准窗口控件（";
inline constexpr char kHandlerFailed[] = "无法安装校准窗口处理程序";
inline constexpr char kBackToGame[] = "请先切回游戏，再按手柄键开始。";
inline constexpr char kPanelFont[] = "Microsoft YaHei UI";
// The value box holds at most this many UTF-16 units.
inline constexpr std::size_t kInputUnits = 127;

struct PanelColours {
  platform::PanelRgb background;
  platform::PanelRgb text;
};
PanelColours panel_colours(bool dark);

// The DPI the layout uses: 96 when the system reports less than 97.
std::uint32_t layout_dpi(std::uint32_t reported);
// n logical pixels at this DPI, rounded: (n × D + 48) / 96.
std::int32_t scaled_px(std::int32_t n, std::uint32_t dpi);

struct PanelLayout {
  platform::PixelRect title;
  platform::PixelRect pad_hint;
  platform::PixelRect input_caption;
  platform::PixelRect input_box;
  platform::PixelRect heading;
  platform::PixelRect value;
  platform::PixelRect body;
  std::array<platform::PixelRect, kSlotCount> buttons{};
  bool operator==(const PanelLayout&) const = default;
};
// Where every control goes in a client area of this size (physical pixels, layout DPI).
PanelLayout calibration_layout(platform::PanelSize client, std::uint32_t dpi, bool hint_has_text,
                               bool value_has_text, bool input_shown);

// The value box's text as the request carries it: at most 127 UTF-16 units, a pair cut in half
// becoming U+FFFD.
std::string input_box_text(std::string_view utf8);

// Hands one request to the action step (the blocking pool's step by default).
using StepRunner = std::function<void(
    platform::Shell& app, const codec::Uuid& session_id, const BusyFlag& busy,
    const std::shared_ptr<app::CalibrationWindowCell>& link, ActionRequest request)>;

// Builds the panel in the shell's plain window with this native handle, registers it as the
// current panel and draws it once. On the UI thread.
game_calibration::WindowResult create_calibration_window(platform::Shell& app,
                                                         std::uintptr_t window,
                                                         const codec::Uuid& session_id, bool dark);
// The content builder the "game-calibration" window's command hands to `calibration_window_task`
// on the loop: `create_calibration_window` with these arguments.
game_calibration::WindowContent calibration_window_content(platform::Shell& app,
                                                           std::uintptr_t window,
                                                           codec::Uuid session_id, bool dark);
// The same on a given surface, with the step runner the panel's requests go to.
game_calibration::WindowResult build_calibration_window(
    platform::Shell& app, const std::shared_ptr<platform::PanelSurface>& surface,
    const codec::Uuid& session_id, bool dark, StepRunner run_step = {});

// Asks the registered panel to redraw; requests while one is pending are merged. Any thread.
void request_window_refresh(app::CalibrationWindowCell& link);

// One panel; owned by its window from the moment it is attached.
class CalibrationWindow final : public platform::PanelHandler {
 public:
  struct Text {
    platform::PanelControl control = 0;
    std::string cached;
  };
  struct ActionButton {
    platform::PanelControl control = 0;
    std::string label;
    CalibrationAction action;
    bool shown = false;
    bool enabled = true;
  };

  CalibrationWindow(platform::Shell& app, platform::PanelSurface& surface, codec::Uuid session_id,
                    bool dark, StepRunner run_step);
  ~CalibrationWindow() override;

  // Creates the controls; the failure's text.
  game_calibration::WindowResult create_controls();
  void refresh();
  void layout();
  void dispatch(const CalibrationAction& action, std::uint8_t pad);

  // PanelHandler
  void resized() override { layout(); }
  void message(platform::PanelMessage message) override;
  void button_down(platform::PanelControl button) override;
  void button_up(platform::PanelControl button, std::int32_t x, std::int32_t y) override;
  void capture_lost(platform::PanelControl button) override;
  void entry_activating() override;
  void destroyed() override;

  const codec::Uuid& session_id() const { return session_id_; }
  const BusyFlag& busy() const { return busy_; }
  bool input_shown() const { return input_shown_; }
  bool focus_lost() const { return focus_lost_; }
  platform::DesktopWindow restore_window() const { return restore_window_; }
  platform::DesktopWindow game_window() const { return game_window_; }
  const std::array<ActionButton, kSlotCount>& buttons() const { return buttons_; }
  const Text& title_label() const { return title_; }
  const Text& heading_label() const { return heading_; }
  const Text& value_label() const { return value_; }
  const Text& body_label() const { return body_; }
  const Text& pad_hint_label() const { return pad_hint_; }
  const Text& input_caption() const { return input_caption_; }
  const Text& input_box() const { return input_box_; }

 private:
  void set_text_if_changed(Text& text, std::string_view value);
  bool foreground_ready(const CalibrationAction& action);
  void apply(const CalibrationWindowView& view, const ViewContent& content);
  std::optional<std::size_t> slot_of(platform::PanelControl button) const;
  void delete_fonts();

  platform::Shell& app_;
  platform::PanelSurface& surface_;
  codec::Uuid session_id_;
  StepRunner run_step_;
  BusyFlag busy_ = std::make_shared<std::atomic<bool>>(false);
  Text title_, heading_, value_, body_, pad_hint_, input_caption_, input_box_;
  std::array<ActionButton, kSlotCount> buttons_{};
  platform::DesktopWindow restore_window_ = 0;
  platform::DesktopWindow game_window_ = 0;
  std::optional<std::array<platform::PanelFont, 3>> fonts_;
  float input_value_ = std::nanf("");
  PanelColours colours_;
  std::uint32_t font_dpi_ = 0;
  bool input_shown_ = false;
  bool focus_lost_ = false;
};

}  // namespace pivora::desktop::calibration
