// Audio render endpoints: finding one active endpoint by a caller's test, opening it in shared
// mode as 48 kHz 16-bit PCM with two or four channels, and writing 4-channel frames into it (the
// speaker pair copied, the haptic pair scaled by a gain). Results are COM results: zero or
// positive is success, and a failure is handed to the caller unchanged.
//
// The four operations are written once over `AudioSystem`, the backend that mirrors the system's
// audio service call for call; where that service does not exist, a stand-in answers (see
// open_audio_system).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pivora/platform/context.h"
#include "pivora/platform/timers.h"

namespace pivora::platform {

using HResult = std::int32_t;

inline constexpr HResult hresult(std::uint32_t bits) {
  return static_cast<HResult>(bits);
}
inline constexpr bool succeeded(HResult result) {
  return result >= 0;
}

inline constexpr HResult kElementNotFound = hresult(0x80070490);
inline constexpr HResult kAudioNotInitialized = hresult(0x88890001);
inline constexpr HResult kAudioAlreadyInitialized = hresult(0x88890002);
inline constexpr HResult kAudioBufferTooLarge = hresult(0x88890006);
inline constexpr HResult kAudioUnsupportedFormat = hresult(0x88890008);
inline constexpr HResult kAudioNotStopped = hresult(0x88890005);
inline constexpr HResult kAudioOutOfOrder = hresult(0x88890007);

// "0x" and eight lower-case hexadecimal digits.
std::string format_hresult(HResult result);

inline constexpr std::uint32_t kAudioSampleRate = 48000;
// The input frame of write_frames: speaker left, speaker right, haptic left, haptic right, each a
// signed 16-bit little-endian sample.
inline constexpr std::size_t kRelayFrameBytes = 8;

// The stream format handed to the audio client (an extensible wave format).
struct StreamFormat {
  std::uint16_t format_tag = 0xFFFE;
  std::uint16_t channels = 0;
  std::uint32_t samples_per_sec = kAudioSampleRate;
  std::uint32_t avg_bytes_per_sec = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits_per_sample = 16;
  std::uint16_t extra_size = 22;
  std::uint16_t valid_bits_per_sample = 16;
  std::uint32_t channel_mask = 0;
  bool pcm_subformat = true;

  // 16-bit PCM at 48 kHz, four channels (front and back pairs) or two (the front pair).
  static StreamFormat pcm16(std::uint16_t channels);
  friend bool operator==(const StreamFormat&, const StreamFormat&) = default;
};

// One opened audio client of an endpoint and its render service. Every call mirrors the system's
// method of the same purpose and returns its result.
class AudioClient {
 public:
  virtual ~AudioClient() = default;
  virtual HResult mix_format_channels(std::uint16_t& channels) = 0;
  // Shared mode, PCM converted automatically, periodicity 0.
  virtual HResult initialize(const StreamFormat& format, std::int64_t buffer_duration_100ns) = 0;
  virtual HResult buffer_size(std::uint32_t& frames) = 0;
  virtual HResult open_render_service() = 0;
  virtual HResult current_padding(std::uint32_t& frames) = 0;
  // A buffer of `frames` frames of the initialised format, valid until release_buffer.
  virtual HResult get_buffer(std::uint32_t frames, std::uint8_t*& data) = 0;
  virtual HResult release_buffer(std::uint32_t frames) = 0;
  virtual HResult start() = 0;
  virtual HResult stop() = 0;
  virtual HResult reset() = 0;
};

class AudioRenderDevice {
 public:
  virtual ~AudioRenderDevice() = default;
  // None when the id cannot be read.
  virtual std::optional<std::u16string> id() = 0;
  virtual HResult activate(std::unique_ptr<AudioClient>& client) = 0;
};

// The audio service as one thread uses it.
class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // Joins the multithreaded apartment; undone by one uninitialize_com.
  virtual HResult initialize_com() = 0;
  virtual void uninitialize_com() = 0;
  // The render endpoints in the active state, in the system's order.
  virtual HResult active_render_devices(
      std::vector<std::unique_ptr<AudioRenderDevice>>& devices) = 0;
};

// The audio service of this machine. Where the system's does not exist, a stand-in answers from
// the data directory's platform-sim/audio-endpoints.json, drains each endpoint's buffer at 48 kHz
// of `clock` (the process's monotonic clock when null; it must outlive the system) and appends the
// frames written to each endpoint to a file under platform-sim/audio/.
std::shared_ptr<AudioSystem> open_audio_system(const Context& platform,
                                               MonotonicClock* clock = nullptr);

// An opened endpoint, owned by the thread that opened it until close_endpoint.
struct AudioEndpoint {
  std::shared_ptr<AudioSystem> system;
  std::unique_ptr<AudioClient> client;
  std::uint32_t buffer_frames = 0;
  std::uint16_t channels = 0;
  bool copy_speaker = false;
  bool copy_haptics = false;
  bool started = false;
};

// Answers whether to use the endpoint with this id.
using EndpointFilter = std::function<bool(std::u16string_view endpoint_id)>;

struct OpenedEndpoint {
  HResult result = 0;
  std::unique_ptr<AudioEndpoint> endpoint;  // set exactly when `result` succeeded
};

// The first active render endpoint that the filter accepts and whose mix format has two or four
// channels (exactly four when `copy_haptics`), opened for a 20 ms buffer. kElementNotFound when
// none qualifies.
OpenedEndpoint open_audio_endpoint(const std::shared_ptr<AudioSystem>& system,
                                   const EndpointFilter& filter, bool copy_speaker,
                                   bool copy_haptics);

struct WrittenFrames {
  HResult result = 0;
  std::uint32_t frames = 0;
};

// Writes as many whole 8-byte frames of `frames` as the endpoint's buffer has room for, and
// starts the stream on the first write.
WrittenFrames write_frames(AudioEndpoint& endpoint, std::span<const std::uint8_t> frames,
                           float gain);

// Stops the stream and empties its buffer; success at once when it is not running.
HResult reset_endpoint(AudioEndpoint& endpoint);

// Stops the stream and releases everything.
void close_endpoint(std::unique_ptr<AudioEndpoint> endpoint);

}  // namespace pivora::platform
