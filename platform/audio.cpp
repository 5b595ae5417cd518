#include "pivora/platform/audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace pivora::platform {
namespace {

// 20 ms in 100-ns units.
constexpr std::int64_t kBufferDuration = 200000;

std::int16_t sample_at(const std::uint8_t* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

void store_sample(std::uint8_t* p, std::int16_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  p[0] = static_cast<std::uint8_t>(bits & 0xFF);
  p[1] = static_cast<std::uint8_t>(bits >> 8);
}

// sample × gain, clamped to the 16-bit range and truncated toward zero; a product that is not a
// number (a NaN gain) is silence rather than an undefined conversion.
std::int16_t scaled(std::int16_t sample, float gain) {
  const float v = static_cast<float>(sample) * gain;
  if (std::isnan(v)) return 0;
  return static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

}  // namespace

std::string format_hresult(HResult result) {
  return fmt::format("0x{:08x}", static_cast<std::uint32_t>(result));
}

StreamFormat StreamFormat::pcm16(std::uint16_t channels) {
  StreamFormat f;
  f.channels = channels;
  f.avg_bytes_per_sec = channels * 96000u;
  f.block_align = static_cast<std::uint16_t>(channels * 2);
  f.channel_mask = channels == 4 ? 0x33u : 0x3u;
  return f;
}

OpenedEndpoint open_audio_endpoint(const std::shared_ptr<AudioSystem>& system,
                                   const EndpointFilter& filter, bool copy_speaker,
                                   bool copy_haptics) {
  if (const HResult hr = system->initialize_com(); !succeeded(hr)) return {hr, nullptr};
  auto fail = [&](HResult hr) {
    system->uninitialize_com();
    return OpenedEndpoint{hr, nullptr};
  };

  std::vector<std::unique_ptr<AudioRenderDevice>> devices;
  if (const HResult hr = system->active_render_devices(devices); !succeeded(hr)) return fail(hr);

  for (auto& device : devices) {
    const auto id = device->id();
    if (!id || !filter(*id)) continue;
    std::unique_ptr<AudioClient> client;
    if (const HResult hr = device->activate(client); !succeeded(hr)) return fail(hr);
    std::uint16_t channels = 0;
    if (const HResult hr = client->mix_format_channels(channels); !succeeded(hr)) return fail(hr);
    if (channels != 2 && channels != 4) continue;
    if (copy_haptics && channels != 4) continue;

    if (const HResult hr = client->initialize(StreamFormat::pcm16(channels), kBufferDuration);
        !succeeded(hr)) {
      return fail(hr);
    }
    std::uint32_t buffer_frames = 0;
    if (const HResult hr = client->buffer_size(buffer_frames); !succeeded(hr)) return fail(hr);
    if (const HResult hr = client->open_render_service(); !succeeded(hr)) return fail(hr);

    auto endpoint = std::make_unique<AudioEndpoint>();
    endpoint->system = system;
    endpoint->client = std::move(client);
    endpoint->buffer_frames = buffer_frames;
    endpoint->channels = channels;
    endpoint->copy_speaker = copy_speaker;
    endpoint->copy_haptics = copy_haptics;
    return {0, std::move(endpoint)};
  }
  return fail(kElementNotFound);
}

WrittenFrames write_frames(AudioEndpoint& endpoint, std::span<const std::uint8_t> frames,
                           float gain) {
  std::uint32_t padding = 0;
  if (const HResult hr = endpoint.client->current_padding(padding); !succeeded(hr)) return {hr, 0};
  const std::uint32_t room =
      padding < endpoint.buffer_frames ? endpoint.buffer_frames - padding : 0;
  const std::size_t available = frames.size() / kRelayFrameBytes;
  const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(room, available));
  if (n == 0) return {0, 0};

  std::uint8_t* out = nullptr;
  if (const HResult hr = endpoint.client->get_buffer(n, out); !succeeded(hr)) return {hr, n};
  const std::size_t stride = std::size_t{endpoint.channels} * 2;
  std::memset(out, 0, n * stride);
  const bool haptics = endpoint.copy_haptics && endpoint.channels >= 4;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t* in = frames.data() + i * kRelayFrameBytes;
    std::uint8_t* o = out + i * stride;
    if (endpoint.copy_speaker) std::memcpy(o, in, 4);
    if (haptics) {
      store_sample(o + 4, scaled(sample_at(in + 4), gain));
      store_sample(o + 6, scaled(sample_at(in + 6), gain));
    }
  }
  if (const HResult hr = endpoint.client->release_buffer(n); !succeeded(hr)) return {hr, n};
  if (!endpoint.started) {
    if (const HResult hr = endpoint.client->start(); !succeeded(hr)) return {hr, n};
    endpoint.started = true;
  }
  return {0, n};
}

HResult reset_endpoint(AudioEndpoint& endpoint) {
  if (!endpoint.started) return 0;
  if (const HResult hr = endpoint.client->stop(); !succeeded(hr)) return hr;
  const HResult hr = endpoint.client->reset();
  endpoint.started = false;
  return hr;
}

void close_endpoint(std::unique_ptr<AudioEndpoint> endpoint) {
  if (!endpoint) return;
  if (endpoint->started && succeeded(endpoint->client->stop())) (void)endpoint->client->reset();
  endpoint->client.reset();
  auto system = std::move(endpoint->system);
  endpoint.reset();
  system->uninitialize_com();
}

}  // namespace pivora::platform
