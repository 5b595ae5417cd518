// Helpers of the USB/IP tests, fuzz targets and benchmarks: fixture profiles, a sink that records
// what a device sends, and message builders written from the protocol as a host sends it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "tavix/usbip/descriptors.h"
#include "tavix/usbip/device.h"
#include "tavix/usbip/protocol.h"

namespace tavix::usbip::testing {

// The text of a profile under tavix/usbip/testdata/.
std::string read_fixture(std::string_view name);
DescriptorSet fixture_descriptors(std::string_view name, std::string_view serial = "SERIAL-0");

// Every message a device sends, whole, in order.
class RecordingSink final : public ReplySink {
 public:
  std::vector<std::vector<std::uint8_t>> messages();
  // Waits until at least `count` messages have arrived (false after `timeout`).
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout);
  bool was_shut_down();
  // While busy, a send that must not wait is refused (as by a connection whose queue is full);
  // sends that may wait still arrive.
  void set_busy(bool busy);
  bool send_without_waiting(std::span<const std::uint8_t> bytes) override;

 protected:
  std::expected<void, Error> write_all(std::span<const std::uint8_t> bytes) override;
  void shutdown_both() override;

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::vector<std::uint8_t>> messages_;
  bool shut_down_ = false;
  bool busy_ = false;
};

// A decoded RET_SUBMIT or RET_UNLINK.
struct RetMessage {
  std::uint32_t command = 0;
  std::uint32_t seqnum = 0;
  std::int32_t status = 0;
  std::uint32_t actual_length = 0;
  std::uint32_t start_frame = 0;
  std::int32_t number_of_packets = 0;
  std::vector<std::uint8_t> payload;  // everything after the 48-byte header
};
RetMessage decode_ret(std::span<const std::uint8_t> message);

// A CMD_SUBMIT as a host writes it: header, OUT data, isochronous descriptors.
struct Submit {
  std::uint32_t seqnum = 1;
  std::uint32_t direction = 1;
  std::uint32_t ep = 0;
  std::int32_t transfer_buffer_length = 0;
  std::int32_t number_of_packets = -1;
  std::array<std::uint8_t, 8> setup{};
  std::vector<std::uint8_t> out_data;
  std::vector<IsoPacket> packets;
};
std::vector<std::uint8_t> encode_submit(const Submit& submit);
std::vector<std::uint8_t> encode_unlink(std::uint32_t seqnum, std::uint32_t unlink_seqnum);
// The 8 setup bytes of a control request.
std::array<std::uint8_t, 8> setup_packet(std::uint8_t request_type, std::uint8_t request,
                                         std::uint16_t value, std::uint16_t index,
                                         std::uint16_t length);
// A control CMD_SUBMIT on endpoint 0; IN when bit 7 of the request type is set.
Submit control_submit(std::uint32_t seqnum, std::uint8_t request_type, std::uint8_t request,
                      std::uint16_t value, std::uint16_t index, std::uint16_t length,
                      std::vector<std::uint8_t> out_data = {});
// The decoded form a connection hands the device.
SubmitMessage as_message(const Submit& submit);

}  // namespace tavix::usbip::testing
