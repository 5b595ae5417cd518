#include "tavix/usbip/protocol.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "codec/error.h"

namespace tavix::usbip {

std::expected<void, Error> MemoryReader::read_exact(std::span<std::uint8_t> out) {
  if (out.size() > remaining()) {
    offset_ = bytes_.size();
    return std::unexpected(Error{"end of stream", {}});
  }
  std::memcpy(out.data(), bytes_.data() + offset_, out.size());
  offset_ += out.size();
  return {};
}

OpHeader decode_op_header(std::span<const std::uint8_t, kOpHeaderSize> bytes) {
  return OpHeader{load_be16(bytes.data()), load_be16(bytes.data() + 2),
                  load_be32(bytes.data() + 4)};
}

void write_op_header(std::span<std::uint8_t> buffer, std::uint16_t code, std::uint32_t status) {
  store_be16(buffer.data(), kUsbIpVersion);
  store_be16(buffer.data() + 2, code);
  store_be32(buffer.data() + 4, status);
}

std::string busid_from_bytes(std::span<const std::uint8_t, kBusidSize> bytes) {
  std::size_t n = 0;
  while (n < bytes.size() && bytes[n] != 0) ++n;
  return pivora::codec::lossy_utf8(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), n));
}

UrbHeader decode_urb_header(std::span<const std::uint8_t, kUrbHeaderSize> b) {
  const std::uint8_t* p = b.data();
  UrbHeader h;
  h.command = load_be32(p);
  h.seqnum = load_be32(p + 4);
  h.devid = load_be32(p + 8);
  h.direction = load_be32(p + 12);
  h.ep = load_be32(p + 16);
  h.transfer_flags = load_be32(p + 20);
  h.transfer_buffer_length = static_cast<std::int32_t>(load_be32(p + 24));
  h.start_frame = load_be32(p + 28);
  h.number_of_packets = static_cast<std::int32_t>(load_be32(p + 32));
  h.interval = load_be32(p + 36);
  std::copy_n(p + 40, 8, h.setup.begin());
  return h;
}

std::vector<IsoPacket> parse_iso_descriptors(std::span<const std::uint8_t> bytes) {
  std::vector<IsoPacket> packets;
  packets.reserve(bytes.size() / kIsoDescriptorSize);
  for (std::size_t i = 0; i + kIsoDescriptorSize <= bytes.size(); i += kIsoDescriptorSize) {
    packets.push_back(IsoPacket{load_be32(bytes.data() + i), load_be32(bytes.data() + i + 4)});
  }
  return packets;
}

std::expected<UrbMessage, Error> read_urb(ByteReader& reader) {
  std::array<std::uint8_t, kUrbHeaderSize> raw{};
  if (auto r = reader.read_exact(raw); !r) return std::unexpected(std::move(r.error()));
  UrbHeader header = decode_urb_header(raw);
  if (header.command == kCmdUnlink) {
    return UnlinkMessage{header.seqnum, header.transfer_flags};
  }
  if (header.command != kCmdSubmit) {
    return std::unexpected(Error{fmt::format("unexpected command {}", header.command), {}});
  }
  if (header.number_of_packets < -1 || header.number_of_packets > kMaxIsoPackets) {
    return std::unexpected(Error{"number_of_packets out of range", {}});
  }
  SubmitMessage submit;
  submit.header = header;
  if (header.direction != 1 && header.transfer_buffer_length > 0) {
    if (header.transfer_buffer_length > kMaxOutTransferLength) {
      return std::unexpected(
          Error{fmt::format("transfer_buffer_length {} exceeds the limit of {}",
                            header.transfer_buffer_length, kMaxOutTransferLength),
                {}});
    }
    submit.out_data.assign(static_cast<std::size_t>(header.transfer_buffer_length), 0);
    submit.has_out_data = true;
    if (auto r = reader.read_exact(submit.out_data); !r)
      return std::unexpected(std::move(r.error()));
  }
  if (header.number_of_packets > 0) {
    std::vector<std::uint8_t> area(static_cast<std::size_t>(header.number_of_packets) *
                                   kIsoDescriptorSize);
    if (auto r = reader.read_exact(area); !r) return std::unexpected(std::move(r.error()));
    submit.packets = parse_iso_descriptors(area);
  }
  return submit;
}

void write_ret_submit_header(std::span<std::uint8_t, kUrbHeaderSize> out, std::uint32_t seqnum,
                             std::int32_t status, std::uint32_t actual_length,
                             std::uint32_t start_frame, std::int32_t number_of_packets) {
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  std::uint8_t* p = out.data();
  store_be32(p, kRetSubmit);
  store_be32(p + 4, seqnum);
  store_be32(p + 20, static_cast<std::uint32_t>(status));
  store_be32(p + 24, actual_length);
  store_be32(p + 28, start_frame);
  store_be32(p + 32, static_cast<std::uint32_t>(number_of_packets));
}

std::array<std::uint8_t, kUrbHeaderSize> make_ret_unlink(std::uint32_t seqnum,
                                                         std::int32_t status) {
  std::array<std::uint8_t, kUrbHeaderSize> out{};
  store_be32(out.data(), kRetUnlink);
  store_be32(out.data() + 4, seqnum);
  store_be32(out.data() + 20, static_cast<std::uint32_t>(status));
  return out;
}

namespace {

// Calls `each` with the offset of every alternate-setting-0 interface descriptor.
template <class F>
void walk_interfaces(std::span<const std::uint8_t> config, F&& each) {
  std::size_t offset = 0;
  while (config.size() - offset >= 2) {
    std::uint8_t length = config[offset];
    if (length < 2) break;
    if (config[offset + 1] == 4 && config.size() - offset >= 8 && config[offset + 3] == 0) {
      each(offset);
    }
    offset += length;
    if (offset >= config.size()) break;
  }
}

}  // namespace

void append_interface_entries(std::vector<std::uint8_t>& out,
                              std::span<const std::uint8_t> configuration) {
  walk_interfaces(configuration, [&](std::size_t at) {
    out.push_back(configuration[at + 5]);
    out.push_back(configuration[at + 6]);
    out.push_back(configuration[at + 7]);
    out.push_back(0);
  });
}

std::size_t count_interface_entries(std::span<const std::uint8_t> configuration) {
  std::size_t n = 0;
  walk_interfaces(configuration, [&](std::size_t) { ++n; });
  return n;
}

}  // namespace tavix::usbip
