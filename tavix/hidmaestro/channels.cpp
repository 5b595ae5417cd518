#include "tavix/hidmaestro/channels.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include <fmt/format.h>

namespace tavix::hidmaestro {

using pivora::platform::ObjectError;
using pivora::platform::SharedEvent;
using pivora::platform::SharedMapping;
using pivora::platform::SharedObjects;

namespace {

// The shared layouts are little-endian; their sequence words are used in place as atomics.
static_assert(std::endian::native == std::endian::little);

std::atomic_ref<std::uint32_t> word_at(std::span<std::uint8_t> bytes, std::size_t offset) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(bytes.data() + offset));
}

void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_u64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint16_t get_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

ChannelError channel_error(const ObjectError& e) {
  switch (e.step) {
    case ObjectError::Step::mapping:
      return {ChannelError::Kind::FileMapping, e.code};
    case ObjectError::Step::view:
      return {ChannelError::Kind::MapView, e.code};
    case ObjectError::Step::event:
      return {ChannelError::Kind::Event, e.code};
    case ObjectError::Step::security:
      return {ChannelError::Kind::Sddl, e.code};
  }
  return {ChannelError::Kind::FileMapping, e.code};
}

std::string indexed(std::string_view base, std::uint32_t index) {
  return fmt::format("Global\\{}{}", base, index);
}

}  // namespace

std::string input_mapping_name(std::uint32_t n) {
  return indexed("HIDMaestroInput", n);
}
std::string input_event_name(std::uint32_t n) {
  return indexed("HIDMaestroInputEvent", n);
}
std::string companion_event_name(std::uint32_t n) {
  return indexed("HIDMaestroCompanionInputEvent", n);
}
std::string input_ack_mapping_name(std::uint32_t n) {
  return indexed("HIDMaestroInputAck", n);
}
std::string input_ack_event_name(std::uint32_t n) {
  return indexed("HIDMaestroInputAckEvent", n);
}
std::string remove_event_name(std::uint32_t n) {
  return indexed("HIDMaestroRemoveEvent", n);
}
std::string removed_event_name(std::uint32_t n) {
  return indexed("HIDMaestroRemovedEvent", n);
}
std::string version_mapping_name(std::uint32_t n) {
  return indexed("HIDMaestroVersion", n);
}
std::string output_ring_name(std::uint32_t n) {
  return indexed("HIDMaestroOutput", n);
}

std::string ChannelError::display() const {
  std::string_view what;
  switch (kind) {
    case Kind::FileMapping:
      what = "file-mapping";
      break;
    case Kind::MapView:
      what = "MapViewOfFile";
      break;
    case Kind::Event:
      what = "event open/create";
      break;
    case Kind::Sddl:
      what = "SDDL conversion";
      break;
  }
  return fmt::format("{} failed (err {})", what, code);
}

// ---------------------------------------------------------------------------------------------
// Input slot

InputChannel::InputChannel(std::unique_ptr<SharedMapping> mapping,
                           std::unique_ptr<SharedEvent> event,
                           std::unique_ptr<SharedEvent> companion, std::uint32_t sequence)
    : mapping_(std::move(mapping)),
      event_(std::move(event)),
      companion_(std::move(companion)),
      sequence_(sequence) {}

void InputChannel::publish_report(std::span<const std::uint8_t> report, const GipData* gip) {
  std::span<std::uint8_t> b = mapping_->bytes();
  auto sequence = word_at(b, 0);
  sequence.store(sequence_ + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  const auto length = static_cast<std::uint32_t>(std::min(report.size(), kMaxInputReport));
  put_u32(b.data() + 4, length);
  if (length != 0) std::memcpy(b.data() + 8, report.data(), length);
  if (gip != nullptr) {
    std::memcpy(b.data() + 264, gip->bytes.data(), gip->bytes.size());
  } else {
    std::memset(b.data() + 264, 0, 14);
  }
  put_u32(b.data() + 278, 0);
  sequence_ += 2;
  sequence.store(sequence_, std::memory_order_release);
  event_->set();
  if (gip != nullptr && companion_) companion_->set();
}

// ---------------------------------------------------------------------------------------------
// Acknowledgements and snapshots

InputAckChannel::InputAckChannel(std::unique_ptr<SharedMapping> mapping,
                                 std::unique_ptr<SharedEvent> event)
    : mapping_(std::move(mapping)), event_(std::move(event)) {}

bool InputAckChannel::wait_for_ack(const InputChannel& channel, std::chrono::milliseconds timeout) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + timeout;
  auto acknowledged = word_at(mapping_->bytes(), 0);
  for (;;) {
    const std::uint32_t ack = acknowledged.load(std::memory_order_acquire);
    // Counters wrap: the driver is caught up when it is not behind by the signed difference.
    if (static_cast<std::int32_t>(ack - channel.local_sequence()) >= 0) return true;
    const auto now = steady_clock::now();
    if (now >= deadline) return false;
    auto step = duration_cast<milliseconds>(deadline - now);
    if (step < 1ms) step = 1ms;
    event_->wait(std::min(step, milliseconds(50)));
  }
}

std::uint32_t encode_driver_status(const DriverStatus& status) {
  return (status.state & 0xFu) | (static_cast<std::uint32_t>(status.companion_state & 0xFu) << 4) |
         (status.version_handshake ? 1u << 8 : 0u) | (status.release_protection ? 1u << 9 : 0u) |
         (static_cast<std::uint32_t>(status.hid_error) << 16) |
         (static_cast<std::uint32_t>(status.xinput_error) << 24);
}

DriverStatus decode_driver_status(std::uint32_t word) {
  return DriverStatus{static_cast<std::uint8_t>(word & 0xFu),
                      static_cast<std::uint8_t>((word >> 4) & 0xFu),
                      (word & (1u << 8)) != 0,
                      (word & (1u << 9)) != 0,
                      static_cast<std::uint8_t>(word >> 16),
                      static_cast<std::uint8_t>(word >> 24)};
}

std::uint32_t InputAckChannel::acknowledged_sequence() const {
  return word_at(mapping_->bytes(), 0).load(std::memory_order_acquire);
}

DriverStatus InputAckChannel::driver_status() const {
  return decode_driver_status(
      word_at(mapping_->bytes(), kDriverStatusOffset).load(std::memory_order_acquire));
}

void InputAckChannel::publish_snapshots(std::span<const std::span<const std::uint8_t>> snapshots) {
  std::span<std::uint8_t> b = mapping_->bytes();
  auto sequence = word_at(b, 8);
  const std::uint32_t odd = sequence.load(std::memory_order_relaxed) | 1u;
  sequence.store(odd, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  const std::size_t count = std::min(snapshots.size(), kMaxSnapshots);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t length = std::min(snapshots[i].size(), kMaxSnapshotBytes);
    put_u32(b.data() + 16 + 84 * i, static_cast<std::uint32_t>(length));
    if (length != 0) std::memcpy(b.data() + 20 + 84 * i, snapshots[i].data(), length);
  }
  put_u32(b.data() + 12, static_cast<std::uint32_t>(count));
  sequence.store(odd + 1, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// Output ring

OutputRing::OutputRing(std::unique_ptr<SharedMapping> mapping, std::uint32_t last_taken)
    : mapping_(std::move(mapping)), last_taken_(last_taken) {}

std::optional<OutputReport> OutputRing::next_report() {
  std::span<std::uint8_t> b = mapping_->bytes();
  const std::uint32_t written = word_at(b, 0).load(std::memory_order_acquire);
  const std::uint32_t r = last_taken_;
  if (written == r) return std::nullopt;
  // When the driver has lapped the reader, the oldest report still in the ring comes next.
  const std::uint32_t expected =
      written > r + kOutputRingSlots ? written - (kOutputRingSlots - 1) : r + 1;
  const std::size_t slot = 8 + kOutputSlotSize * ((expected - 1) % kOutputRingSlots);
  auto number = word_at(b, slot);
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (number.load(std::memory_order_acquire) != expected) return std::nullopt;
    OutputReport report;
    report.header0 = b[slot + 4];
    report.header1 = b[slot + 5];
    report.length = std::min<std::uint16_t>(get_u16(b.data() + slot + 6), kMaxInputReport);
    std::memcpy(report.data.data(), b.data() + slot + 8, report.length);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (number.load(std::memory_order_relaxed) == expected) {
      last_taken_ = expected;
      return report;
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Creating and opening

std::expected<DeviceChannels, ChannelError> create_device_channels(SharedObjects& objects,
                                                                   std::uint32_t index,
                                                                   std::uint64_t identity) {
  auto input = objects.create_mapping(input_mapping_name(index), kInputMappingSize);
  if (!input) return std::unexpected(channel_error(input.error()));
  // The companion only exists for XUSB models; without its event, companion wake-ups are skipped.
  auto companion = objects.create_event(companion_event_name(index));
  std::unique_ptr<SharedEvent> companion_event = companion ? std::move(*companion) : nullptr;
  auto ack = objects.create_mapping(input_ack_mapping_name(index), kInputAckMappingSize);
  if (!ack) return std::unexpected(channel_error(ack.error()));
  auto ack_event = objects.create_event(input_ack_event_name(index));
  if (!ack_event) return std::unexpected(channel_error(ack_event.error()));
  auto remove = objects.create_event(remove_event_name(index));
  if (!remove) return std::unexpected(channel_error(remove.error()));
  auto removed = objects.create_event(removed_event_name(index));
  if (!removed) return std::unexpected(channel_error(removed.error()));
  auto version = objects.create_mapping(version_mapping_name(index), kVersionMappingSize);
  if (!version) return std::unexpected(channel_error(version.error()));
  std::uint8_t* v = (*version)->bytes().data();
  put_u32(v + 0, 1);
  put_u32(v + 4, 4);
  put_u32(v + 8, 4);
  put_u32(v + 12, 2);
  put_u16(v + 16, 1);
  put_u64(v + 48, identity);
  // The driver may read the version block as soon as the input event exists.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  auto input_event = objects.create_event(input_event_name(index));
  if (!input_event) return std::unexpected(channel_error(input_event.error()));
  return DeviceChannels{
      InputChannel(std::move(*input), std::move(*input_event), std::move(companion_event), 0),
      InputAckChannel(std::move(*ack), std::move(*ack_event)), std::move(*remove),
      std::move(*removed), std::move(*version)};
}

std::expected<OutputRing, ChannelError> create_output_ring(SharedObjects& objects,
                                                           std::uint32_t index) {
  auto ring = objects.create_mapping(output_ring_name(index), kOutputRingSize);
  if (!ring) return std::unexpected(channel_error(ring.error()));
  return OutputRing(std::move(*ring), 0);
}

std::expected<InputChannel, ChannelError> open_input_channel(SharedObjects& objects,
                                                             std::uint32_t index) {
  auto mapping = objects.open_mapping(input_mapping_name(index), kInputMappingSize);
  if (!mapping) return std::unexpected(channel_error(mapping.error()));
  auto event = objects.open_event(input_event_name(index));
  if (!event) return std::unexpected(channel_error(event.error()));
  auto companion = objects.open_event(companion_event_name(index));
  std::uint32_t sequence = word_at((*mapping)->bytes(), 0).load(std::memory_order_acquire);
  // A writer that died between its two stores left an odd value; going on from it would
  // publish with the meanings of odd and even swapped.
  sequence += sequence & 1u;
  return InputChannel(std::move(*mapping), std::move(*event),
                      companion ? std::move(*companion) : nullptr, sequence);
}

std::expected<InputAckChannel, ChannelError> open_input_ack_channel(SharedObjects& objects,
                                                                    std::uint32_t index) {
  auto mapping = objects.open_mapping(input_ack_mapping_name(index), kInputAckMappingSize);
  if (!mapping) return std::unexpected(channel_error(mapping.error()));
  auto event = objects.open_event(input_ack_event_name(index));
  if (!event) return std::unexpected(channel_error(event.error()));
  return InputAckChannel(std::move(*mapping), std::move(*event));
}

std::expected<OutputRing, ChannelError> open_output_ring(SharedObjects& objects,
                                                         std::uint32_t index) {
  auto ring = objects.open_mapping(output_ring_name(index), kOutputRingSize);
  if (!ring) return std::unexpected(channel_error(ring.error()));
  const std::uint32_t written = word_at((*ring)->bytes(), 0).load(std::memory_order_acquire);
  return OutputRing(std::move(*ring), written);
}

}  // namespace tavix::hidmaestro
