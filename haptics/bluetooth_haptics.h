// Haptics and speaker audio for a DualSense on Bluetooth, where no USB audio endpoint exists: the
// game's 4-channel 48 kHz stream becomes the controller's Bluetooth audio reports. The haptic pair
// is low-pass filtered and decimated to 3 kHz 8-bit samples, the speaker pair is compressed with
// Opus, and both go out together in one 398-byte output report every 10.667 ms, from the worker
// "dualsense-bt-haptics" behind a HapticWorker handle.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/error_chain.h"
#include "haptics/apex_worker.h"
#include "haptics/haptic_worker.h"
#include "tavix/devices/sdl3_api.h"

struct OpusEncoder;

namespace pivora::haptics {

inline constexpr std::size_t kBtAudioReportSize = 398;
inline constexpr std::size_t kBtOpusPacketSize = 200;
inline constexpr std::size_t kBtHapticFrames = 32;    // per report, at 3 kHz
inline constexpr std::size_t kBtSpeakerFrames = 512;  // per report, at 48 kHz
inline constexpr std::size_t kBtFilterTaps = 257;
inline constexpr std::chrono::nanoseconds kBtReportPeriod{10'666'667};

using BtAudioReport = std::array<std::uint8_t, kBtAudioReportSize>;
// Speaker left and right.
using StereoFrame = std::array<std::int16_t, 2>;

// The low-pass filter (1050 Hz cutoff at 48 kHz, Blackman window), normalised to sum to 1.
std::array<float, kBtFilterTaps> bt_filter_taps();

// A haptic value (-1..1) as the report's signed byte.
std::int8_t bt_haptic_byte(float value);

// 512 speaker frames linearly resampled to the 480 of one Opus frame.
std::array<StereoFrame, 480> resample_speaker(std::span<const StereoFrame, kBtSpeakerFrames> in);

// The report around its haptic bytes and Opus packet, with the checksum the controller expects.
BtAudioReport build_bt_audio_report(std::uint8_t sequence,
                                    std::span<const std::int8_t, 2 * kBtHapticFrames> haptics,
                                    std::span<const std::uint8_t, kBtOpusPacketSize> opus);

// Owns one Opus encoder: 48 kHz stereo, restricted low delay, 160 kbit/s, constant bit rate.
class BtOpusEncoder {
 public:
  // Error: the failing libopus call and its code.
  static std::expected<BtOpusEncoder, codec::Error> create();
  BtOpusEncoder(BtOpusEncoder&& other) noexcept : encoder_(other.encoder_) {
    other.encoder_ = nullptr;
  }
  BtOpusEncoder& operator=(BtOpusEncoder&&) = delete;
  ~BtOpusEncoder();
  OpusEncoder* get() const { return encoder_; }

 private:
  explicit BtOpusEncoder(OpusEncoder* encoder) : encoder_(encoder) {}
  OpusEncoder* encoder_;
};

// The worker's device side: its HID device, encoder, report sequence and whether the last
// report written was audible.
struct BtAudioDevice {
  const tavix::devices::sdl::Api* sdl = nullptr;
  tavix::devices::sdl::HidDevice* hid = nullptr;
  BtOpusEncoder encoder;
  std::uint8_t sequence = 0;
  bool last_audible = false;
};

// Builds and writes one report; false when it was left out (silent after silent). Errors: the
// encoder's, "Unexpected DualSense Opus packet size", "DualSense Bluetooth haptic report write
// failed (N)".
std::expected<bool, codec::Error> write_bt_audio_report(
    BtAudioDevice& device, std::span<const float, 2 * kBtHapticFrames> haptics,
    std::span<const StereoFrame, kBtSpeakerFrames> speaker);

// What one period takes from the shared record.
struct BtPeriodInput {
  MonoInstant now{};
  std::vector<PcmChunk> chunks;
  bool fresh = false;
  float gain = 0.0f;
  std::array<float, 2> levels{};
  std::uint64_t generation = 0;
};

// What one period makes: the frames to send and the counters to add.
struct BtPeriodOutput {
  std::array<float, 2 * kBtHapticFrames> haptics{};
  std::array<StereoFrame, kBtSpeakerFrames> speaker{};
  std::uint64_t dropped_frames = 0;
  std::uint64_t underrun_samples = 0;
  std::uint64_t clipped_samples = 0;
};

// The filters and queues between the stream and the reports, one period at a time.
class BtHapticsPipeline {
 public:
  BtHapticsPipeline();

  // Steps 2 to 5 of a period: keeps or resets the pipeline, takes the chunks, makes the haptic
  // and speaker frames. `cut` says whether the stream was cut or the worker stopped meanwhile
  // (checked after the chunks are processed).
  BtPeriodOutput period(BtPeriodInput input, MonoInstant previous_deadline,
                        const std::function<bool()>& cut);

  std::size_t decimated_queued() const { return decimated_.size(); }
  std::size_t speaker_queued() const { return speaker_.size(); }
  void reset();

 private:
  struct Decimated {
    MonoInstant at{};
    float left = 0.0f;
    float right = 0.0f;
  };

  void take_haptics(const PcmChunk& chunk);

  std::array<float, kBtFilterTaps> taps_;
  std::array<std::array<float, 2>, kBtFilterTaps> ring_{};
  std::size_t write_index_ = 0;
  std::size_t since_output_ = 0;
  std::array<std::uint8_t, 8> partial_{};
  std::size_t partial_len_ = 0;
  std::deque<Decimated> decimated_;
  std::deque<TimedFrame> speaker_;
  std::vector<TimedFrame> split_;
  std::optional<MonoInstant> last_chunk_;
  std::uint64_t tone_phase_ = 0;
  std::optional<std::uint64_t> generation_;
};

inline constexpr const char* kBtWorkerStopped = "Bluetooth waveform worker stopped unexpectedly";

// The worker's body: opens the device, sends one report per period until stopped or failed,
// then a silent report if the last was audible, and records the outcome.
void run_bt_haptics(const std::string& path, const tavix::devices::sdl::Api& sdl,
                    BtOpusEncoder encoder, const std::atomic<bool>& stop,
                    const WorkerShared& worker, const HapticTiming& timing);

// Starts the worker for the Bluetooth DualSense at `path`. Errors: "Physical haptics disabled",
// the path's, the encoder's, "Start DualSense Bluetooth waveform output" with the cause.
std::expected<HapticWorker, codec::Error> start_bt_haptics(const std::string& path,
                                                           const tavix::devices::sdl::Api& sdl,
                                                           const HapticTiming& timing);

}  // namespace pivora::haptics
