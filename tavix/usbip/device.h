// One exported USB device: answers every URB the host submits (control requests from the
// descriptor set and built-in report contents, interrupt transfers carrying the owner's input
// reports IN and the host's output reports OUT, isochronous transfers through the audio streams;
// bulk is refused) and sends each answer through the connection that has the device imported.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tavix/usbip/audio.h"
#include "tavix/usbip/descriptors.h"
#include "tavix/usbip/error.h"
#include "tavix/usbip/protocol.h"

namespace tavix::usbip {

// The sending half of one connection. Each message is written whole under the sink's own lock, so
// messages of the URB loop, of the owner's posts and of the audio thread never interleave.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // May wait while the connection cannot take the message (never longer than the connection's
  // limit, after which it is closed and the send fails).
  std::expected<void, Error> send_all(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    return write_all(bytes);
  }
  // Sends one whole message only if that needs no wait: false when the connection cannot take it
  // now (it may later). A message a broken connection can never send counts as sent. Sinks whose
  // writes never wait keep this form.
  virtual bool send_without_waiting(std::span<const std::uint8_t> bytes) {
    (void)send_all(bytes);
    return true;
  }
  // Shuts down both directions, so the connection's reader ends; errors are ignored. It does not
  // wait for the send lock: a send blocked by a peer that stopped reading is what a shutdown
  // must be able to end.
  void shutdown() { shutdown_both(); }

 protected:
  virtual std::expected<void, Error> write_all(std::span<const std::uint8_t> bytes) = 0;
  virtual void shutdown_both() = 0;

 private:
  std::mutex mutex_;
};

// The sink of the connection that has the device imported, if any. Sending takes a handle to the
// sink under the slot's lock and writes outside it; with no sink the message is dropped, and a
// write error is dropped too (the connection notices its broken socket on its next read).
class ReplySlot {
 public:
  bool install(std::shared_ptr<ReplySink> sink);
  bool remove_if(const ReplySink* sink);
  std::shared_ptr<ReplySink> get() const;
  bool connected() const;

  // With `wait` false the message is sent only if the connection takes it at once; the result
  // is false when it did not (and the message was not sent).
  bool send(std::span<const std::uint8_t> bytes, bool wait = true) const;
  // RET_SUBMIT of a control, bulk or interrupt transfer, built in `buffer` (kept for reuse).
  bool send_ret_submit(std::vector<std::uint8_t>& buffer, std::uint32_t seqnum, std::int32_t status,
                       std::uint32_t actual_length, std::span<const std::uint8_t> data,
                       bool wait = true) const;
  // RET_SUBMIT of a completed isochronous URB.
  void send_iso_ret_submit(std::vector<std::uint8_t>& buffer, const IsoUrb& urb,
                           std::span<const std::uint8_t> data, std::uint32_t packet_length) const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<ReplySink> sink_;
};

struct OutputReport {
  std::uint8_t report_id = 0;
  bool feature = false;  // came as SET_REPORT(Feature)
  std::vector<std::uint8_t> payload;
  friend bool operator==(const OutputReport&, const OutputReport&) = default;
};

inline constexpr std::size_t kMaxOutputReports = 64;
inline constexpr std::size_t kDeepReportDepth = 16;
// A connection may keep this many interrupt IN URBs waiting; one more ends it.
inline constexpr std::size_t kMaxPendingInterruptUrbs = 64;
// Input reports up to this size are copied into storage reserved at creation.
inline constexpr std::size_t kReportCapacity = 1024;

// The built-in feature report for a device with vendor id 0x054C, or none (the request stalls).
std::optional<std::vector<std::uint8_t>> builtin_feature_report(std::uint16_t product_id,
                                                                std::uint8_t report_id,
                                                                std::uint16_t w_length,
                                                                std::uint8_t unit);

class UsbIpDevice {
 public:
  struct Options {
    AudioStreams::Options audio;
  };

  UsbIpDevice(DescriptorSet descriptors, std::string busid, std::uint32_t devid, std::uint8_t unit,
              Options options = {});
  ~UsbIpDevice();
  UsbIpDevice(const UsbIpDevice&) = delete;
  UsbIpDevice& operator=(const UsbIpDevice&) = delete;

  const DescriptorSet& descriptors() const { return descriptors_; }
  const std::string& busid() const { return busid_; }
  std::uint32_t devid() const { return devid_; }

  // Server side.
  bool attach(std::shared_ptr<ReplySink> sink);
  void detach(const ReplySink* sink);
  // Serves one CMD_SUBMIT. Fails only when the host keeps more URBs waiting than a connection may;
  // the connection then ends.
  std::expected<void, Error> submit(SubmitMessage& message);
  void unlink(std::uint32_t seqnum, std::uint32_t unlink_seqnum);
  void reset();

  // Owner side; the first three run every tick and allocate nothing once settled. A post never
  // waits on the connection: a report it cannot take at once stays queued (at depth 1 the newest
  // replaces it) for the next post or the next URB.
  bool is_connected() const { return slot_.connected(); }
  void post_input_report(std::span<const std::uint8_t> report);
  // The queued form: returns how many queued reports had to be dropped.
  std::size_t post_input_report(std::span<const std::uint8_t> report, std::size_t depth,
                                bool reset_queue);
  // Moves every queued output report into `out` (oldest first), reusing its storage.
  void take_output_reports(std::vector<OutputReport>& out);
  void set_audio_sink(AudioSink sink) { audio_->set_audio_sink(std::move(sink)); }
  void disconnect();

  std::uint8_t configuration() const { return configuration_.load(); }
  std::uint8_t hid_interrupt_in() const { return hid_in_; }
  AudioStreams& audio() { return *audio_; }

 private:
  void control(const UrbHeader& h, std::span<const std::uint8_t> data);
  void reply(std::uint32_t seqnum, std::span<const std::uint8_t> data, std::uint16_t w_length);
  void ack(std::uint32_t seqnum, std::uint32_t actual_length = 0);
  void stall(std::uint32_t seqnum);
  void queue_output_report(std::uint8_t report_id, bool feature,
                           std::span<const std::uint8_t> payload);
  void stop_iso_interfaces();
  struct InterruptState;
  // Answers waiting HID interrupt IN URBs with queued reports, oldest with oldest, for as long as
  // the connection takes them without waiting. Under the interrupt-state lock.
  void answer_waiting_urbs(InterruptState& st);

  DescriptorSet descriptors_;
  std::string busid_;
  std::uint32_t devid_;
  std::uint8_t unit_;
  std::uint8_t hid_in_ = 0;
  ReplySlot slot_;
  std::atomic<std::uint8_t> configuration_{0};
  std::vector<std::uint8_t> control_buffer_;  // the connection thread's reply buffer

  struct PendingInterrupt {
    std::uint8_t address = 0;
    std::uint32_t seqnum = 0;
    std::uint32_t buffer_length = 0;
  };
  struct InterruptState {
    std::array<std::vector<std::uint8_t>, kDeepReportDepth> ring;
    std::size_t head = 0;
    std::size_t count = 0;
    bool deep_mode = false;
    std::vector<std::uint8_t> last_report;
    // Waiting interrupt IN URBs in arrival order.
    std::vector<PendingInterrupt> pending;
    std::vector<std::uint8_t> send_buffer;
  };
  std::mutex interrupt_mutex_;
  InterruptState interrupt_;

  std::mutex output_mutex_;
  std::deque<OutputReport> output_reports_;

  std::vector<std::uint8_t> iso_buffer_;  // the audio thread's reply buffer
  std::unique_ptr<AudioStreams> audio_;
};

// The 312-byte device record of the device list and the import reply; the buffer is zeroed first.
void write_device_record(const UsbIpDevice& device, std::span<std::uint8_t> buffer);

}  // namespace tavix::usbip
