/*
 * Runs a paced worker loop that empties a shared chunk queue, turns it into one period of haptic
 * values and speaker frames, and writes them to a HID device. start_bt_haptics creates the encoder
 * and spawns the thread; run_bt_haptics then owns the device and the pipeline. Each round takes
 * the queue and settings under the shared lock, computes and writes without it, and locks again to
 * publish state and counters. A new generation number voids audio queued under the old one and
 * restarts the pipeline.
 */
#include "haptics/bluetooth_haptics.h"

#include <opus/opus.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include <fmt/format.h>

namespace pivora::haptics {
namespace {

using namespace std::chrono_literals;
using codec::Error;

// The queue limits below hold the same 40 ms: 120 samples at 3 kHz, 1920 frames at 48 kHz. Audio
// exactly 40 ms old is still used.
constexpr auto kMaxAge = 40ms;
constexpr std::size_t kDecimation = 16;
constexpr std::size_t kMaxDecimated = 120;
constexpr std::size_t kMaxSpeaker = 1920;
constexpr std::size_t kOpusFrames = 480;

Error opus_error(const char* call, int code) {
  return Error(fmt::format("{} failed", call), {fmt::format("{} ({})", opus_strerror(code), code)});
}

}  // namespace

std::array<float, kBtFilterTaps> bt_filter_taps() {
  std::array<double, kBtFilterTaps> raw{};
  double sum = 0.0;
  for (std::size_t n = 0; n < kBtFilterTaps; ++n) {
    const double m = static_cast<double>(n) - 128.0;
    // The quotient is 0/0 at the centre tap; its limit there is 2 * 1050 / 48000 = 0.04375. The
    // long constant is 2 * pi * 1050.
    const double sinc =
        m == 0.0 ? 0.04375 : std::sin(6597.344572538565 * m / 48000.0) / (std::numbers::pi * m);
    const double x = static_cast<double>(n) / 256.0;
    const double window = 0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * x) +
                          0.08 * std::cos(4.0 * std::numbers::pi * x);
    raw[n] = static_cast<float>(sinc * window);
    sum += raw[n];
  }
  std::array<float, kBtFilterTaps> taps{};
  for (std::size_t n = 0; n < kBtFilterTaps; ++n) taps[n] = static_cast<float>(raw[n] / sum);
  return taps;
}

std::int8_t bt_haptic_byte(float value) {
  const float scaled = std::round(value * 128.0f);
  // NaN has to be caught first: both comparisons below are false for it, and converting it to an
  // integer is undefined. 1.0 scales to 128, which does not fit, and becomes 127.
  if (std::isnan(scaled)) return 0;
  if (scaled < -128.0f) return -128;
  if (scaled > 127.0f) return 127;
  return static_cast<std::int8_t>(scaled);
}

std::array<StereoFrame, 480> resample_speaker(std::span<const StereoFrame, kBtSpeakerFrames> s) {
  std::array<StereoFrame, 480> out{};
  for (std::size_t k = 0; k < out.size(); ++k) {
    // Output k lies at input position 16k/15: i is the whole part, u the remainder in fifteenths.
    // For k = 20 that is 320/15, so i = 21 and u = 5, giving a third of frame 22 and two thirds of
    // frame 21.
    const std::size_t i = 16 * k / 15;
    const int u = static_cast<int>(16 * k % 15);
    for (std::size_t c = 0; c < 2; ++c) {
      const int next = i + 1 < s.size() ? s[i + 1][c] : s[i][c];
      out[k][c] = static_cast<std::int16_t>((next * u + s[i][c] * (15 - u)) / 15);
    }
  }
  return out;
}

BtAudioReport build_bt_audio_report(std::uint8_t sequence,
                                    std::span<const std::int8_t, 2 * kBtHapticFrames> haptics,
                                    std::span<const std::uint8_t, kBtOpusPacketSize> opus) {
  BtAudioReport r{};
  r[0] = 0x36;
  // Only the low four bits of the sequence survive the shift, while byte 10 holds all eight: 0x1A
  // gives 0xA0 here.
  r[1] = static_cast<std::uint8_t>(sequence << 4);
  r[2] = 0x91;
  r[3] = 0x07;
  r[4] = 0xFE;
  std::fill(r.begin() + 5, r.begin() + 10, 0x30);
  r[10] = sequence;
  r[11] = 0x92;
  r[12] = 0x40;
  std::memcpy(&r[13], haptics.data(), haptics.size());
  r[77] = 0x93;
  r[78] = 0xC8;
  std::memcpy(&r[79], opus.data(), opus.size());
  // The controller checks the output-report header byte with the report.
  const std::uint8_t header = 0xA2;
  // The header byte enters the checksum but is not stored in the report. The CRC then covers bytes
  // 0 to 393, including the zeros after the Opus packet, so it has to come after every other field
  // is set.
  uLong crc = crc32(0L, &header, 1);
  crc = crc32(crc, r.data(), 394);
  for (int i = 0; i < 4; ++i) r[394 + i] = static_cast<std::uint8_t>((crc >> (8 * i)) & 0xFF);
  return r;
}

std::expected<BtOpusEncoder, Error> BtOpusEncoder::create() {
  int code = OPUS_OK;
  OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &code);
  if (encoder == nullptr || code != OPUS_OK) {
    if (encoder != nullptr) opus_encoder_destroy(encoder);
    return std::unexpected(opus_error("opus_encoder_create", code));
  }
  // Ownership passes here, before the settings calls, so an early return on failure destroys the
  // encoder.
  BtOpusEncoder owned(encoder);
  // 160 kbit/s over a 10 ms frame is 1600 bits, or 200 bytes. With variable bit rate off, packets
  // keep that size, which write_bt_audio_report insists on.
  if (code = opus_encoder_ctl(encoder, OPUS_SET_BITRATE(160000)); code != OPUS_OK) {
    return std::unexpected(opus_error("opus_encoder_ctl(OPUS_SET_BITRATE)", code));
  }
  if (code = opus_encoder_ctl(encoder, OPUS_SET_VBR(0)); code != OPUS_OK) {
    return std::unexpected(opus_error("opus_encoder_ctl(OPUS_SET_VBR)", code));
  }
  return owned;
}

BtOpusEncoder::~BtOpusEncoder() {
  if (encoder_ != nullptr) opus_encoder_destroy(encoder_);
}

std::expected<bool, Error> write_bt_audio_report(
    BtAudioDevice& device, std::span<const float, 2 * kBtHapticFrames> haptics,
    std::span<const StereoFrame, kBtSpeakerFrames> speaker) {
  std::array<std::int8_t, 2 * kBtHapticFrames> bytes{};
  bool silent = true;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = bt_haptic_byte(haptics[i]);
    // Silence is judged on the rounded bytes, not the floats: 0.003 * 128 = 0.384 rounds to 0 and
    // counts as silent.
    silent = silent && bytes[i] == 0;
  }
  for (const auto& f : speaker) silent = silent && f[0] == 0 && f[1] == 0;
  if (silent && !device.last_audible) return false;

  const auto resampled = resample_speaker(speaker);
  std::array<opus_int16, 2 * kOpusFrames> pcm{};
  for (std::size_t k = 0; k < kOpusFrames; ++k) {
    pcm[2 * k] = resampled[k][0];
    pcm[2 * k + 1] = resampled[k][1];
  }
  std::array<std::uint8_t, kBtOpusPacketSize> packet{};
  const opus_int32 length = opus_encode(device.encoder.get(), pcm.data(), kOpusFrames,
                                        packet.data(), static_cast<opus_int32>(packet.size()));
  if (length < 0) return std::unexpected(opus_error("opus_encode", length));
  if (static_cast<std::size_t>(length) != kBtOpusPacketSize) {
    return std::unexpected(Error("Unexpected DualSense Opus packet size"));
  }
  const auto report = build_bt_audio_report(device.sequence, bytes, packet);
  const int written = device.sdl->SDL_hid_write(device.hid, report.data(), report.size());
  // The size is cast to int so that a negative result compares as less; against an unsigned size
  // it would become a huge value and pass as success.
  if (written < static_cast<int>(report.size())) {
    return std::unexpected(
        Error(fmt::format("DualSense Bluetooth haptic report write failed ({})", written)));
  }
  device.last_audible = !silent;
  if (silent) {
    // The next audible report starts a fresh stream.
    if (const int code = opus_encoder_ctl(device.encoder.get(), OPUS_RESET_STATE);
        code != OPUS_OK) {
      return std::unexpected(opus_error("opus_encoder_ctl(OPUS_RESET_STATE)", code));
    }
  }
  ++device.sequence;
  return true;
}

BtHapticsPipeline::BtHapticsPipeline() : taps_(bt_filter_taps()) {
  split_.reserve(kMaxSpeaker);
}

// Clears filter history, half-read frame, queues and tone phase together, so that no old audio
// mixes into a new stream. generation_ stays, because period sets it itself.
void BtHapticsPipeline::reset() {
  ring_ = {};
  write_index_ = 0;
  since_output_ = 0;
  partial_len_ = 0;
  decimated_.clear();
  last_chunk_.reset();
  tone_phase_ = 0;
  speaker_.clear();
}

// Gathers bytes into 8-byte frames; a frame cut by the end of a chunk is finished by the next one.
// Bytes 4 to 7 hold the two haptic values, and the speaker bytes before them are passed over. Each
// frame enters the ring, but the filter is evaluated for one frame in 16, turning 48 kHz into 3
// kHz.
void BtHapticsPipeline::take_haptics(const PcmChunk& chunk) {
  for (const std::uint8_t b : chunk.bytes) {
    partial_[partial_len_++] = b;
    if (partial_len_ < partial_.size()) continue;
    partial_len_ = 0;
    ring_[write_index_] = {static_cast<float>(pcm_sample(&partial_[4])) / 32768.0f,
                           static_cast<float>(pcm_sample(&partial_[6])) / 32768.0f};
    write_index_ = (write_index_ + 1) % kBtFilterTaps;
    if (++since_output_ < kDecimation) continue;
    since_output_ = 0;
    float left = 0.0f;
    float right = 0.0f;
    // Tap 0 meets the oldest entry, the one the next frame overwrites.
    for (std::size_t j = 0; j < kBtFilterTaps; ++j) {
      const auto& v = ring_[(write_index_ + j) % kBtFilterTaps];
      left += taps_[j] * v[0];
      right += taps_[j] * v[1];
    }
    decimated_.push_back({chunk.arrival, left, right});
  }
}

BtPeriodOutput BtHapticsPipeline::period(BtPeriodInput in, MonoInstant previous_deadline,
                                         const std::function<bool()>& cut) {
  BtPeriodOutput out;
  // generation_ is empty at first, so the first period also resets. So does one that starts more
  // than 40 ms after its deadline.
  if (generation_ != in.generation || in.now > previous_deadline + kMaxAge) {
    reset();
    generation_ = in.generation;
  }

  for (const PcmChunk& chunk : in.chunks) {
    const std::uint64_t frames = chunk.bytes.size() / kPcmFrameBytes;
    if (chunk.generation != in.generation) {
      out.dropped_frames += frames;
      continue;
    }
    const bool stale = in.now - chunk.arrival > kMaxAge;
    if (in.fresh && !stale) {
      split_.clear();
      split_timed_frames(chunk.bytes, kPcmFrameBytes, chunk.arrival, split_);
      speaker_.insert(speaker_.end(), split_.begin(), split_.end());
      while (speaker_.size() > kMaxSpeaker) speaker_.pop_front();
    }
    if (stale) {
      reset();
      out.dropped_frames += frames;
      continue;
    }
    if (last_chunk_ && chunk.arrival - *last_chunk_ > kMaxAge) reset();
    last_chunk_ = chunk.arrival;
    take_haptics(chunk);
    // The oldest samples go first. Each stands for 16 input frames, the unit dropped_frames counts
    // in: 130 queued samples lose 10 and add 160.
    while (decimated_.size() > kMaxDecimated) {
      decimated_.pop_front();
      out.dropped_frames += kDecimation;
    }
  }

  // Takes 32 samples per period. When the queue runs dry, a zero sample stands in and counts as an
  // underrun, so the tones go on without stream audio.
  if (in.fresh) {
    while (!decimated_.empty() && in.now - decimated_.front().at > kMaxAge) decimated_.pop_front();
    for (std::size_t k = 0; k < kBtHapticFrames; ++k) {
      Decimated sample;
      if (decimated_.empty()) {
        ++out.underrun_samples;
      } else {
        sample = decimated_.front();
        decimated_.pop_front();
      }
      const double t = static_cast<double>(tone_phase_) / 3000.0;
      const auto low = static_cast<float>(std::sin(2.0 * std::numbers::pi * 80.0 * t));
      const auto high = static_cast<float>(std::sin(2.0 * std::numbers::pi * 160.0 * t));
      // The tones follow levels and ignore gain. Clipping is tested before the clamp and per
      // channel, so one period can count up to 64.
      float left = low * in.levels[0] * 0.35f + sample.left * in.gain;
      float right = high * in.levels[1] * 0.35f + sample.right * in.gain;
      if (std::fabs(left) > 1.0f) ++out.clipped_samples;
      if (std::fabs(right) > 1.0f) ++out.clipped_samples;
      out.haptics[2 * k] = std::clamp(left, -1.0f, 1.0f);
      out.haptics[2 * k + 1] = std::clamp(right, -1.0f, 1.0f);
      ++tone_phase_;
    }
  } else {
    reset();
  }

  // Asked after the chunk work, so that a stream replaced or stopped meanwhile is not sent. The 3
  // kHz queue is left alone here: a changed generation makes the next period reset it.
  if (cut()) {
    out.haptics = {};
    speaker_.clear();
  } else if (in.fresh) {
    while (!speaker_.empty() && in.now - speaker_.front().arrival > kMaxAge) speaker_.pop_front();
    for (std::size_t k = 0; k < kBtSpeakerFrames && !speaker_.empty(); ++k) {
      const auto& head = speaker_.front().head;
      out.speaker[k] = {pcm_sample(&head[0]), pcm_sample(&head[2])};
      speaker_.pop_front();
    }
  } else {
    speaker_.clear();
  }
  return out;
}

void run_bt_haptics(const std::string& path, const tavix::devices::sdl::Api& sdl,
                    BtOpusEncoder encoder, const std::atomic<bool>& stop,
                    const WorkerShared& worker, const HapticTiming& timing) {
  HapticShared& shared = *worker.shared;
  platform::MonotonicClock& clock = *timing.clock;
  std::optional<std::string> failure;

  BtAudioDevice device{&sdl, sdl.SDL_hid_open_path(path.c_str()), std::move(encoder)};
  if (device.hid == nullptr) {
    failure = "Cannot open selected Bluetooth DualSense for waveform output";
  } else {
    std::unique_ptr<platform::HighResolutionTimer> timer;
    try {
      if (timing.open_timer) timer = timing.open_timer();
      BtHapticsPipeline pipeline;
      MonoInstant deadline = clock.now();
      while (!stop.load()) {
        BtPeriodInput in;
        in.now = clock.now();
        {
          std::lock_guard lock(shared.lock);
          // Moving the chunks out keeps the lock short. The queue still holds the moved-from
          // elements, so it is cleared along with its byte count.
          in.chunks.assign(std::make_move_iterator(shared.queue.begin()),
                           std::make_move_iterator(shared.queue.end()));
          shared.queue.clear();
          shared.queued_bytes = 0;
          in.fresh = shared.enabled && in.now - shared.settings_time < kHapticSettingsLifetime;
          in.gain = shared.gain;
          in.levels = shared.levels;
          in.generation = worker.generation->load();
        }
        // Kept apart from in, which is moved into period; the cut test compares the live counter
        // with this value.
        const std::uint64_t generation = in.generation;
        const bool fresh = in.fresh;
        const BtPeriodOutput out = pipeline.period(std::move(in), deadline, [&] {
          return worker.generation->load() != generation || stop.load();
        });
        const auto written = write_bt_audio_report(device, out.haptics, out.speaker);
        if (!written) {
          failure = written.error().render();
          break;
        }
        {
          std::lock_guard lock(shared.lock);
          shared.state = fresh ? "streaming" : "paused";
          if (*written) ++shared.sent_packets;
          shared.dropped_frames += out.dropped_frames;
          shared.underrun_samples += out.underrun_samples;
          shared.clipped_samples += out.clipped_samples;
          shared.queued_ms =
              pipeline.decimated_queued() * 1000 / 3000 + shared.queued_bytes / kPcmBytesPerMs;
        }
        // A late period re-bases the deadline rather than bursting to catch up.
        deadline += kBtReportPeriod;
        if (const auto now = clock.now(); now >= deadline) deadline = now + kBtReportPeriod;
        // Without a timer, or when its sleep fails, the plain sleep from timing takes over.
        if (!timer || !timer->sleep_until(deadline)) timing.sleep_until(deadline);
      }
    } catch (...) {
      failure = kBtWorkerStopped;
    }
    timer.reset();
    // Leave the controller silent: one silent report, sent only if the last was audible.
    const std::array<float, 2 * kBtHapticFrames> quiet{};
    const std::array<StereoFrame, kBtSpeakerFrames> silence{};
    // An exception here must not skip the close below, and a failed write leaves the recorded
    // outcome as it is.
    try {
      (void)write_bt_audio_report(device, quiet, silence);
    } catch (...) {
    }
    sdl.SDL_hid_close(device.hid);
  }

  std::lock_guard lock(shared.lock);
  shared.error = failure;
  shared.state = failure ? "error" : "stopped";
  shared.queued_ms = 0;
}

std::expected<HapticWorker, Error> start_bt_haptics(const std::string& path,
                                                    const tavix::devices::sdl::Api& sdl,
                                                    const HapticTiming& timing) {
  if (physical_output_disabled()) return std::unexpected(Error("Physical haptics disabled"));
  if (auto bad = hid_path_error(path)) return std::unexpected(std::move(*bad));
  // Created on the caller's thread, so a failure is returned from here. The worker opens the
  // device later, so a failure to open shows only in the shared status.
  auto encoder = BtOpusEncoder::create();
  if (!encoder) return std::unexpected(std::move(encoder.error()));
  WorkerShared worker = new_worker_status(*timing.clock);
  // The encoder moves into the thread's body; a thread that cannot start destroys it with it.
  auto owned = std::make_shared<BtOpusEncoder>(std::move(*encoder));
  // The shared pointer lets a move-only encoder sit in a copyable lambda, whose body empties it
  // and so can run only once. sdl is captured by reference and must outlive the worker.
  auto started = HapticWorker::spawn(
      "dualsense-bt-haptics", worker,
      [path, &sdl, owned, timing](const HapticWorkerContext& context) {
        run_bt_haptics(path, sdl, std::move(*owned), *context.stop, context.worker, timing);
      });
  if (!started) {
    Error error("Start DualSense Bluetooth waveform output");
    error.causes.push_back(started.error().render());
    return std::unexpected(std::move(error));
  }
  return started;
}

}  // namespace pivora::haptics
