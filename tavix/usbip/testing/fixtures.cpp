#include "tavix/usbip/testing/fixtures.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavix::usbip::testing {

std::string read_fixture(std::string_view name) {
  std::string path = std::string(PIVORA_USBIP_TESTDATA) + "/" + std::string(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

DescriptorSet fixture_descriptors(std::string_view name, std::string_view serial) {
  auto set = DescriptorSet::from_profile(read_fixture(name), serial);
  if (!set) throw std::runtime_error("fixture refused: " + set.error());
  return std::move(*set);
}

std::vector<std::vector<std::uint8_t>> RecordingSink::messages() {
  std::lock_guard lock(mutex_);
  return messages_;
}

bool RecordingSink::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
}

bool RecordingSink::was_shut_down() {
  std::lock_guard lock(mutex_);
  return shut_down_;
}

void RecordingSink::set_busy(bool busy) {
  std::lock_guard lock(mutex_);
  busy_ = busy;
}

bool RecordingSink::send_without_waiting(std::span<const std::uint8_t> bytes) {
  {
    std::lock_guard lock(mutex_);
    if (busy_) return false;
  }
  (void)send_all(bytes);
  return true;
}

std::expected<void, Error> RecordingSink::write_all(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  messages_.emplace_back(bytes.begin(), bytes.end());
  arrived_.notify_all();
  return {};
}

void RecordingSink::shutdown_both() {
  std::lock_guard lock(mutex_);
  shut_down_ = true;
}

RetMessage decode_ret(std::span<const std::uint8_t> m) {
  RetMessage r;
  if (m.size() < kUrbHeaderSize) return r;
  r.command = load_be32(m.data());
  r.seqnum = load_be32(m.data() + 4);
  r.status = static_cast<std::int32_t>(load_be32(m.data() + 20));
  r.actual_length = load_be32(m.data() + 24);
  r.start_frame = load_be32(m.data() + 28);
  r.number_of_packets = static_cast<std::int32_t>(load_be32(m.data() + 32));
  r.payload.assign(m.begin() + kUrbHeaderSize, m.end());
  return r;
}

std::vector<std::uint8_t> encode_submit(const Submit& s) {
  std::vector<std::uint8_t> out(kUrbHeaderSize);
  std::uint8_t* p = out.data();
  store_be32(p, kCmdSubmit);
  store_be32(p + 4, s.seqnum);
  store_be32(p + 8, 0x10001);
  store_be32(p + 12, s.direction);
  store_be32(p + 16, s.ep);
  store_be32(p + 24, static_cast<std::uint32_t>(s.transfer_buffer_length));
  store_be32(p + 32, static_cast<std::uint32_t>(s.number_of_packets));
  std::copy(s.setup.begin(), s.setup.end(), out.begin() + 40);
  out.resize(kUrbHeaderSize + s.out_data.size());
  std::copy(s.out_data.begin(), s.out_data.end(), out.begin() + kUrbHeaderSize);
  for (const IsoPacket& packet : s.packets) {
    std::uint8_t d[kIsoDescriptorSize] = {};
    store_be32(d, packet.offset);
    store_be32(d + 4, packet.length);
    store_be32(d + 8, 0xDEADBEEF);  // actual_length and status of a request are not looked at
    store_be32(d + 12, 0xFFFFFFFF);
    out.insert(out.end(), d, d + kIsoDescriptorSize);
  }
  return out;
}

std::vector<std::uint8_t> encode_unlink(std::uint32_t seqnum, std::uint32_t unlink_seqnum) {
  std::vector<std::uint8_t> out(kUrbHeaderSize);
  store_be32(out.data(), kCmdUnlink);
  store_be32(out.data() + 4, seqnum);
  store_be32(out.data() + 20, unlink_seqnum);
  return out;
}

std::array<std::uint8_t, 8> setup_packet(std::uint8_t request_type, std::uint8_t request,
                                         std::uint16_t value, std::uint16_t index,
                                         std::uint16_t length) {
  return {request_type,
          request,
          static_cast<std::uint8_t>(value & 0xFF),
          static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(index & 0xFF),
          static_cast<std::uint8_t>(index >> 8),
          static_cast<std::uint8_t>(length & 0xFF),
          static_cast<std::uint8_t>(length >> 8)};
}

Submit control_submit(std::uint32_t seqnum, std::uint8_t request_type, std::uint8_t request,
                      std::uint16_t value, std::uint16_t index, std::uint16_t length,
                      std::vector<std::uint8_t> out_data) {
  Submit s;
  s.seqnum = seqnum;
  s.direction = (request_type & 0x80) ? 1 : 0;
  s.ep = 0;
  s.setup = setup_packet(request_type, request, value, index, length);
  s.transfer_buffer_length = s.direction == 1 ? length : static_cast<std::int32_t>(out_data.size());
  s.out_data = std::move(out_data);
  return s;
}

SubmitMessage as_message(const Submit& submit) {
  auto bytes = encode_submit(submit);
  MemoryReader reader(bytes);
  auto message = read_urb(reader);
  if (!message) throw std::runtime_error("submit did not decode: " + message.error().render());
  return std::get<SubmitMessage>(std::move(*message));
}

}  // namespace tavix::usbip::testing
