// The stand-in for the system's audio service. platform-sim/audio-endpoints.json lists the render
// endpoints in enumeration order; it is read again at every enumeration:
//
//   {"endpoints": [{"id": "{0.0.0.00000000}.{6f1b2c3d-...}", "channels": 4,
//                   "buffer_frames": 960, "state": "active",
//                   "failures": {"Initialize": "0x88890008",
//                                "GetCurrentPadding": {"code": 2147500037, "after": 3}}}],
//    "failures": {"CoInitializeEx": "0x80004005"}}
//
// "channels" is the mix format's channel count (default 2), "buffer_frames" the buffer size an
// initialised client reports (default 960, 20 ms), "state" anything but "active" keeps the
// endpoint out of the enumeration. Failures name a call and the result it fails with (a number
// or "0x..." text), or {"code", "after"}: the first "after" calls of that client succeed.
// Calls per endpoint: "GetId" (true: the id cannot be read), "Activate", "GetMixFormat",
// "Initialize", "GetBufferSize", "GetService", "GetCurrentPadding", "GetBuffer",
// "ReleaseBuffer", "Start", "Stop", "Reset"; process-wide: "CoInitializeEx",
// "CoCreateInstance", "EnumAudioEndpoints".
//
// A client refuses what the real one refuses: calls before Initialize, a second Initialize, a
// format that is not 16-bit PCM at 48 kHz with a consistent layout, a buffer larger than the free
// room, a reset of a running stream. The buffer plays at 48 kHz of the injected clock while the
// stream runs; the released frames are appended to platform-sim/audio/<id>.pcm.
#include "platform/sim/audio_sim.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codec/utf16.h"
#include "pivora/platform/audio.h"
#include "platform/sim/sim_state.h"

namespace pivora::platform {
namespace {

using nlohmann::json;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

std::optional<HResult> result_value(const json& v) {
  if (v.is_number_integer()) return static_cast<HResult>(v.get<std::int64_t>());
  if (v.is_string()) {
    const std::string text = v.get<std::string>();
    try {
      return static_cast<HResult>(std::stoul(text, nullptr, 0));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The injected failures of one endpoint (or the process), with a count of calls per name.
class Failures {
 public:
  Failures() = default;
  explicit Failures(json table) : table_(std::move(table)) {}

  // The result the call fails with this time, if any.
  std::optional<HResult> next(std::string_view call) {
    if (!table_.is_object()) return std::nullopt;
    const auto it = table_.find(std::string(call));
    if (it == table_.end()) return std::nullopt;
    const std::uint64_t count = counts_[std::string(call)]++;
    if (it->is_object()) {
      if (count < it->value("after", std::uint64_t{0})) return std::nullopt;
      return result_value(it->value("code", json()));
    }
    return result_value(*it);
  }
  bool has_switch(std::string_view call) const {
    if (!table_.is_object()) return false;
    const auto it = table_.find(std::string(call));
    return it != table_.end() && it->is_boolean() && it->get<bool>();
  }

 private:
  json table_;
  std::map<std::string, std::uint64_t, std::less<>> counts_;
};

constexpr sim::StateKey kEndpointKeys[] = {
    {"id"}, {"channels"}, {"buffer_frames"}, {"state"}, {"failures"}};
constexpr sim::StateKey kAudioFile[] = {{"endpoints", kEndpointKeys}, {"failures"}};

json read_endpoints(const std::filesystem::path& data_dir) {
  auto doc = sim::read_state(sim::audio_endpoints_path(data_dir), kAudioFile);
  if (doc) return std::move(*doc);
  // A file that cannot be read, or names a key the stand-in does not know, has no endpoints.
  fmt::print(stderr, "[platform-sim] ignoring audio endpoints: {}\n", doc.error());
  return json::object();
}

std::u16string utf16(std::string_view text) {
  std::vector<char16_t> units;
  codec::append_utf16(units, text);
  return {units.begin(), units.end()};
}

class SimClient final : public AudioClient {
 public:
  SimClient(std::filesystem::path out_path, std::uint16_t mix_channels, std::uint32_t buffer_frames,
            Failures failures, MonotonicClock& clock)
      : out_path_(std::move(out_path)),
        mix_channels_(mix_channels),
        buffer_frames_(buffer_frames),
        failures_(std::move(failures)),
        clock_(clock) {}

  HResult mix_format_channels(std::uint16_t& channels) override {
    if (auto f = failures_.next("GetMixFormat")) return *f;
    channels = mix_channels_;
    return 0;
  }

  HResult initialize(const StreamFormat& format, std::int64_t buffer_duration) override {
    if (auto f = failures_.next("Initialize")) return *f;
    if (initialized_) return kAudioAlreadyInitialized;
    const bool pcm16 = format.format_tag == 0xFFFE && format.pcm_subformat &&
                       format.samples_per_sec == kAudioSampleRate && format.bits_per_sample == 16 &&
                       format.valid_bits_per_sample == 16 && format.extra_size == 22 &&
                       format.channels > 0 && format.block_align == format.channels * 2 &&
                       format.avg_bytes_per_sec == format.block_align * kAudioSampleRate;
    if (!pcm16 || buffer_duration <= 0) return kAudioUnsupportedFormat;
    initialized_ = true;
    block_align_ = format.block_align;
    return 0;
  }

  HResult buffer_size(std::uint32_t& frames) override {
    if (auto f = failures_.next("GetBufferSize")) return *f;
    if (!initialized_) return kAudioNotInitialized;
    frames = buffer_frames_;
    return 0;
  }

  HResult open_render_service() override {
    if (auto f = failures_.next("GetService")) return *f;
    return initialized_ ? 0 : kAudioNotInitialized;
  }

  HResult current_padding(std::uint32_t& frames) override {
    if (auto f = failures_.next("GetCurrentPadding")) return *f;
    if (!initialized_) return kAudioNotInitialized;
    play();
    frames = queued_;
    return 0;
  }

  HResult get_buffer(std::uint32_t frames, std::uint8_t*& data) override {
    if (auto f = failures_.next("GetBuffer")) return *f;
    if (!initialized_) return kAudioNotInitialized;
    if (pending_) return kAudioOutOfOrder;
    play();
    if (frames > buffer_frames_ - queued_) return kAudioBufferTooLarge;
    buffer_.assign(std::size_t{frames} * block_align_, 0xCD);
    pending_ = frames;
    data = buffer_.data();
    return 0;
  }

  HResult release_buffer(std::uint32_t frames) override {
    if (auto f = failures_.next("ReleaseBuffer")) return *f;
    if (!pending_ || frames > *pending_) return kAudioOutOfOrder;
    pending_.reset();
    std::error_code ec;
    std::filesystem::create_directories(out_path_.parent_path(), ec);
    std::ofstream(out_path_, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(buffer_.data()),
               static_cast<std::streamsize>(std::size_t{frames} * block_align_));
    queued_ += frames;
    return 0;
  }

  HResult start() override {
    if (auto f = failures_.next("Start")) return *f;
    if (!initialized_) return kAudioNotInitialized;
    if (started_) return kAudioNotStopped;
    started_ = true;
    started_at_ = clock_.now();
    played_ = 0;
    return 0;
  }

  HResult stop() override {
    if (auto f = failures_.next("Stop")) return *f;
    if (!initialized_) return kAudioNotInitialized;
    play();
    const bool was_running = started_;
    started_ = false;
    return was_running ? 0 : 1;  // S_FALSE: already stopped
  }

  HResult reset() override {
    if (auto f = failures_.next("Reset")) return *f;
    if (!initialized_) return kAudioNotInitialized;
    if (started_) return kAudioNotStopped;
    queued_ = 0;
    return 0;
  }

 private:
  // Takes off the buffer what has played since the last look.
  void play() {
    if (!started_) return;
    const std::int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.now() - started_at_).count();
    const std::int64_t total = std::max<std::int64_t>(ns, 0) * kAudioSampleRate / kNanosPerSecond;
    const auto played = static_cast<std::uint64_t>(total) - played_;
    played_ = static_cast<std::uint64_t>(total);
    queued_ = static_cast<std::uint32_t>(played >= queued_ ? 0 : queued_ - played);
  }

  std::filesystem::path out_path_;
  std::uint16_t mix_channels_;
  std::uint32_t buffer_frames_;
  Failures failures_;
  MonotonicClock& clock_;
  bool initialized_ = false;
  std::uint16_t block_align_ = 0;
  bool started_ = false;
  MonoInstant started_at_{};
  std::uint64_t played_ = 0;
  std::uint32_t queued_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::optional<std::uint32_t> pending_;
};

class SimDevice final : public AudioRenderDevice {
 public:
  SimDevice(std::filesystem::path data_dir, json entry, MonotonicClock& clock)
      : data_dir_(std::move(data_dir)),
        entry_(std::move(entry)),
        failures_(entry_.value("failures", json::object())),
        clock_(clock) {}

  std::optional<std::u16string> id() override {
    if (failures_.has_switch("GetId") || !entry_.contains("id") || !entry_["id"].is_string()) {
      return std::nullopt;
    }
    return utf16(entry_["id"].get<std::string>());
  }

  HResult activate(std::unique_ptr<AudioClient>& client) override {
    if (auto f = failures_.next("Activate")) return *f;
    const auto id16 = utf16(entry_.value("id", ""));
    client =
        std::make_unique<SimClient>(sim::written_frames_path(data_dir_, id16),
                                    static_cast<std::uint16_t>(entry_.value("channels", 2u)),
                                    entry_.value("buffer_frames", 960u),
                                    Failures(entry_.value("failures", json::object())), clock_);
    return 0;
  }

 private:
  std::filesystem::path data_dir_;
  json entry_;
  Failures failures_;
  MonotonicClock& clock_;
};

class SimAudioSystem final : public AudioSystem {
 public:
  SimAudioSystem(std::filesystem::path data_dir, MonotonicClock& clock)
      : data_dir_(std::move(data_dir)), clock_(clock) {}

  HResult initialize_com() override {
    if (auto f = process_failures().next("CoInitializeEx")) return *f;
    return 0;
  }
  void uninitialize_com() override {}

  HResult active_render_devices(std::vector<std::unique_ptr<AudioRenderDevice>>& out) override {
    const json doc = read_endpoints(data_dir_);
    Failures failures(doc.value("failures", json::object()));
    if (auto f = failures.next("CoCreateInstance")) return *f;
    if (auto f = failures.next("EnumAudioEndpoints")) return *f;
    out.clear();
    for (const auto& e : doc.value("endpoints", json::array())) {
      if (!e.is_object() || e.value("state", "active") != "active") continue;
      out.push_back(std::make_unique<SimDevice>(data_dir_, e, clock_));
    }
    return 0;
  }

 private:
  Failures process_failures() {
    return Failures(read_endpoints(data_dir_).value("failures", json::object()));
  }

  std::filesystem::path data_dir_;
  MonotonicClock& clock_;
};

}  // namespace

namespace sim {

std::filesystem::path audio_endpoints_path(const std::filesystem::path& data_dir) {
  return sim_dir(data_dir) / "audio-endpoints.json";
}

std::filesystem::path written_frames_path(const std::filesystem::path& data_dir,
                                          std::u16string_view id) {
  std::string name = codec::utf8_from_utf16(id).value_or("endpoint");
  // An id is a name inside the audio directory, never a path.
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '/' || c == '\\' || c == '\0'; }, '_');
  if (name.empty() || name == "." || name == "..") name = "endpoint";
  return sim_dir(data_dir) / "audio" / (name + ".pcm");
}

}  // namespace sim

std::shared_ptr<AudioSystem> open_audio_system(const Context& platform, MonotonicClock* clock) {
  return std::make_shared<SimAudioSystem>(platform.data_dir(),
                                          clock != nullptr ? *clock : system_monotonic_clock());
}

}  // namespace pivora::platform
