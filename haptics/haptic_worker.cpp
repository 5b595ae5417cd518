#include "haptics/haptic_worker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace pivora::haptics {

bool physical_output_disabled() {
  const char* hidapi = std::getenv("SDL_JOYSTICK_HIDAPI");
  return (hidapi != nullptr && std::string_view(hidapi) == "0") ||
         std::getenv("PIVORA_DISABLE_PHYSICAL") != nullptr;
}

std::optional<codec::Error> hid_path_error(std::string_view path) {
  const auto zero = path.find('\0');
  if (zero == std::string_view::npos) return std::nullopt;
  return codec::Error("Invalid HID path", {"zero byte at position " + std::to_string(zero)});
}

WorkerShared new_worker_status(platform::MonotonicClock& clock) {
  return WorkerShared{std::make_shared<HapticShared>(clock), std::make_shared<HapticGeneration>(0)};
}

namespace {

void drop_queue(HapticShared& shared) {
  shared.queue.clear();
  shared.queued_bytes = 0;
}

float finite_or_zero(float v) {
  return std::isfinite(v) ? v : 0.0f;
}

}  // namespace

void apply_haptic_settings(HapticShared& shared, HapticGeneration& generation, bool enabled,
                           float gain, std::array<float, 2> levels) {
  const MonoInstant now = shared.clock->now();
  std::lock_guard lock(shared.lock);
  if (enabled != shared.enabled) {
    drop_queue(shared);
    generation.fetch_add(1);
  }
  shared.enabled = enabled;
  shared.gain = std::clamp(finite_or_zero(gain), 0.0f, 2.0f);
  for (std::size_t i = 0; i < 2; ++i) {
    shared.levels[i] = enabled ? std::clamp(finite_or_zero(levels[i]), 0.0f, 1.0f) : 0.0f;
  }
  shared.settings_time = now;
}

records::HapticStatus haptic_status(HapticShared& shared) {
  std::lock_guard lock(shared.lock);
  return records::HapticStatus{shared.state,
                               shared.received_frames,
                               shared.sent_packets,
                               shared.dropped_frames,
                               shared.underrun_samples,
                               shared.clipped_samples,
                               shared.queued_ms,
                               shared.error};
}

void push_haptic_pcm(HapticShared& shared, HapticGeneration& generation,
                     std::span<const std::uint8_t> block) {
  const MonoInstant now = shared.clock->now();
  std::unique_lock lock(shared.lock, std::try_to_lock);
  if (!lock.owns_lock()) {
    // The block is lost: the worker must not join the audio on either side of the gap.
    generation.fetch_add(1);
    return;
  }
  if (!shared.enabled || now - shared.settings_time > kHapticSettingsLifetime) return;
  std::size_t length = block.size();
  if (length == 0 || length % kPcmFrameBytes != 0) {
    drop_queue(shared);
    generation.fetch_add(1);
    return;
  }
  shared.received_frames += length / kPcmFrameBytes;
  if (length > kHapticQueueLimitBytes || shared.queued_bytes + length > kHapticQueueLimitBytes) {
    shared.dropped_frames += shared.queued_bytes / kPcmFrameBytes;
    drop_queue(shared);
    generation.fetch_add(1);
  }
  const std::size_t excess = length > kHapticQueueLimitBytes ? length - kHapticQueueLimitBytes : 0;
  shared.dropped_frames += excess / kPcmFrameBytes;
  const auto kept = block.subspan(excess);
  shared.queued_bytes += kept.size();
  shared.queue.push_back(
      PcmChunk{std::vector<std::uint8_t>(kept.begin(), kept.end()), now, generation.load()});
}

void split_timed_frames(std::span<const std::uint8_t> bytes, std::size_t frame_size,
                        MonoInstant arrival, std::vector<TimedFrame>& out) {
  if (frame_size < 4) return;
  for (std::size_t at = 0; at + frame_size <= bytes.size(); at += frame_size) {
    TimedFrame frame{arrival, {}};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 4, frame.head.begin());
    out.push_back(frame);
  }
}

HapticWorker::HapticWorker(HapticWorkerContext context, std::shared_ptr<std::atomic<bool>> escaped,
                           std::thread thread)
    : context_(std::move(context)), escaped_(std::move(escaped)), thread_(std::move(thread)) {}

std::expected<HapticWorker, codec::Error> HapticWorker::spawn(
    std::string_view thread_name, WorkerShared worker,
    std::function<void(const HapticWorkerContext&)> body) {
  HapticWorkerContext context{std::move(worker), std::make_shared<std::atomic<bool>>(false)};
  auto escaped = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([context, escaped, name = std::string(thread_name), body = std::move(body)] {
      try {
        platform::set_thread_name(name);
        body(context);
      } catch (...) {
        // Nothing may cross the thread's edge: the owner learns of it when it stops the worker.
        escaped->store(true);
      }
    });
    return HapticWorker(std::move(context), std::move(escaped), std::move(thread));
  } catch (const std::system_error& e) {
    return std::unexpected(codec::Error("Start haptic worker", {e.what()}));
  }
}

HapticWorker& HapticWorker::operator=(HapticWorker&& other) noexcept {
  if (this != &other) {
    if (context_.stop) (void)stop();
    context_ = std::move(other.context_);
    escaped_ = std::move(other.escaped_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

HapticWorker::~HapticWorker() {
  if (context_.stop) (void)stop();
}

void HapticWorker::apply_settings(bool enabled, float gain, std::array<float, 2> levels) {
  apply_haptic_settings(*context_.worker.shared, *context_.worker.generation, enabled, gain,
                        levels);
}

records::HapticStatus HapticWorker::status() const {
  return haptic_status(*context_.worker.shared);
}

std::optional<std::vector<std::uint8_t>> HapticWorker::identity() const {
  std::lock_guard lock(context_.worker.shared->lock);
  return context_.worker.shared->identity;
}

std::expected<void, codec::Error> HapticWorker::stop() {
  disable();
  context_.stop->store(true);
  if (thread_.joinable()) thread_.join();
  if (escaped_->load()) return std::unexpected(codec::Error("Haptic worker failed"));
  records::HapticStatus last = status();
  if (last.error) return std::unexpected(codec::Error(std::move(*last.error)));
  return {};
}

}  // namespace pivora::haptics
