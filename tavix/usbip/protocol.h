// USB/IP 1.1.1 as the server reads and writes it: the operation phase (device list and import)
// and the URB phase (CMD_SUBMIT, CMD_UNLINK and their RET answers). All multi-byte integers on
// the wire are big-endian; text fields are NUL-padded byte arrays.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavix/usbip/error.h"

namespace tavix::usbip {

inline constexpr std::uint16_t kUsbIpVersion = 0x0111;
inline constexpr std::uint16_t kOpReqDevlist = 0x8005;
inline constexpr std::uint16_t kOpRepDevlist = 0x0005;
inline constexpr std::uint16_t kOpReqImport = 0x8003;
inline constexpr std::uint16_t kOpRepImport = 0x0003;

inline constexpr std::uint32_t kStatusOk = 0;
inline constexpr std::uint32_t kStatusBusy = 2;
inline constexpr std::uint32_t kStatusNoDevice = 4;

inline constexpr std::uint32_t kCmdSubmit = 1;
inline constexpr std::uint32_t kCmdUnlink = 2;
inline constexpr std::uint32_t kRetSubmit = 3;
inline constexpr std::uint32_t kRetUnlink = 4;

inline constexpr std::int32_t kStatusStall = -32;       // EPIPE
inline constexpr std::int32_t kStatusConnReset = -104;  // ECONNRESET

inline constexpr std::size_t kOpHeaderSize = 8;
inline constexpr std::size_t kBusidSize = 32;
inline constexpr std::size_t kDeviceRecordSize = 312;
inline constexpr std::size_t kInterfaceEntrySize = 4;
inline constexpr std::size_t kUrbHeaderSize = 48;
inline constexpr std::size_t kIsoDescriptorSize = 16;

inline constexpr std::int32_t kMaxIsoPackets = 1024;
// The largest OUT transfer a host can send within the protocol's packet limit: 1024 isochronous
// packets of the largest high-bandwidth size. A claim above it is refused before anything is
// allocated, so a local process cannot make the server reserve gigabytes.
inline constexpr std::int32_t kMaxOutTransferLength = 1024 * 3072;

// Big-endian field access.
inline std::uint32_t load_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
inline std::uint16_t load_be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline void store_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
inline void store_be16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

// A source of bytes that delivers exactly what is asked or fails: end of stream or a socket error.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual std::expected<void, Error> read_exact(std::span<std::uint8_t> out) = 0;
};

// Bytes already in memory, read front to back (tests and fuzzing feed connections this way).
class MemoryReader final : public ByteReader {
 public:
  explicit MemoryReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::expected<void, Error> read_exact(std::span<std::uint8_t> out) override;
  std::size_t remaining() const { return bytes_.size() - offset_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

struct OpHeader {
  std::uint16_t version = 0;
  std::uint16_t code = 0;
  std::uint32_t status = 0;
};

OpHeader decode_op_header(std::span<const std::uint8_t, kOpHeaderSize> bytes);
void write_op_header(std::span<std::uint8_t> buffer, std::uint16_t code, std::uint32_t status);

// The busid field of OP_REQ_IMPORT as text: the bytes before the first NUL (all 32 without one),
// each invalid UTF-8 sequence replaced by U+FFFD.
std::string busid_from_bytes(std::span<const std::uint8_t, kBusidSize> bytes);

// The decoded 48-byte URB header. The command part (offsets 20 to 47) is read as CMD_SUBMIT lays
// it out; CMD_UNLINK's unlink_seqnum shares the transfer_flags position.
struct UrbHeader {
  std::uint32_t command = 0;
  std::uint32_t seqnum = 0;
  std::uint32_t devid = 0;
  std::uint32_t direction = 0;  // 0 OUT, 1 IN
  std::uint32_t ep = 0;
  std::uint32_t transfer_flags = 0;
  std::int32_t transfer_buffer_length = 0;
  std::uint32_t start_frame = 0;
  std::int32_t number_of_packets = 0;
  std::uint32_t interval = 0;
  std::array<std::uint8_t, 8> setup{};

  std::uint8_t bm_request_type() const { return setup[0]; }
  std::uint8_t b_request() const { return setup[1]; }
  std::uint8_t value_low() const { return setup[2]; }
  std::uint8_t value_high() const { return setup[3]; }
  std::uint8_t index_low() const { return setup[4]; }
  std::uint8_t index_high() const { return setup[5]; }
  std::uint16_t w_length() const { return static_cast<std::uint16_t>(setup[6] | (setup[7] << 8)); }
};

UrbHeader decode_urb_header(std::span<const std::uint8_t, kUrbHeaderSize> bytes);

struct IsoPacket {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  friend bool operator==(const IsoPacket&, const IsoPacket&) = default;
};

// The (offset, length) of each 16-byte isochronous descriptor, in order.
std::vector<IsoPacket> parse_iso_descriptors(std::span<const std::uint8_t> bytes);

struct SubmitMessage {
  UrbHeader header;
  std::vector<std::uint8_t> out_data;  // empty when the URB carries none
  bool has_out_data = false;
  std::vector<IsoPacket> packets;
};

struct UnlinkMessage {
  std::uint32_t seqnum = 0;
  std::uint32_t unlink_seqnum = 0;
};

using UrbMessage = std::variant<SubmitMessage, UnlinkMessage>;

// Reads one URB-phase message. Fails on end of stream or a socket error, on number_of_packets
// outside -1..1024 ("number_of_packets out of range"), on an OUT length above
// kMaxOutTransferLength (refused before its bytes are allocated or read) and on any command but
// CMD_SUBMIT and CMD_UNLINK ("unexpected command N").
std::expected<UrbMessage, Error> read_urb(ByteReader& reader);

// RET_SUBMIT header: command 3, the seqnum, devid/direction/ep 0, the status and counts, zero
// setup area and error_count.
void write_ret_submit_header(std::span<std::uint8_t, kUrbHeaderSize> out, std::uint32_t seqnum,
                             std::int32_t status, std::uint32_t actual_length,
                             std::uint32_t start_frame, std::int32_t number_of_packets);
// RET_UNLINK: command 4, the CMD_UNLINK's seqnum and the status; the rest 0.
std::array<std::uint8_t, kUrbHeaderSize> make_ret_unlink(std::uint32_t seqnum, std::int32_t status);

// The interface entries of a configuration descriptor: class, subclass, protocol and a zero pad
// byte for each alternate-setting-0 interface descriptor, in order.
void append_interface_entries(std::vector<std::uint8_t>& out,
                              std::span<const std::uint8_t> configuration);
std::size_t count_interface_entries(std::span<const std::uint8_t> configuration);

}  // namespace tavix::usbip
