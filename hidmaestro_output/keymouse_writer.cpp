#include "hidmaestro_output/keymouse_writer.h"

namespace pivora::hidmaestro_output {

MouseReport make_mouse_report(std::uint8_t buttons, std::int16_t dx, std::int16_t dy,
                              std::int8_t wheel, std::int8_t pan) {
  const auto x = static_cast<std::uint16_t>(dx);
  const auto y = static_cast<std::uint16_t>(dy);
  return {buttons,
          static_cast<std::uint8_t>(x & 0xFF),
          static_cast<std::uint8_t>(x >> 8),
          static_cast<std::uint8_t>(y & 0xFF),
          static_cast<std::uint8_t>(y >> 8),
          static_cast<std::uint8_t>(wheel),
          static_cast<std::uint8_t>(pan)};
}

std::int16_t mouse_report_x(const MouseReport& r) {
  return static_cast<std::int16_t>(r[1] | (r[2] << 8));
}
std::int16_t mouse_report_y(const MouseReport& r) {
  return static_cast<std::int16_t>(r[3] | (r[4] << 8));
}

KeyMouseReportWriter::KeyMouseReportWriter(std::unique_ptr<ReportPort> keyboard,
                                           std::unique_ptr<ReportPort> mouse,
                                           std::unique_ptr<HelperWatch> helper)
    : keyboard_(std::move(keyboard)), mouse_(std::move(mouse)), helper_(std::move(helper)) {}

bool KeyMouseReportWriter::is_idle() {
  if (!awaiting_) return true;
  return port(*awaiting_).wait_for_ack(std::chrono::milliseconds(0));
}

VoidResult KeyMouseReportWriter::await_current() {
  if (awaiting_) {
    if (!port(*awaiting_).wait_for_ack(kAckTimeout)) {
      return std::unexpected(codec::Error(kReportNotAcknowledged));
    }
    awaiting_.reset();
  }
  return {};
}

VoidResult KeyMouseReportWriter::write(KeyMouseDevice device, std::span<const std::uint8_t> report,
                                       WaitMode mode) {
  if (helper_->exited()) return std::unexpected(codec::Error(kHelperStopped));
  if (mode == WaitMode::ordered) {
    if (auto previous = await_current(); !previous) return previous;
  }
  port(device).publish(report);
  awaiting_ = device;
  if (mode == WaitMode::publish) return {};
  if (helper_->exited()) return std::unexpected(codec::Error(kHelperStopped));
  return await_current();
}

VoidResult KeyMouseReportWriter::wait_acknowledged() {
  if (helper_->exited()) return std::unexpected(codec::Error(kHelperStopped));
  return await_current();
}

}  // namespace pivora::hidmaestro_output
