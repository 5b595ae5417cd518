// A virtual DualSense that Windows sees as a real USB device: a composite of audio control, audio
// out (speakers and the two voice-coil haptic channels), audio in and the HID pad, served by the
// process's USB/IP server and attached through the virtual USB host controller. Input reports are
// encoded through the device model; the game's output reports become feedback values, rumble
// flags and raw trigger effects; the audio stream goes to a callback.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pivora/platform/device_io.h"
#include "pivora/platform/device_nodes.h"
#include "tavix/core/haptic_pcm.h"
#include "tavix/hidmaestro/encode.h"
#include "tavix/hidmaestro/hid_model.h"
#include "tavix/usbip/audio.h"
#include "tavix/usbip/device.h"
#include "tavix/usbip/server.h"
#include "tavix/virtual/device.h"
#include "tavix/virtual/output_reports.h"

namespace tavix::virtual_devices {

// "TV" and the low 48 bits of the id's FNV-1a 64-bit hash as 12 upper-case hex digits.
std::string composite_serial(std::string_view id);

inline constexpr char kVhciMissing[] =
    "虚拟 DualSense 需要 usbip-win2 虚拟 USB 主控制器，请在「设置与组件」检查组件。";

// One touchpad contact as the sink writes it; x and y in -1..1.
struct TouchContact {
  bool active = false;
  float x = 0.0f, y = 0.0f;
  friend bool operator==(const TouchContact&, const TouchContact&) = default;
};

// What the host wrote since the last look, reduced to what the pad acts on: the output reports
// of id 2 (payloads), and the host-request state and event of the feature reports 0x80 (the
// event is 2 when nothing happened).
struct HostRecordFilter {
  std::uint8_t request_state = 0;
  std::uint8_t request_event = 2;
  // Keeps the output reports in `kept` (as views into `records`); sets the event.
  void filter(std::span<const usbip::OutputReport> records,
              std::vector<std::span<const std::uint8_t>>& kept);
};

// The rumble flags of one output report payload; none when the report does not qualify.
std::optional<std::uint32_t> rumble_flags_of(std::span<const std::uint8_t> payload);

class CompositeDualSense final : public VirtualDevice {
 public:
  // The virtual host controller the device is attached through.
  struct Host {
    std::shared_ptr<pivora::platform::DeviceNodes> nodes;
    std::shared_ptr<pivora::platform::DeviceIo> io;
  };

  // Registers the device on the process's USB/IP server and attaches it; the text of the first
  // failure otherwise, with nothing left registered. `audio` receives every audio-out packet.
  static std::expected<std::unique_ptr<CompositeDualSense>, std::string> create(
      std::string id, std::string_view profile_text, usbip::AudioSink audio, Host host);
  // A device that encodes its reports but is served nowhere (posts go nowhere, no host records):
  // for measuring and checking the encoding alone.
  static std::expected<std::unique_ptr<CompositeDualSense>, std::string> create_unserved(
      std::string id, std::string_view profile_text);
  ~CompositeDualSense() override;

  std::string_view id() const override { return id_; }
  std::string_view name() const override { return "DualSense"; }
  std::span<const PortDescriptor> inputs() const override { return inputs_for_model(model_.id); }
  void set_input(std::string_view port, core::Signal value) override;
  void submit() override;
  void reset() override;
  bool is_connected() const override { return attached_port_.has_value(); }
  std::span<const PortDescriptor> feedback_outputs() const override { return composite_feedback(); }
  std::uint64_t feedback_sequence() const override { return sequence_; }
  std::span<const FeedbackValue> poll_feedback() override;
  void set_rumble(float large, float small) override { rumble_ = {large, small}; }

  // The device is registered and a host has it imported.
  bool is_usb_connected() const;
  void set_touches(const TouchContact& first, const std::optional<TouchContact>& second);
  // Gyroscope in degrees per second, accelerometer in g.
  void push_motion(std::uint64_t time_ns, const std::array<float, 3>& gyro,
                   const std::array<float, 3>& accel);
  // A motion update without a sample; with `keep` the motion reports keep streaming.
  void clear_motion(bool keep);
  // Posts the current report again, in the default mode, when no motion report is pending.
  void repost();
  // The raw trigger effects of the last poll (right, left), cleared by the call.
  std::pair<std::optional<std::array<std::uint8_t, 11>>,
            std::optional<std::array<std::uint8_t, 11>>>
  take_trigger_effects();
  // Swaps the rumble flags of the output reports of the last poll into `out` (emptied first), so
  // that both sides keep their storage.
  void take_rumble_flags(std::vector<std::uint32_t>& out);
  // The host-request event of the last poll (2 = none), reset to 2 by the call.
  std::uint8_t take_host_request_event();
  std::uint64_t sensor_queue_drops() const { return drops_; }

  // The haptic converter fed from the audio-out packets (the hd_ values), behind its lock.
  struct Haptics {
    std::mutex lock;
    core::HapticPcm pcm;
  };
  const std::shared_ptr<Haptics>& haptics() const { return haptics_; }
  std::span<const std::uint8_t> report() const { return report_; }
  std::uint32_t sensor_timestamp() const { return sensor_stamp_; }
  const std::array<std::uint8_t, 2>& touch_ids() const { return touch_ids_; }
  const std::string& busid() const;

 private:
  enum class Motion : std::uint8_t { none, held, live };
  CompositeDualSense(std::string id, hidmaestro::DeviceModel model);
  void encode();
  void post();

  std::string id_;
  hidmaestro::DeviceModel model_;
  std::vector<std::uint8_t> report_;
  hidmaestro::PinState pins_;
  OutputFeedback feedback_;
  RumblePair rumble_;
  std::uint64_t sequence_ = 0;
  std::shared_ptr<Haptics> haptics_ = std::make_shared<Haptics>();
  std::vector<std::uint32_t> rumble_flags_;
  std::optional<std::array<std::uint8_t, 11>> right_blob_, left_blob_;
  HostRecordFilter host_requests_;
  Motion motion_ = Motion::none;
  std::uint64_t last_motion_ns_ = 0;
  std::uint32_t sensor_stamp_ = 0;
  std::array<float, 3> last_accel_{};
  bool streaming_ = false;
  bool motion_due_ = false;
  std::uint64_t drops_ = 0;
  struct Touches {
    TouchContact first;
    std::optional<TouchContact> second;
    friend bool operator==(const Touches&, const Touches&) = default;
  };
  std::optional<Touches> touches_;
  std::array<std::uint8_t, 2> touch_ids_{};
  std::uint8_t next_touch_id_ = 0;
  std::uint8_t counter_ = 0;
  bool dirty_ = false;
  std::optional<usbip::DeviceRegistration> registration_;
  Host host_;
  std::optional<std::uint32_t> attached_port_;
  // Host records taken in one poll, kept to reuse their storage.
  std::vector<usbip::OutputReport> taken_;
  std::vector<std::span<const std::uint8_t>> kept_;
  std::vector<FeedbackValue> values_;
};

}  // namespace tavix::virtual_devices
