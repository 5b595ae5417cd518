#include "engine/dualsense_relay.h"

#include <future>

#include <fmt/format.h>

#include "codec/utf16.h"
#include "engine/feedback_relay.h"
#include "tavix/devices/device_nodes.h"

namespace pivora::engine {
namespace {

using platform::HResult;

constexpr std::chrono::milliseconds kFullBufferRetry{3};

}  // namespace

void clear_pending_chunks(feedback::RelayControl& control) {
  control.queue.clear();
  control.queued_bytes = 0;
  control.reset = true;
}

void push_relay_pcm(feedback::RelayControl& control, platform::MonotonicClock& clock,
                    std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    {
      std::lock_guard lock(control.mutex);
      clear_pending_chunks(control);
    }
    control.wake.notify_all();
    return;
  }
  if (bytes.size() % platform::kRelayFrameBytes != 0 || bytes.size() > kRelayQueueLimit) return;
  const auto now = clock.now();
  {
    std::unique_lock lock(control.mutex, std::try_to_lock);
    // The audio thread never waits for the worker or the tick: a busy lock drops the block.
    if (!lock.owns_lock()) return;
    if (!control.active || control.stop_requested || control.failure) return;
    while (control.queued_bytes + bytes.size() > kRelayQueueLimit) {
      control.queued_bytes -= control.queue.front().bytes.size();
      control.queue.pop_front();
    }
    control.queue.push_back(
        feedback::RelayChunk{now, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    control.queued_bytes += bytes.size();
  }
  control.wake.notify_all();
}

std::optional<HResult> DualSenseRelay::apply_settings(float gain, bool active) {
  feedback::RelayControl& control = worker_.control();
  bool wake = false;
  std::optional<HResult> failure;
  {
    std::lock_guard lock(control.mutex);
    control.gain = gain;
    if (control.active != active) {
      control.active = active;
      if (!active) clear_pending_chunks(control);
      wake = true;
    }
    failure = control.failure;
  }
  if (wake) control.wake.notify_all();
  return failure;
}

void run_relay_worker(feedback::RelayControl& control, const std::function<void(HResult)>& ready,
                      const RelayOptions& options, const platform::Guid& container) {
  platform::MonotonicClock& clock =
      options.clock != nullptr ? *options.clock : platform::system_monotonic_clock();
  auto nodes = options.nodes;
  auto opened = platform::open_audio_endpoint(
      options.audio,
      [&](std::u16string_view id) {
        const auto text = codec::utf8_from_utf16(id);
        return nodes && text && endpoint_in_container(*nodes, *text, container);
      },
      true, true);
  ready(opened.result);
  if (!platform::succeeded(opened.result)) return;
  platform::AudioEndpoint& endpoint = *opened.endpoint;

  std::unique_lock lock(control.mutex);
  std::optional<feedback::RelayChunk> current;
  std::size_t offset = 0;
  while (!control.stop_requested) {
    if (control.reset) {
      control.reset = false;
      current.reset();
      lock.unlock();
      const HResult hr = platform::reset_endpoint(endpoint);
      lock.lock();
      if (!platform::succeeded(hr)) {
        control.failure = hr;
        break;
      }
      continue;
    }
    if (!current) {
      if (control.queue.empty()) {
        control.wake.wait(lock);
        continue;
      }
      current = std::move(control.queue.front());
      control.queue.pop_front();
      control.queued_bytes -= current->bytes.size();
      offset = 0;
    }
    if (clock.now() - current->pushed > kRelayMaxAge) {
      current.reset();
      continue;
    }
    const float gain = control.gain;
    lock.unlock();
    const auto written =
        platform::write_frames(endpoint, std::span(current->bytes).subspan(offset), gain);
    lock.lock();
    if (!platform::succeeded(written.result)) {
      control.failure = written.result;
      break;
    }
    offset += std::size_t{written.frames} * platform::kRelayFrameBytes;
    if (offset >= current->bytes.size()) current.reset();
    if (written.frames == 0 && !control.reset && !control.stop_requested) {
      control.wake.wait_for(lock, kFullBufferRetry);
    }
  }
  lock.unlock();
  platform::close_endpoint(std::move(opened.endpoint));
}

std::expected<std::unique_ptr<DualSenseRelay>, codec::Error> DualSenseRelay::open(
    std::string_view hid_path, const RelayOptions& options) {
  const auto container = options.nodes
                             ? tavix::devices::interface_container_id(*options.nodes, hid_path)
                             : std::nullopt;
  if (!container) return std::unexpected(codec::Error("无法定位实体 DualSense USB 音频设备"));
  platform::MonotonicClock& clock =
      options.clock != nullptr ? *options.clock : platform::system_monotonic_clock();

  // Capacity one: the worker sends exactly one result.
  auto ready = std::make_shared<std::promise<HResult>>();
  auto result = ready->get_future();
  std::optional<feedback::RelayWorker> worker;
  try {
    worker.emplace(feedback::RelayWorker::spawn(
        [ready, options, c = *container](feedback::RelayControl& control) {
          platform::set_thread_name("dualsense-speaker");
          run_relay_worker(
              control, [&](HResult hr) { ready->set_value(hr); }, options, c);
        }));
  } catch (const std::exception& e) {
    return std::unexpected(codec::Error(e.what()));
  }
  // The worker holds the only other reference: once it ends without answering, the wait ends.
  ready.reset();
  HResult hr = 0;
  try {
    hr = result.get();
  } catch (const std::exception& e) {
    return std::unexpected(codec::Error(e.what()));
  }
  if (!platform::succeeded(hr)) {
    return std::unexpected(codec::Error(
        fmt::format("未能打开所选 DualSense 的 USB 音频端点；原生握把触觉需要四声道 ({})",
                    platform::format_hresult(hr))));
  }
  return std::make_unique<DualSenseRelay>(std::move(*worker), clock);
}

}  // namespace pivora::engine
