#include "tavix/usbip/audio.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tavix::usbip {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr milliseconds kCatchUpWindow{50};
constexpr milliseconds kHousekeepingPeriod{50};
constexpr milliseconds kAutoActivationHold{200};
constexpr milliseconds kIdleWait{250};
constexpr nanoseconds kSpinMargin{200'000};

constexpr std::uint8_t kMuteControl = 1;
constexpr std::uint8_t kVolumeControl = 2;

void pause_hint() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

}  // namespace

void PacingTimer::wait(nanoseconds duration) {
  auto ms = std::chrono::duration_cast<milliseconds>(duration);
  ms = std::clamp(ms, milliseconds(1), milliseconds(60'000));
  if (timer_) {
    auto result = timer_->wait(duration, ms + milliseconds(50));
    if (result != pivora::platform::WakeableTimer::WaitResult::failed) return;
  }
  pivora::platform::sleep_until(std::chrono::steady_clock::now() + duration);
}

void PacingTimer::wake() {
  if (timer_) timer_->wake();
}

AudioStreams::AudioStreams(const std::vector<StreamRecord>& streams,
                           const std::vector<AudioControlRecord>& controls,
                           IsoCompletion completion, Options options)
    : clock_(options.clock ? *options.clock : pivora::platform::system_monotonic_clock()),
      completion_(std::move(completion)) {
  epoch_ = clock_.now();
  housekeeping_ = epoch_;
  for (const StreamRecord& s : streams) {
    if (s.in) {
      if (in_bytes_per_ms_ == 0 && s.channels != 0) {
        in_bytes_per_ms_ = static_cast<std::uint32_t>(s.bits_per_sample / 8) * s.channels *
                           (s.sample_rate_hz / 1000);
      }
      break;
    }
  }
  for (const StreamRecord& s : streams) {
    if (!s.in) {
      has_out_stream_ = true;
      out_interface_ = s.interface_number;
      break;
    }
  }
  for (const AudioControlRecord& c : controls) {
    units_.insert(c.unit_id);
    current_[{c.unit_id, kMuteControl, 0}] = c.mute_cur;
    current_[{c.unit_id, kVolumeControl, 0}] = c.volume_cur_raw;
    ranges_[{c.unit_id, kVolumeControl, 0}] =
        Range{c.volume_min_raw, c.volume_max_raw, c.volume_res_raw};
  }
  pending_.reserve(kMaxPendingIsoUrbs);
  due_.reserve(kMaxPendingIsoUrbs);
  timer_ = std::make_unique<PacingTimer>(pivora::platform::open_wakeable_timer());
  if (options.start_worker) {
    try {
      worker_ = std::thread([this] { run_worker(); });
    } catch (...) {
      // Without the worker the device still serves everything but isochronous completions.
    }
  }
}

AudioStreams::~AudioStreams() {
  stop_.store(true);
  timer_->wake();
  if (worker_.joinable()) worker_.join();
}

bool AudioStreams::submit(IsoUrb urb) {
  Instant now = clock_.now();
  {
    std::lock_guard lock(state_mutex_);
    if (pending_.size() >= kMaxPendingIsoUrbs) return false;
    urb.generation = generation_;
    auto& next = next_due_[urb.in ? 1 : 0];
    Instant start = next && *next + kCatchUpWindow >= now ? *next : now;
    Instant deadline = start + milliseconds(urb.packets.size());
    next = deadline;
    urb.deadline = deadline;
    if (urb.alt_setting != 0 && !explicitly_set_.contains(urb.interface_number)) {
      last_urb_time_[urb.interface_number] = now;
      auto& alt = alt_settings_[urb.interface_number];
      if (alt == 0) {
        alt = urb.alt_setting;
        auto_activated_.insert(urb.interface_number);
      }
    }
    pending_.push_back(std::move(urb));
  }
  timer_->wake();
  return true;
}

bool AudioStreams::unlink(std::uint32_t seqnum) {
  std::lock_guard lock(state_mutex_);
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [&](const IsoUrb& u) { return u.seqnum == seqnum; });
  if (it == pending_.end()) return false;
  pending_.erase(it);
  return true;
}

void AudioStreams::reset() {
  std::lock_guard sink_lock(sink_mutex_);
  {
    std::lock_guard lock(state_mutex_);
    pending_.clear();
    ++generation_;
  }
  if (sink_) sink_({});
}

void AudioStreams::stop_interface(std::uint8_t interface_number) {
  std::lock_guard sink_lock(sink_mutex_);
  bool notify = false;
  {
    std::lock_guard lock(state_mutex_);
    alt_settings_[interface_number] = 0;
    auto_activated_.erase(interface_number);
    next_due_ = {};
    if (has_out_stream_ && interface_number == out_interface_) {
      ++generation_;
      notify = true;
    }
  }
  if (notify && sink_) sink_({});
}

void AudioStreams::set_interface(std::uint8_t interface_number, std::uint8_t alt_setting) {
  std::lock_guard sink_lock(sink_mutex_);
  bool notify = false;
  {
    std::lock_guard lock(state_mutex_);
    if (has_out_stream_ && interface_number == out_interface_) {
      auto it = alt_settings_.find(interface_number);
      bool changed = it != alt_settings_.end() ? it->second != alt_setting : alt_setting != 0;
      if (changed) {
        ++generation_;
        notify = true;
      }
    }
    explicitly_set_.insert(interface_number);
    alt_settings_[interface_number] = alt_setting;
    auto_activated_.erase(interface_number);
    if (alt_setting == 0) next_due_ = {};
  }
  if (notify && sink_) sink_({});
}

std::uint8_t AudioStreams::current_alt_setting(std::uint8_t interface_number) {
  std::lock_guard lock(state_mutex_);
  auto it = alt_settings_.find(interface_number);
  return it == alt_settings_.end() ? 0 : it->second;
}

std::optional<ControlValue> AudioStreams::get_control(std::uint8_t request, std::uint8_t unit,
                                                      std::uint8_t selector, std::uint8_t channel,
                                                      std::uint16_t w_length) {
  std::lock_guard lock(state_mutex_);
  if (!units_.contains(unit)) return std::nullopt;
  ControlKey key{unit, selector, channel};
  std::int16_t value = 0;
  if (request == 0x81) {
    auto it = current_.find(key);
    if (it == current_.end()) return std::nullopt;
    value = it->second;
  } else if (request >= 0x82 && request <= 0x84) {
    auto it = ranges_.find(key);
    if (it == ranges_.end()) return std::nullopt;
    value = request == 0x82 ? it->second.min : request == 0x83 ? it->second.max : it->second.res;
  } else {
    return std::nullopt;
  }
  auto bits = static_cast<std::uint16_t>(value);
  ControlValue out;
  out.bytes = {static_cast<std::uint8_t>(bits & 0xFF), static_cast<std::uint8_t>(bits >> 8)};
  out.size = w_length > 1 ? 2 : 1;
  return out;
}

bool AudioStreams::set_control(std::uint8_t unit, std::uint8_t selector, std::uint8_t channel,
                               std::span<const std::uint8_t> data) {
  std::lock_guard lock(state_mutex_);
  if (!units_.contains(unit)) return false;
  auto it = current_.find({unit, selector, channel});
  if (it == current_.end()) return false;
  std::uint16_t bits = 0;
  if (data.size() >= 2) {
    bits = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  } else if (data.size() == 1) {
    bits = data[0];
  }
  it->second = static_cast<std::int16_t>(bits);
  return true;
}

void AudioStreams::set_audio_sink(AudioSink sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(sink);
}

std::size_t AudioStreams::pending_count() {
  std::lock_guard lock(state_mutex_);
  return pending_.size();
}

std::optional<Instant> AudioStreams::service(Instant now) {
  std::optional<Instant> earliest;
  due_.clear();
  {
    std::lock_guard lock(state_mutex_);
    if (!housekeeping_ || now >= *housekeeping_) {
      housekeeping_ = now + kHousekeepingPeriod;
      for (auto it = auto_activated_.begin(); it != auto_activated_.end();) {
        auto last = last_urb_time_.find(*it);
        if (last == last_urb_time_.end() || now - last->second > kAutoActivationHold) {
          alt_settings_[*it] = 0;
          it = auto_activated_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->deadline <= now) {
        auto ms = std::chrono::duration_cast<milliseconds>(it->deadline - epoch_).count();
        it->start_frame = static_cast<std::uint32_t>(ms);
        due_.push_back(std::move(*it));
        it = pending_.erase(it);
      } else {
        if (!earliest || it->deadline < *earliest) earliest = it->deadline;
        ++it;
      }
    }
  }
  for (IsoUrb& urb : due_) complete(urb);
  due_.clear();
  return earliest;
}

void AudioStreams::complete(IsoUrb& urb) {
  if (urb.in) {
    std::uint32_t length = in_bytes_per_ms_;
    if (!urb.packets.empty()) {
      std::uint32_t first = std::min(urb.packets.front().length, in_bytes_per_ms_);
      if (first != 0) length = first;
    }
    scratch_.assign(static_cast<std::size_t>(length) * urb.packets.size(), 0);
    completion_(urb, scratch_, length);
    return;
  }
  if (urb.has_out_data && !urb.out_data.empty()) {
    std::lock_guard sink_lock(sink_mutex_);
    bool current;
    {
      std::lock_guard lock(state_mutex_);
      current = urb.generation == generation_;
    }
    if (sink_ && current) {
      scratch_.clear();
      bool ok = !urb.packets.empty();
      std::uint64_t end = 0;
      for (const IsoPacket& p : urb.packets) {
        std::uint64_t stop = std::uint64_t{p.offset} + p.length;
        if (p.offset < end || p.length % 8 != 0 || stop > urb.out_data.size()) {
          ok = false;
          break;
        }
        scratch_.insert(scratch_.end(), urb.out_data.begin() + p.offset,
                        urb.out_data.begin() + static_cast<std::ptrdiff_t>(stop));
        end = stop;
      }
      if (ok) {
        sink_(scratch_);
      } else {
        sink_({});
      }
    }
  }
  completion_(urb, {}, 0);
}

void AudioStreams::run_worker() {
  pivora::platform::set_thread_name("usbip-audio");
  pivora::platform::set_minimal_timer_slack();
  try {
    while (!stop_.load()) {
      std::optional<Instant> earliest = service(clock_.now());
      if (!earliest) {
        timer_->wait(kIdleWait);
        continue;
      }
      Instant now = clock_.now();
      nanoseconds remaining = *earliest > now ? *earliest - now : nanoseconds(0);
      if (remaining > kSpinMargin) {
        timer_->wait(remaining - kSpinMargin);
      } else {
        while (!stop_.load() && clock_.now() < *earliest) pause_hint();
      }
    }
  } catch (...) {
    // A failure here (out of memory in a completion) stops pacing; the device keeps serving the
    // rest, and the host sees its isochronous URBs unanswered.
  }
}

}  // namespace tavix::usbip
