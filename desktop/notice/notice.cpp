#include "desktop/notice/notice.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "codec/utf8.h"

namespace pivora::desktop::notice {

namespace {

constexpr std::uint32_t kMinDurationMs = 1000;
constexpr std::uint32_t kMaxDurationMs = 8000;
constexpr double kHeight = 32;
constexpr double kMaxWidth = 280;
constexpr double kInset = 12;
constexpr double kMargin = 14;
constexpr double kFont = 14;
constexpr double kCorner = 12;
constexpr auto kIdleWait = std::chrono::milliseconds(250);
constexpr auto kFadeWait = std::chrono::milliseconds(16);

bool kept(std::uint32_t cp) {
  return cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

std::string clean_notice_text(std::string_view text) {
  using codec::utf8_detail::decode;
  using codec::utf8_detail::lead_length;
  std::string out;
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size() && count < kMaxNoticeCharacters;) {
    std::size_t len = lead_length(static_cast<unsigned char>(text[at]));
    if (len == 0 || at + len > text.size()) {
      ++at;  // not UTF-8: nothing to show for this byte
      continue;
    }
    if (kept(decode(text, at, len))) {
      out.append(text.substr(at, len));
      ++count;
    }
    at += len;
  }
  return out;
}

std::chrono::milliseconds notice_duration(std::uint32_t duration_ms) {
  return std::chrono::milliseconds(std::clamp(duration_ms, kMinDurationMs, kMaxDurationMs));
}

double notice_scale(std::uint32_t dpi) {
  return dpi < 97 ? 1.0 : dpi / 96.0;
}

std::int32_t scaled(double n, double scale) {
  return static_cast<std::int32_t>(std::round(n * scale));
}

platform::NoticeLook notice_look(std::string text, const platform::PixelRect& work_area,
                                 double scale, std::optional<std::int32_t> text_width) {
  const std::int32_t inset = scaled(kInset, scale);
  const std::int32_t wanted = text_width ? *text_width + 2 * inset : scaled(kMaxWidth, scale);
  const std::int32_t height = std::max(1, std::min(scaled(kHeight, scale), work_area.height));
  const std::int32_t width =
      std::max(1, std::min({scaled(kMaxWidth, scale), wanted, work_area.width}));
  const std::int32_t margin = scaled(kMargin, scale);
  const std::int32_t x = std::max(work_area.x, work_area.x + work_area.width - margin - width);
  const std::int32_t y = std::max(work_area.y, work_area.y + work_area.height - margin - height);
  return {std::move(text),        {x, y, width, height},
          scaled(kFont, scale),   std::min(inset, width / 3),
          scaled(kCorner, scale), kNoticeAlpha};
}

std::uint8_t notice_alpha(std::chrono::nanoseconds remaining) {
  if (remaining >= kFadeTime) return kNoticeAlpha;
  if (remaining <= std::chrono::nanoseconds::zero()) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count();
  return static_cast<std::uint8_t>(ms * kNoticeAlpha / kFadeTime.count());
}

std::expected<void, std::string> show_configuration_notice(app::NoticeState& state,
                                                           const Settings& settings,
                                                           std::string_view text) {
  if (!settings.overlay_enabled) return {};
  std::lock_guard lock(state.lock);
  if (state.error) return std::unexpected(*state.error);
  if (state.closing) return std::unexpected(kAppExiting);
  state.reset = false;
  state.pending = clean_notice_text(text);
  state.duration = notice_duration(settings.overlay_duration_ms);
  state.wake.notify_all();
  return {};
}

void reset_configuration_notice(app::NoticeState& state) {
  std::lock_guard lock(state.lock);
  state.pending.reset();
  state.reset = true;
  state.wake.notify_all();
}

NoticeDisplay::Step NoticeDisplay::step(app::NoticeState& state, platform::MonoInstant now) {
  std::optional<std::string> text;
  bool reset = false;
  std::chrono::milliseconds duration{};
  {
    std::lock_guard lock(state.lock);
    text = std::exchange(state.pending, std::nullopt);
    reset = std::exchange(state.reset, false);
    duration = state.duration;
    if (state.closing) {
      surface_.hide();
      return Step::closing;
    }
  }
  if (reset) {
    surface_.hide();
    deadline_.reset();
  }
  if (text) {
    // Without the monitor's information this notice is dropped; later ones are tried anew.
    if (const auto monitor = surface_.foreground_monitor()) {
      const double scale = notice_scale(monitor->dpi);
      const auto width = surface_.text_width(*text, scaled(kFont, scale));
      surface_.show(notice_look(std::move(*text), monitor->work_area, scale, width));
      deadline_ = now + duration;
      alpha_ = kNoticeAlpha;
    }
  }
  if (!deadline_) return Step::idle;
  const auto remaining = *deadline_ - now;
  if (remaining <= platform::MonoInstant::duration::zero()) {
    surface_.hide();
    deadline_.reset();
    return Step::idle;
  }
  if (const std::uint8_t alpha = notice_alpha(remaining); alpha != alpha_) {
    alpha_ = alpha;
    surface_.set_alpha(alpha);
  }
  return Step::showing;
}

void notice_window_thread(std::shared_ptr<app::NoticeState> state,
                          std::shared_ptr<platform::NoticeSurface> surface,
                          platform::MonotonicClock& clock) {
  try {
    NoticeDisplay display(*surface);
    for (;;) {
      const auto step = display.step(*state, clock.now());
      if (step == NoticeDisplay::Step::closing) return;
      std::unique_lock lock(state->lock);
      if (state->pending || state->reset || state->closing) continue;
      state->wake.wait_for(lock, step == NoticeDisplay::Step::showing ? kFadeWait : kIdleWait);
    }
  } catch (...) {
    std::lock_guard lock(state->lock);
    state->error = kNoticeThreadUnavailable;
  }
}

}  // namespace pivora::desktop::notice
