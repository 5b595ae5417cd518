#pragma once

// The configuration notice: when a profile is applied, its name shows for a while in a small
// popup near the bottom-right corner of the screen, above every window, then fades out. It never
// takes the focus and lets clicks through. One thread owns the popup; callers only hand it a
// text through the shared state and wake it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app/app_state.h"
#include "desktop/settings/settings.h"
#include "pivora/platform/notice_surface.h"
#include "pivora/platform/timers.h"

namespace pivora::desktop::notice {

inline constexpr char kNoticeUnavailable[] = "配置提示暂不可用";
inline constexpr char kNoticeThreadUnavailable[] = "配置提示线程不可用";
inline constexpr char kAppExiting[] = "应用正在退出";
inline constexpr std::size_t kMaxNoticeCharacters = 80;
inline constexpr std::uint8_t kNoticeAlpha = 245;
inline constexpr std::chrono::milliseconds kFadeTime{220};

// The text on one line: no control characters (C0, DEL, C1), at most 80 characters.
std::string clean_notice_text(std::string_view text);
// The display time, limited to 1 to 8 s.
std::chrono::milliseconds notice_duration(std::uint32_t duration_ms);
// 1 below 97 DPI, else DPI / 96.
double notice_scale(std::uint32_t dpi);
// n scaled pixels, to the nearest pixel (halves away from zero).
std::int32_t scaled(double n, double scale);
// Size and place on the work area for a text of this width (none: the widest notice).
platform::NoticeLook notice_look(std::string text, const platform::PixelRect& work_area,
                                 double scale, std::optional<std::int32_t> text_width);
// Full opacity until the last 220 ms, then fading to 0.
std::uint8_t notice_alpha(std::chrono::nanoseconds remaining);

// Hands the text to the notice thread (replacing one not yet shown); nothing when notices are
// off. Fails once the thread has ended with an error, or while the application exits.
std::expected<void, std::string> show_configuration_notice(app::NoticeState& state,
                                                           const Settings& settings,
                                                           std::string_view text);
// Hides a shown notice at once (the settings changed).
void reset_configuration_notice(app::NoticeState& state);

// The notice thread's work between waits: takes what callers left, shows, fades and hides.
class NoticeDisplay {
 public:
  explicit NoticeDisplay(platform::NoticeSurface& surface) : surface_(surface) {}
  enum class Step { idle, showing, closing };
  // One pass at `now`: the state's waiting text, reset and closing are taken under its lock.
  Step step(app::NoticeState& state, platform::MonoInstant now);

 private:
  platform::NoticeSurface& surface_;
  std::optional<platform::MonoInstant> deadline_;
  std::uint8_t alpha_ = 0;
};

// The thread body: runs until closing; 250 ms waits while nothing shows, 16 ms while a notice
// fades. A failure ends it with "配置提示线程不可用" stored for later callers.
void notice_window_thread(std::shared_ptr<app::NoticeState> state,
                          std::shared_ptr<platform::NoticeSurface> surface,
                          platform::MonotonicClock& clock);

}  // namespace pivora::desktop::notice
