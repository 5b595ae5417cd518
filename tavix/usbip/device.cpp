#include "tavix/usbip/device.h"

#include <algorithm>
#include <cstring>

namespace tavix::usbip {

namespace {

constexpr std::uint16_t kSonyVendor = 0x054C;

constexpr std::uint8_t kTransferIsochronous = 1;
constexpr std::uint8_t kTransferInterrupt = 3;

// Motion calibration, the DualSense layout (biases 0, gyro limits +-8000 interleaved per axis,
// speed 500 twice, accelerometer limits +-8192).
constexpr std::array<std::uint8_t, 41> kCalibrationDualSense = {
    0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x1F, 0xC0, 0xE0, 0x40, 0x1F, 0xC0,
    0xE0, 0x40, 0x1F, 0xC0, 0xE0, 0xF4, 0x01, 0xF4, 0x01, 0x00, 0x20, 0x00, 0xE0, 0x00,
    0x20, 0x00, 0xE0, 0x00, 0x20, 0x00, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// The DualShock 4 layout: the three plus limits, then the three minus limits.
constexpr std::array<std::uint8_t, 41> kCalibrationDualShock4 = {
    0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x1F, 0x40, 0x1F, 0x40, 0x1F, 0xC0,
    0xE0, 0xC0, 0xE0, 0xC0, 0xE0, 0xF4, 0x01, 0xF4, 0x01, 0x00, 0x20, 0x00, 0xE0, 0x00,
    0x20, 0x00, 0xE0, 0x00, 0x20, 0x00, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

std::vector<std::uint8_t> firmware_info(std::uint16_t product_id) {
  std::vector<std::uint8_t> r(64, 0);
  r[0] = 0x20;
  std::memcpy(&r[1], "Jul  4 2025", 11);
  std::memcpy(&r[12], "10:10:32", 8);
  constexpr std::uint8_t a[] = {0x03, 0x00, 0x04, 0x00, 0x10, 0x13, 0x00,
                                0x00, 0x2A, 0x00, 0x10, 0x01, 0x01, 0xC8};
  constexpr std::uint8_t b[] = {0x30, 0x06, 0x00, 0x00, 0x3C, 0x00, 0x01,
                                0x00, 0x0A, 0x00, 0x02, 0x00, 0x06};
  std::memcpy(&r[20], a, sizeof a);
  std::memcpy(&r[20 + sizeof a + 10], b, sizeof b);
  if (product_id == 0x0DF2) {
    r[22] = 0x44;
    r[23] = 0x00;
    r[44] = 0x17;
    r[45] = 0x02;
  }
  return r;
}

std::vector<std::uint8_t> bluetooth_firmware_info() {
  std::vector<std::uint8_t> r(49, 0);
  r[0] = 0xA3;
  std::memcpy(&r[1], "Aug  3 2013", 11);
  std::memcpy(&r[17], "07:01:12", 8);
  constexpr std::uint8_t tail[] = {0x01, 0x00, 0x31, 0x03, 0x00, 0x00, 0x00, 0x49,
                                   0x00, 0x05, 0x00, 0x00, 0x80, 0x03, 0x00};
  std::memcpy(&r[34], tail, sizeof tail);
  return r;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> builtin_feature_report(std::uint16_t product_id,
                                                                std::uint8_t report_id,
                                                                std::uint16_t w_length,
                                                                std::uint8_t unit) {
  auto whole = [&](std::vector<std::uint8_t> r) -> std::optional<std::vector<std::uint8_t>> {
    if (w_length < r.size()) return std::nullopt;
    return r;
  };
  switch (report_id) {
    case 0x02: {
      if (w_length < 37) return std::nullopt;
      std::size_t n = w_length >= 41 ? 41 : 37;
      return std::vector<std::uint8_t>(kCalibrationDualSense.begin(),
                                       kCalibrationDualSense.begin() + static_cast<long>(n));
    }
    case 0x05: {
      if (product_id == 0x05C4 || product_id == 0x09CC || product_id == 0x0BA0) {
        return whole({kCalibrationDualShock4.begin(), kCalibrationDualShock4.end()});
      }
      std::vector<std::uint8_t> r(kCalibrationDualSense.begin(), kCalibrationDualSense.end());
      r[0] = 0x05;
      return whole(std::move(r));
    }
    case 0x09: {
      std::vector<std::uint8_t> r(20, 0);
      r[0] = 0x09, r[1] = 0x02, r[2] = 0x46, r[3] = 0x58, r[6] = unit;
      return whole(std::move(r));
    }
    case 0x12: {
      std::vector<std::uint8_t> r(16, 0);
      r[0] = 0x12, r[1] = 0x02, r[2] = 0x46, r[3] = 0x58, r[6] = unit;
      return whole(std::move(r));
    }
    case 0x20:
      return whole(firmware_info(product_id));
    case 0x22: {
      std::vector<std::uint8_t> r(64, 0);
      r[0] = 0x22;
      return whole(std::move(r));
    }
    case 0xA3:
      return whole(bluetooth_firmware_info());
    default:
      return std::nullopt;
  }
}

// ---------------------------------------------------------------------------------------------
// Reply slot

bool ReplySlot::install(std::shared_ptr<ReplySink> sink) {
  std::lock_guard lock(mutex_);
  if (sink_) return false;
  sink_ = std::move(sink);
  return true;
}

bool ReplySlot::remove_if(const ReplySink* sink) {
  std::lock_guard lock(mutex_);
  if (!sink_ || sink_.get() != sink) return false;
  sink_.reset();
  return true;
}

std::shared_ptr<ReplySink> ReplySlot::get() const {
  std::lock_guard lock(mutex_);
  return sink_;
}

bool ReplySlot::connected() const {
  std::lock_guard lock(mutex_);
  return sink_ != nullptr;
}

bool ReplySlot::send(std::span<const std::uint8_t> bytes, bool wait) const {
  std::shared_ptr<ReplySink> sink = get();
  if (!sink) return true;
  if (!wait) return sink->send_without_waiting(bytes);
  (void)sink->send_all(bytes);
  return true;
}

bool ReplySlot::send_ret_submit(std::vector<std::uint8_t>& buffer, std::uint32_t seqnum,
                                std::int32_t status, std::uint32_t actual_length,
                                std::span<const std::uint8_t> data, bool wait) const {
  buffer.resize(kUrbHeaderSize + data.size());
  write_ret_submit_header(std::span<std::uint8_t, kUrbHeaderSize>(buffer.data(), kUrbHeaderSize),
                          seqnum, status, actual_length, 0, -1);
  if (!data.empty()) std::memcpy(buffer.data() + kUrbHeaderSize, data.data(), data.size());
  return send(buffer, wait);
}

void ReplySlot::send_iso_ret_submit(std::vector<std::uint8_t>& buffer, const IsoUrb& urb,
                                    std::span<const std::uint8_t> data,
                                    std::uint32_t packet_length) const {
  const std::size_t packets = urb.packets.size();
  const std::size_t payload = urb.in ? data.size() : 0;
  buffer.resize(kUrbHeaderSize + payload + kIsoDescriptorSize * packets);
  std::uint32_t actual =
      urb.in ? packet_length * static_cast<std::uint32_t>(packets) : urb.transfer_buffer_length;
  write_ret_submit_header(std::span<std::uint8_t, kUrbHeaderSize>(buffer.data(), kUrbHeaderSize),
                          urb.seqnum, 0, actual, urb.start_frame,
                          static_cast<std::int32_t>(packets));
  if (payload != 0) std::memcpy(buffer.data() + kUrbHeaderSize, data.data(), payload);
  std::uint8_t* d = buffer.data() + kUrbHeaderSize + payload;
  for (const IsoPacket& p : urb.packets) {
    store_be32(d, p.offset);
    store_be32(d + 4, p.length);
    store_be32(d + 8, urb.in ? packet_length : p.length);
    store_be32(d + 12, 0);
    d += kIsoDescriptorSize;
  }
  send(buffer);
}

// ---------------------------------------------------------------------------------------------
// Device

UsbIpDevice::UsbIpDevice(DescriptorSet descriptors, std::string busid, std::uint32_t devid,
                         std::uint8_t unit, Options options)
    : descriptors_(std::move(descriptors)), busid_(std::move(busid)), devid_(devid), unit_(unit) {
  for (const auto& [address, ep] : descriptors_.endpoints()) {
    if (ep.transfer_type() == kTransferInterrupt && (address & 0x80) != 0 &&
        ep.interface_number == descriptors_.hid_interface()) {
      hid_in_ = address;
      break;
    }
  }
  for (auto& slot : interrupt_.ring) slot.reserve(kReportCapacity);
  interrupt_.last_report.reserve(kReportCapacity);
  interrupt_.pending.reserve(kMaxPendingInterruptUrbs + 1);
  interrupt_.send_buffer.reserve(kUrbHeaderSize + kReportCapacity);
  audio_ = std::make_unique<AudioStreams>(
      descriptors_.audio_streams(), descriptors_.audio_controls(),
      [this](const IsoUrb& urb, std::span<const std::uint8_t> data, std::uint32_t length) {
        slot_.send_iso_ret_submit(iso_buffer_, urb, data, length);
      },
      options.audio);
}

UsbIpDevice::~UsbIpDevice() {
  audio_.reset();
}

bool UsbIpDevice::attach(std::shared_ptr<ReplySink> sink) {
  return slot_.install(std::move(sink));
}

void UsbIpDevice::detach(const ReplySink* sink) {
  if (slot_.remove_if(sink)) reset();
}

void UsbIpDevice::disconnect() {
  if (auto sink = slot_.get()) sink->shutdown();
}

void UsbIpDevice::stop_iso_interfaces() {
  for (const auto& [address, ep] : descriptors_.endpoints()) {
    if (ep.transfer_type() == kTransferIsochronous) audio_->stop_interface(ep.interface_number);
  }
}

void UsbIpDevice::reset() {
  configuration_.store(0);
  stop_iso_interfaces();
  audio_->reset();
  std::lock_guard lock(interrupt_mutex_);
  interrupt_.pending.clear();
  interrupt_.head = 0;
  interrupt_.count = 0;
}

void UsbIpDevice::reply(std::uint32_t seqnum, std::span<const std::uint8_t> data,
                        std::uint16_t w_length) {
  auto cut = data.first(std::min<std::size_t>(data.size(), w_length));
  slot_.send_ret_submit(control_buffer_, seqnum, 0, static_cast<std::uint32_t>(cut.size()), cut);
}

void UsbIpDevice::ack(std::uint32_t seqnum, std::uint32_t actual_length) {
  slot_.send_ret_submit(control_buffer_, seqnum, 0, actual_length, {});
}

void UsbIpDevice::stall(std::uint32_t seqnum) {
  slot_.send_ret_submit(control_buffer_, seqnum, kStatusStall, 0, {});
}

void UsbIpDevice::queue_output_report(std::uint8_t report_id, bool feature,
                                      std::span<const std::uint8_t> payload) {
  std::lock_guard lock(output_mutex_);
  if (output_reports_.size() >= kMaxOutputReports) output_reports_.pop_front();
  output_reports_.push_back(
      OutputReport{report_id, feature, std::vector<std::uint8_t>(payload.begin(), payload.end())});
}

std::expected<void, Error> UsbIpDevice::submit(SubmitMessage& message) {
  const UrbHeader& h = message.header;
  std::span<const std::uint8_t> data = message.out_data;
  if (h.ep == 0) {
    control(h, data);
    return {};
  }
  const bool in = h.direction == 1;
  const auto address = static_cast<std::uint8_t>((h.ep & 0x7F) | (in ? 0x80 : 0));
  auto found = descriptors_.endpoints().find(address);
  if (h.ep > 0x7F || found == descriptors_.endpoints().end()) {
    stall(h.seqnum);
    return {};
  }
  const EndpointRecord& ep = found->second;
  switch (ep.transfer_type()) {
    case kTransferIsochronous: {
      IsoUrb urb;
      urb.seqnum = h.seqnum;
      urb.in = in;
      urb.transfer_buffer_length = static_cast<std::uint32_t>(h.transfer_buffer_length);
      urb.packets = std::move(message.packets);
      urb.out_data = std::move(message.out_data);
      urb.has_out_data = message.has_out_data;
      urb.interface_number = ep.interface_number;
      urb.alt_setting = ep.alt_setting;
      if (!audio_->submit(std::move(urb))) {
        return std::unexpected(Error{"too many pending isochronous URBs", {}});
      }
      return {};
    }
    case kTransferInterrupt:
      if (in) {
        std::lock_guard lock(interrupt_mutex_);
        auto& st = interrupt_;
        st.pending.push_back(PendingInterrupt{
            address, h.seqnum, static_cast<std::uint32_t>(std::max(h.transfer_buffer_length, 0))});
        // A queued report answers it at once, unless the connection cannot take the answer now.
        if (address == hid_in_) answer_waiting_urbs(st);
        if (st.pending.size() > kMaxPendingInterruptUrbs) {
          return std::unexpected(Error{"too many pending interrupt URBs", {}});
        }
        return {};
      } else {
        if (data.empty()) {
          queue_output_report(0, false, {});
        } else {
          queue_output_report(data[0], false, data.subspan(1));
        }
        ack(h.seqnum, static_cast<std::uint32_t>(data.size()));
        return {};
      }
    default:
      stall(h.seqnum);
      return {};
  }
}

void UsbIpDevice::control(const UrbHeader& h, std::span<const std::uint8_t> data) {
  const std::uint8_t request_type = h.bm_request_type();
  const std::uint8_t request = h.b_request();
  const std::uint8_t type = (request_type >> 5) & 3;
  const std::uint8_t recipient = request_type & 0x1F;
  const bool in = (request_type & 0x80) != 0;
  const std::uint16_t w_length = h.w_length();
  const auto data_size = static_cast<std::uint32_t>(data.size());

  if (request_type == 0x23 && request == 3) {
    // SET_FEATURE to a port: the host resets the device.
    reset();
    ack(h.seqnum);
    return;
  }
  if (type == 0) {
    switch (request) {
      case 0: {  // GET_STATUS
        if (!in) return stall(h.seqnum);
        std::array<std::uint8_t, 2> status = {static_cast<std::uint8_t>(recipient == 0 ? 1 : 0), 0};
        return reply(h.seqnum, status, w_length);
      }
      case 1:  // CLEAR_FEATURE
      case 3:  // SET_FEATURE
      case 5:  // SET_ADDRESS
        return ack(h.seqnum);
      case 6: {  // GET_DESCRIPTOR
        auto found = recipient == 1 ? descriptors_.hid_descriptor(h.value_high())
                                    : descriptors_.descriptor(h.value_high(), h.value_low());
        if (!found) return stall(h.seqnum);
        return reply(h.seqnum, *found, w_length);
      }
      case 8: {  // GET_CONFIGURATION
        std::array<std::uint8_t, 1> value = {configuration_.load()};
        return reply(h.seqnum, value, w_length);
      }
      case 9:  // SET_CONFIGURATION
        configuration_.store(h.value_low());
        stop_iso_interfaces();
        return ack(h.seqnum);
      case 10: {  // GET_INTERFACE
        std::array<std::uint8_t, 1> value = {audio_->current_alt_setting(h.index_low())};
        return reply(h.seqnum, value, w_length);
      }
      case 11:  // SET_INTERFACE
        audio_->set_interface(h.index_low(), h.value_low());
        return ack(h.seqnum);
      default:
        return stall(h.seqnum);
    }
  }
  if (type != 1) return stall(h.seqnum);

  if (recipient == 1 && h.index_low() == descriptors_.hid_interface()) {
    switch (request) {
      case 1: {  // GET_REPORT
        if (!in) return stall(h.seqnum);
        if (h.value_high() == 1) {
          std::vector<std::uint8_t> last;
          {
            std::lock_guard lock(interrupt_mutex_);
            last = interrupt_.last_report;
          }
          return reply(h.seqnum, last, w_length);
        }
        if (h.value_high() == 3 && descriptors_.vendor_id() == kSonyVendor) {
          auto report =
              builtin_feature_report(descriptors_.product_id(), h.value_low(), w_length, unit_);
          if (report) return reply(h.seqnum, *report, w_length);
        }
        return stall(h.seqnum);
      }
      case 2: {  // GET_IDLE
        if (!in) return stall(h.seqnum);
        std::array<std::uint8_t, 1> idle = {0};
        return reply(h.seqnum, idle, w_length);
      }
      case 9:  // SET_REPORT
        if (in) return stall(h.seqnum);
        if (data.empty()) {
          queue_output_report(h.value_low(), h.value_high() == 3, {});
        } else {
          queue_output_report(data[0], h.value_high() == 3, data.subspan(1));
        }
        return ack(h.seqnum, data_size);
      case 10:  // SET_IDLE
        if (in) return stall(h.seqnum);
        return ack(h.seqnum);
      default:
        return stall(h.seqnum);
    }
  }
  if (recipient == 1) {
    // Audio class requests on a unit: entity in wIndex high, selector and channel in wValue.
    if (in) {
      auto value =
          audio_->get_control(request, h.index_high(), h.value_high(), h.value_low(), w_length);
      if (!value) return stall(h.seqnum);
      return reply(h.seqnum, value->view(), w_length);
    }
    if (request == 1 && audio_->set_control(h.index_high(), h.value_high(), h.value_low(), data)) {
      return ack(h.seqnum, data_size);
    }
    return stall(h.seqnum);
  }
  if (recipient == 2) {
    if (h.value_high() != 1) return stall(h.seqnum);
    // Sampling frequency: always 48,000 Hz; a change is acknowledged and ignored.
    if (in) {
      constexpr std::array<std::uint8_t, 3> k48kHz = {0x80, 0xBB, 0x00};
      return reply(h.seqnum, k48kHz, w_length);
    }
    return ack(h.seqnum, data_size);
  }
  stall(h.seqnum);
}

void UsbIpDevice::unlink(std::uint32_t seqnum, std::uint32_t unlink_seqnum) {
  bool removed = audio_->unlink(unlink_seqnum);
  if (!removed) {
    std::lock_guard lock(interrupt_mutex_);
    auto& pending = interrupt_.pending;
    auto it = std::find_if(pending.begin(), pending.end(),
                           [&](const auto& p) { return p.seqnum == unlink_seqnum; });
    if (it != pending.end()) {
      pending.erase(it);
      removed = true;
    }
  }
  auto message = make_ret_unlink(seqnum, removed ? kStatusConnReset : 0);
  slot_.send(message);
}

void UsbIpDevice::post_input_report(std::span<const std::uint8_t> report) {
  (void)post_input_report(report, 1, false);
}

std::size_t UsbIpDevice::post_input_report(std::span<const std::uint8_t> report, std::size_t depth,
                                           bool reset_queue) {
  std::lock_guard lock(interrupt_mutex_);
  auto& st = interrupt_;
  if (reset_queue) {
    st.head = 0;
    st.count = 0;
    st.deep_mode = depth == kDeepReportDepth;
  } else if (st.count != 0 && st.deep_mode && depth < kDeepReportDepth) {
    // A plain post during a queued run: a repeat of the last report is not stored, anything else
    // joins the queue as if posted queued.
    if (std::ranges::equal(report, st.last_report)) return 0;
    depth = kDeepReportDepth;
  } else if (st.count != 0) {
    bool was_deep = st.deep_mode;
    st.deep_mode = st.deep_mode || depth == kDeepReportDepth;
    if (was_deep) depth = kDeepReportDepth;
  } else {
    st.deep_mode = depth == kDeepReportDepth;
  }
  st.last_report.assign(report.begin(), report.end());

  // The report joins the queue and the queue answers the waiting URBs. With a URB waiting the
  // queue was empty, so the report goes straight out; when the connection could not take an
  // answer, the report waits, and at depth 1 the newest replaces it: a stale input state is
  // never sent after a fresher one.
  depth = std::clamp<std::size_t>(depth, 1, kDeepReportDepth);
  std::size_t dropped = 0;
  while (st.count + 1 > depth) {
    st.head = (st.head + 1) % kDeepReportDepth;
    --st.count;
    ++dropped;
  }
  st.ring[(st.head + st.count) % kDeepReportDepth].assign(report.begin(), report.end());
  ++st.count;
  answer_waiting_urbs(st);
  return dropped;
}

void UsbIpDevice::answer_waiting_urbs(InterruptState& st) {
  if (hid_in_ == 0) return;
  while (st.count != 0) {
    auto urb = std::find_if(st.pending.begin(), st.pending.end(),
                            [&](const auto& p) { return p.address == hid_in_; });
    if (urb == st.pending.end()) return;
    const std::vector<std::uint8_t>& report = st.ring[st.head];
    // Cut to the host's buffer: a longer answer would overflow it.
    auto cut = std::span<const std::uint8_t>(report).first(
        std::min<std::size_t>(report.size(), urb->buffer_length));
    if (!slot_.send_ret_submit(st.send_buffer, urb->seqnum, 0,
                               static_cast<std::uint32_t>(cut.size()), cut, false)) {
      return;
    }
    st.pending.erase(urb);
    st.head = (st.head + 1) % kDeepReportDepth;
    --st.count;
  }
}

void UsbIpDevice::take_output_reports(std::vector<OutputReport>& out) {
  out.clear();
  std::lock_guard lock(output_mutex_);
  while (!output_reports_.empty()) {
    OutputReport& front = output_reports_.front();
    OutputReport& slot = out.emplace_back();
    slot.report_id = front.report_id;
    slot.feature = front.feature;
    slot.payload.swap(front.payload);
    output_reports_.pop_front();
  }
}

void write_device_record(const UsbIpDevice& device, std::span<std::uint8_t> buffer) {
  std::fill(buffer.begin(), buffer.begin() + kDeviceRecordSize, std::uint8_t{0});
  const DescriptorSet& d = device.descriptors();
  std::string path = "/tavix/" + device.busid();
  std::memcpy(buffer.data(), path.data(), std::min<std::size_t>(path.size(), 255));
  std::memcpy(buffer.data() + 256, device.busid().data(),
              std::min<std::size_t>(device.busid().size(), 31));
  std::uint8_t* p = buffer.data();
  store_be32(p + 288, device.devid() >> 16);
  store_be32(p + 292, device.devid() & 0xFFFF);
  store_be32(p + 296, d.speed());
  store_be16(p + 300, d.vendor_id());
  store_be16(p + 302, d.product_id());
  store_be16(p + 304, d.bcd_device());
  auto dev = d.device_descriptor();
  p[306] = dev[4];
  p[307] = dev[5];
  p[308] = dev[6];
  p[309] = d.configuration_value();
  p[310] = dev[17];
  p[311] = d.num_interfaces();
}

}  // namespace tavix::usbip
