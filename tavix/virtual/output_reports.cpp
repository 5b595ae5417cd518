#include "tavix/virtual/output_reports.h"

#include <algorithm>
#include <bit>

namespace tavix::virtual_devices {

namespace {

constexpr std::string_view kTriggerNames[2][7] = {
    {"trigger_r_mode", "trigger_r_start", "trigger_r_end", "trigger_r_strength", "trigger_r_freq",
     "trigger_r_strength2", "trigger_r_period"},
    {"trigger_l_mode", "trigger_l_start", "trigger_l_end", "trigger_l_strength", "trigger_l_freq",
     "trigger_l_strength2", "trigger_l_period"},
};

// Payload byte at 1-based position `p`, when the report holds it.
std::optional<std::uint8_t> byte_at(std::span<const std::uint8_t> report,
                                    std::optional<std::uint64_t> p) {
  if (!p || *p == 0 || *p > report.size()) return std::nullopt;
  return report[*p - 1];
}

bool holds(std::span<const std::uint8_t> report, std::uint64_t p) {
  return p != 0 && p <= report.size();
}

// Whether the report holds `count` bytes from 1-based position `p` on (no overflow for any p).
bool holds_run(std::span<const std::uint8_t> report, std::uint64_t p, std::uint64_t count) {
  return holds(report, p) && report.size() - p >= count - 1;
}

float player_led_level(std::uint8_t b) {
  switch (b & 0x1F) {
    case 0x00: return 0.0f;
    case 0x04: return 0.25f;
    case 0x0A: return 0.5f;
    case 0x15: return 0.75f;
    case 0x1B: return 1.0f;
    default: return std::min(1.0f, static_cast<float>(std::popcount(b & 0x1Fu)) * 0.25f);
  }
}

}  // namespace

TriggerEffect decode_trigger_effect(std::span<const std::uint8_t> b) {
  TriggerEffect e;
  if (b.size() < 10) return e;
  const unsigned zones = b[1] + 256u * b[2];
  const unsigned first = zones == 0 ? 0 : static_cast<unsigned>(std::countr_zero(zones));
  const unsigned last = zones == 0 ? 0 : 31u - static_cast<unsigned>(std::countl_zero(zones));
  const std::uint32_t word = b[3] | (std::uint32_t{b[4]} << 8) | (std::uint32_t{b[5]} << 16) |
                             (std::uint32_t{b[6]} << 24);
  auto level = [&](unsigned k) { return 3 * k < 32 ? (word >> (3 * k)) & 7u : 0u; };
  const unsigned hi = (b[3] >> 3) & 7u, lo = b[3] & 7u;
  auto frac = [](double v) { return static_cast<float>(std::min(v, 1.0)); };
  auto set = [&](int mode, double start, double end, double strength, double freq,
                 double strength2, double period) {
    e.values = {frac(mode / 6.0), frac(start),     frac(end),   frac(strength),
                frac(freq),       frac(strength2), frac(period)};
  };
  switch (b[0]) {
    case 0x21: set(2, first / 9.0, 0, level(first) / 7.0, 0, 0, 0); break;
    case 0x22: set(1, first / 9.0, last / 9.0, lo / 7.0, 0, hi / 7.0, 0); break;
    case 0x23: set(3, first / 9.0, last / 9.0, hi / 7.0, b[4] / 255.0, lo / 7.0, 0); break;
    case 0x25: set(4, first / 9.0, last / 9.0, std::min<unsigned>(b[3], 7) / 7.0, 0, 0, 0); break;
    case 0x26: set(6, first / 9.0, 0, level(first) / 7.0, b[9] / 255.0, 0, 0); break;
    case 0x27:
      set(5, first / 9.0, last / 9.0, lo / 7.0, b[4] / 255.0, hi / 7.0, b[5] / 255.0);
      break;
    default: break;
  }
  return e;
}

std::span<const FeedbackValue> read_output_reports(
    OutputFeedback& fb, const hidmaestro::DeviceModel& model, RumblePair& rumble,
    std::span<const std::span<const std::uint8_t>> reports) {
  const hidmaestro::ReportOffsets& at = model.offsets;
  const bool dualsense = model.id.find("dualsense") != std::string::npos;
  bool accepted = false;
  RumblePair peak;
  for (const auto report : reports) {
    const std::size_t n = report.size();
    // Rumble.
    const auto right = byte_at(report, at.right_motor);
    const auto left = byte_at(report, at.left_motor);
    if (right && left) {
      const bool take = !dualsense || (n > 0 && ((report[0] & 0x03) != 0 ||
                                                 (n >= 39 && (report[38] & 0x04) != 0)));
      if (take) {
        fb.last_rumble = {*right / 255.0f, *left / 255.0f};
        peak.large = accepted ? std::max(peak.large, fb.last_rumble.large) : fb.last_rumble.large;
        peak.small = accepted ? std::max(peak.small, fb.last_rumble.small) : fb.last_rumble.small;
        accepted = true;
      }
    }
    // Trigger effects, behind the flag byte ten before the right effect.
    if (at.right_trigger_effect && *at.right_trigger_effect >= 11) {
      const std::uint64_t p = *at.right_trigger_effect;
      if (const auto flags = byte_at(report, p - 10)) {
        if ((*flags & 0x04) != 0 && holds(report, p)) {
          fb.right_trigger = decode_trigger_effect(report.subspan(p - 1));
        }
        if ((*flags & 0x08) != 0 && at.left_trigger_effect &&
            holds(report, *at.left_trigger_effect)) {
          fb.left_trigger = decode_trigger_effect(report.subspan(*at.left_trigger_effect - 1));
        }
      }
    }
    // Light bar, unless its valid flag is present and clear.
    if (at.lightbar && holds_run(report, *at.lightbar, 3)) {
      const auto gate = dualsense ? byte_at(report, at.valid_flag1) : byte_at(report, at.valid_flag0);
      const std::uint8_t bit = dualsense ? 0x04 : 0x02;
      if (!gate || (*gate & bit) != 0) {
        const std::size_t l = *at.lightbar - 1;
        fb.light_bar = std::array<float, 3>{report[l] / 255.0f, report[l + 1] / 255.0f,
                                            report[l + 2] / 255.0f};
      }
    }
    fb.last_report.assign(report.begin(), report.end());
    fb.has_last_report = true;
  }

  if (accepted) {
    rumble = peak;
    fb.peak_pending = peak.large > fb.last_rumble.large + 0.01f ||
                      peak.small > fb.last_rumble.small + 0.01f;
  } else if (fb.peak_pending) {
    fb.peak_pending = false;
    rumble = fb.last_rumble;
  }

  if (fb.has_last_report) {
    const std::span<const std::uint8_t> last = fb.last_report;
    if (const auto b = byte_at(last, at.player_indicator)) fb.player_led = player_led_level(*b);
    if (const auto b = byte_at(last, at.mute_led)) fb.mic_led = std::min(1.0f, *b * 0.5f);
  }

  std::size_t count = 0;
  auto put = [&](std::string_view name, float v) {
    fb.values[count++] = {name, core::Signal::make_float(v)};
  };
  put("rumble_strong", rumble.large);
  put("rumble_weak", rumble.small);
  put("player_led", fb.player_led);
  put("mic_led", fb.mic_led);
  if (fb.light_bar) {
    put("lightbar_r", (*fb.light_bar)[0]);
    put("lightbar_g", (*fb.light_bar)[1]);
    put("lightbar_b", (*fb.light_bar)[2]);
  }
  const std::optional<TriggerEffect>* effects[2] = {&fb.right_trigger, &fb.left_trigger};
  for (int side = 0; side < 2; ++side) {
    if (!*effects[side]) continue;
    for (int i = 0; i < 7; ++i) put(kTriggerNames[side][i], (*effects[side])->values[i]);
  }
  return std::span<const FeedbackValue>(fb.values).first(count);
}

}  // namespace tavix::virtual_devices
