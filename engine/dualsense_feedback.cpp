#include "engine/dualsense_feedback.h"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "codec/upper_case.h"
#include "tavix/devices/device_nodes.h"

namespace pivora::engine {
namespace {

constexpr char kWriteFailed[] = "DualSense 反馈写入失败，请检查实体手柄的 SDL HID 接口";
constexpr std::uint8_t kTriggerOff = 5;

// A light component 0..1 as a byte, rounded to nearest; anything above 1 is 255, anything below
// 0 (or not a number) is 0.
std::uint8_t light_byte(float x) {
  if (!(x > 0.0f)) return 0;
  if (x >= 1.0f) return 255;
  return static_cast<std::uint8_t>(std::lround(x * 255.0f));
}

void put_rumble(EffectsBlock& block, const RumbleRecord& r) {
  block[0] |= static_cast<std::uint8_t>(r.flags & 0xFF);
  block[38] = static_cast<std::uint8_t>(r.flags >> 8);
  block[2] = r.right_motor;
  block[3] = r.left_motor;
}

}  // namespace

DualSenseFeedback::DualSenseFeedback(const tavix::devices::sdl::Api& sdl, std::string device_path,
                                     bool is_bluetooth, std::uint32_t gamepad_id)
    : sdl_(&sdl),
      device_path_(std::move(device_path)),
      is_bluetooth_(is_bluetooth),
      gamepad_id_(gamepad_id) {}

DualSenseFeedback::~DualSenseFeedback() {
  (void)release_dualsense_feedback(*this);
  relay_.reset();
  if (bt_haptics_) (void)bt_haptics_->stop();
  // Closing the channel makes the worker switch the test off and end by itself.
  speaker_test_.reset();
}

bool DualSenseFeedback::write(const EffectsBlock& block) const {
  auto* pad = sdl_->SDL_GetGamepadFromID(gamepad_id_);
  return pad != nullptr &&
         sdl_->SDL_SendGamepadEffect(pad, block.data(), static_cast<int>(block.size()));
}

std::expected<void, codec::Error> send_dualsense_effect(DualSenseFeedback& fb, bool active,
                                                        const TriggerPair& triggers,
                                                        std::span<const RumbleRecord> rumble,
                                                        const LightbarColor& lightbar,
                                                        std::uint8_t speaker_test_request,
                                                        float haptic_gain) {
  EffectsBlock block{};

  // 1. Triggers: an effect while active, "off" once for a trigger left on when going inactive.
  bool right_on = fb.right_trigger_on_;
  bool left_on = fb.left_trigger_on_;
  auto trigger = [&](const TriggerEffect& t, std::size_t at, std::uint8_t flag, bool& on) {
    if (active && t.kind == 1) {
      block[at] = t.mode;
      std::memcpy(&block[at + 1], t.params.data(), t.params.size());
    } else if (!active && on) {
      block[at] = kTriggerOff;
    } else {
      return;
    }
    block[0] |= flag;
    on = block[at] != 0 && block[at] != kTriggerOff;
  };
  if (triggers.right.kind != 2) {
    trigger(triggers.right, 10, 0x04, right_on);
    if (triggers.left.kind != 2) trigger(triggers.left, 21, 0x08, left_on);
  }

  // 2. Audio routing follows the active state.
  if (active != fb.last_active_) {
    block[0] |= 0xA0;
    block[5] = active ? 0x50 : 0x00;
    block[7] = active ? 0x30 : 0x00;
  }

  // 3. Light bar.
  const bool light = lightbar.enabled && active;
  if (light) {
    block[44] = light_byte(lightbar.red);
    block[45] = light_byte(lightbar.green);
    block[46] = light_byte(lightbar.blue);
    block[1] |= 0x04;
  }

  // 4. Rumble records, each its own block; a silent repeat of the last one is skipped.
  const RumbleRecord silence{};
  const auto records = active ? rumble : std::span<const RumbleRecord>(&silence, 1);
  for (const RumbleRecord& r : records) {
    if (r.right_motor == 0 && r.left_motor == 0 && r == fb.last_rumble_) continue;
    EffectsBlock rb{};
    put_rumble(rb, r);
    if (!fb.write(rb)) return std::unexpected(codec::Error(kWriteFailed));
    fb.last_rumble_ = r;
  }

  // 5. The full block, with the last rumble merged in.
  if (block[0] != 0 || light || (active && fb.bt_haptics_ && !fb.effect_sent_)) {
    put_rumble(block, fb.last_rumble_);
    if (!fb.write(block)) return std::unexpected(codec::Error(kWriteFailed));
    fb.right_trigger_on_ = right_on;
    fb.left_trigger_on_ = left_on;
    fb.last_active_ = active;
    fb.effect_sent_ = true;
  }

  // 6. Speaker test: only while active; a finished worker is collected first.
  const std::uint8_t request = active ? speaker_test_request : 0;
  if (fb.speaker_test_ && fb.speaker_test_->finished()) {
    auto ended = fb.speaker_test_->join();
    fb.speaker_test_.reset();
    fb.speaker_test_state_ = 0;
    if (!ended) return std::unexpected(std::move(ended.error()));
  }
  if (request != 2 && request != fb.speaker_test_state_) {
    if (!fb.speaker_test_) {
      if (haptics::physical_output_disabled()) {
        return std::unexpected(codec::Error("Physical feedback disabled"));
      }
      auto started = SpeakerTestWorker::start(fb.device_path_, fb.is_bluetooth_, *fb.sdl_);
      if (!started) return std::unexpected(std::move(started.error()));
      fb.speaker_test_ = std::move(*started);
    }
    if (auto sent = fb.speaker_test_->send(request); !sent) return sent;
    fb.speaker_test_state_ = request;
  }

  // 7. The USB relay: haptic gain only while no legacy rumble runs.
  if (fb.relay_) {
    const float gain = fb.last_rumble_.packed() == 0 ? haptic_gain : 0.0f;
    if (const auto failure = fb.relay_->apply_settings(gain, active)) {
      return std::unexpected(codec::Error(
          fmt::format("DualSense 扬声器播放失败 ({})", platform::format_hresult(*failure))));
    }
  }

  // 8. Bluetooth haptics stop with the feedback; while active the runtime applies their settings.
  if (!active && fb.bt_haptics_) fb.bt_haptics_->disable();
  return {};
}

std::expected<void, codec::Error> release_dualsense_feedback(DualSenseFeedback& feedback) {
  return send_dualsense_effect(feedback, false, TriggerPair{}, {}, LightbarColor{}, 2, 0.0f);
}

std::optional<DualSenseAudioSink> audio_sink(DualSenseFeedback& feedback) {
  if (feedback.bt_haptics_) return DualSenseAudioSink(feedback.bt_haptics_->pcm_sink());
  if (feedback.relay_) return DualSenseAudioSink(feedback.relay_->sink());
  return std::nullopt;
}

RumblePair rumble_levels(const DualSenseFeedback& feedback) {
  const RumbleRecord& r = feedback.last_rumble();
  VirtualFeedbackState state;
  state.motors = {r.right_motor, r.left_motor};
  state.flags = static_cast<std::uint8_t>(r.flags & 0xFF);
  state.rumble_pending = (r.flags >> 8) != 0;
  return rumble_levels(state);
}

namespace {

enum class Connection { none, usb, bluetooth };

Connection find_connection(platform::DeviceNodes* nodes, std::string_view path) {
  if (nodes == nullptr) return Connection::none;
  const auto instance = tavix::devices::interface_instance_id(*nodes, path);
  if (!instance) return Connection::none;
  const auto ancestors = tavix::devices::devnode_ancestors(*nodes, *instance, 16);
  bool usb = false;
  for (const auto& id : ancestors) {
    const std::string upper = codec::to_upper_full(id);
    if (upper.starts_with("BTHENUM\\")) return Connection::bluetooth;
    if (upper.starts_with("USB\\VID_054C&")) usb = true;
  }
  return usb ? Connection::usb : Connection::none;
}

}  // namespace

std::expected<std::unique_ptr<DualSenseFeedback>, codec::Error> open_dualsense_feedback(
    const InputDevice& device, const DualSenseOptions& options) {
  const bool dualsense = device.gamepad && device.origin == DeviceOrigin::Physical &&
                         device.vendor == 0x054C &&
                         (device.product == 0x0CE6 || device.product == 0x0DF2);
  if (!dualsense) return std::unexpected(codec::Error("此反馈功能需要选择实体 PS5 DualSense 手柄"));
  const Connection connection = find_connection(options.nodes.get(), device.path);
  if (connection == Connection::none) {
    return std::unexpected(codec::Error("无法识别所选 DualSense 的连接方式"));
  }
  auto feedback = std::make_unique<DualSenseFeedback>(
      *options.sdl, device.path, connection == Connection::bluetooth, device.id);
  if (connection == Connection::usb) {
    auto relay = DualSenseRelay::open(device.path,
                                      RelayOptions{options.nodes, options.audio, options.clock});
    if (!relay) return std::unexpected(std::move(relay.error()));
    feedback->set_relay(std::move(*relay));
  } else {
    auto worker = haptics::start_bt_haptics(device.path, *options.sdl, options.bt_timing);
    if (!worker) return std::unexpected(std::move(worker.error()));
    feedback->set_bt_haptics(std::move(*worker));
  }
  return feedback;
}

}  // namespace pivora::engine
