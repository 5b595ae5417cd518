// Shared-memory report channels of one virtual device (controller index n): input reports go to
// the driver through the input slot and its event, the driver acknowledges through the
// acknowledgement block, and output reports come back through the output ring.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "pivora/platform/shared_objects.h"
#include "tavix/hidmaestro/encode.h"

namespace tavix::hidmaestro {

inline constexpr std::size_t kInputMappingSize = 362;
inline constexpr std::size_t kInputAckMappingSize = 688;
inline constexpr std::size_t kVersionMappingSize = 64;
inline constexpr std::size_t kOutputRingSize = 16904;
inline constexpr std::size_t kMaxInputReport = 256;
inline constexpr std::size_t kMaxSnapshots = 8;
inline constexpr std::size_t kMaxSnapshotBytes = 80;
inline constexpr std::uint32_t kOutputRingSlots = 64;
inline constexpr std::size_t kOutputSlotSize = 264;

// The object names of controller index n.
std::string input_mapping_name(std::uint32_t index);
std::string input_event_name(std::uint32_t index);
std::string companion_event_name(std::uint32_t index);
std::string input_ack_mapping_name(std::uint32_t index);
std::string input_ack_event_name(std::uint32_t index);
std::string remove_event_name(std::uint32_t index);
std::string removed_event_name(std::uint32_t index);
std::string version_mapping_name(std::uint32_t index);
std::string output_ring_name(std::uint32_t index);

struct ChannelError {
  enum class Kind : std::uint8_t { FileMapping, MapView, Event, Sddl };
  Kind kind = Kind::FileMapping;
  std::uint32_t code = 0;
  // "file-mapping failed (err 2)" and likewise "MapViewOfFile failed", "event open/create
  // failed", "SDDL conversion failed".
  std::string display() const;
  friend bool operator==(const ChannelError&, const ChannelError&) = default;
};

class InputChannel {
 public:
  InputChannel(std::unique_ptr<pivora::platform::SharedMapping> mapping,
               std::unique_ptr<pivora::platform::SharedEvent> event,
               std::unique_ptr<pivora::platform::SharedEvent> companion, std::uint32_t sequence);

  // Writes one report (at most 256 bytes) between an odd and an even sequence store, so the
  // driver can tell a report in progress, then wakes the driver (and the XUSB companion when a
  // companion block is given and its event exists). Allocates nothing, never fails.
  void publish_report(std::span<const std::uint8_t> report, const GipData* gip = nullptr);

  // The last complete sequence this process wrote.
  std::uint32_t local_sequence() const { return sequence_; }
  bool has_companion_event() const { return companion_ != nullptr; }

 private:
  std::unique_ptr<pivora::platform::SharedMapping> mapping_;
  std::unique_ptr<pivora::platform::SharedEvent> event_;
  std::unique_ptr<pivora::platform::SharedEvent> companion_;
  std::uint32_t sequence_ = 0;
};

// What the driver reports about a device it serves, in the 32-bit word at offset 4 of the
// acknowledgement mapping: bits 0-3 the driver's state (4 or 5 once it serves the device), bits
// 4-7 the XUSB companion's state (4 once it serves), bit 8 the version handshake done, bit 9
// the output-release protection ready, bits 16-23 the HID and bits 24-31 the XInput
// configuration error code (0: none).
struct DriverStatus {
  std::uint8_t state = 0;
  std::uint8_t companion_state = 0;
  bool version_handshake = false;
  bool release_protection = false;
  std::uint8_t hid_error = 0;
  std::uint8_t xinput_error = 0;
  friend bool operator==(const DriverStatus&, const DriverStatus&) = default;
};
inline constexpr std::size_t kDriverStatusOffset = 4;
std::uint32_t encode_driver_status(const DriverStatus& status);
DriverStatus decode_driver_status(std::uint32_t word);

class InputAckChannel {
 public:
  InputAckChannel(std::unique_ptr<pivora::platform::SharedMapping> mapping,
                  std::unique_ptr<pivora::platform::SharedEvent> event);

  // True once the driver has consumed the channel's last published report; false when the
  // timeout passes first. Waits in steps of at most 50 ms.
  bool wait_for_ack(const InputChannel& channel, std::chrono::milliseconds timeout);

  // The driver's status word as it stands.
  DriverStatus driver_status() const;
  // The sequence of the last report the driver consumed.
  std::uint32_t acknowledged_sequence() const;

  // Replaces the snapshot table: the first 8 entries, each cut to 80 bytes.
  void publish_snapshots(std::span<const std::span<const std::uint8_t>> snapshots);

 private:
  std::unique_ptr<pivora::platform::SharedMapping> mapping_;
  std::unique_ptr<pivora::platform::SharedEvent> event_;
};

struct OutputReport {
  std::uint8_t header0 = 0;  // the HID output path takes entries where this is 0
  std::uint8_t header1 = 0;
  std::uint16_t length = 0;
  std::array<std::uint8_t, kMaxInputReport> data{};
  std::span<const std::uint8_t> bytes() const { return {data.data(), length}; }
};

class OutputRing {
 public:
  OutputRing(std::unique_ptr<pivora::platform::SharedMapping> mapping, std::uint32_t last_taken);

  // The next report the driver wrote, if any; reports overwritten before they were taken are
  // skipped.
  std::optional<OutputReport> next_report();
  std::uint32_t last_taken() const { return last_taken_; }

 private:
  std::unique_ptr<pivora::platform::SharedMapping> mapping_;
  std::uint32_t last_taken_ = 0;
};

// Everything the creator of a device's channels holds; dropping it closes every object.
struct DeviceChannels {
  InputChannel input;
  InputAckChannel ack;
  std::unique_ptr<pivora::platform::SharedEvent> remove_event;
  std::unique_ptr<pivora::platform::SharedEvent> removed_event;
  std::unique_ptr<pivora::platform::SharedMapping> version;
};

std::expected<DeviceChannels, ChannelError> create_device_channels(
    pivora::platform::SharedObjects& objects, std::uint32_t index, std::uint64_t identity);
std::expected<OutputRing, ChannelError> create_output_ring(pivora::platform::SharedObjects& objects,
                                                           std::uint32_t index);

std::expected<InputChannel, ChannelError> open_input_channel(
    pivora::platform::SharedObjects& objects, std::uint32_t index);
std::expected<InputAckChannel, ChannelError> open_input_ack_channel(
    pivora::platform::SharedObjects& objects, std::uint32_t index);
std::expected<OutputRing, ChannelError> open_output_ring(pivora::platform::SharedObjects& objects,
                                                         std::uint32_t index);

}  // namespace tavix::hidmaestro
