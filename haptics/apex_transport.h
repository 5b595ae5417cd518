// The APEX 6 Pro's vendor HID interface through the HID functions of the loaded SDL library:
// the validated, not yet opened backend that the engine hands to the haptic worker
// (`ApexBackend`), and the open interface the worker talks through (`ApexTransport`), which knows
// from the report descriptor which input report ids to accept and how long the output report is.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/error_chain.h"
#include "haptics/apex_protocol.h"
#include "tavix/devices/sdl3_api.h"
#include "tavix/devices/virtual_joystick.h"

namespace pivora::haptics {

// SDL's HID functions, as the loaded library exports them.
struct ApexHidFunctions {
  decltype(tavix::devices::sdl::Api::SDL_hid_open_path) open_path = nullptr;
  decltype(tavix::devices::sdl::Api::SDL_hid_close) close = nullptr;
  decltype(tavix::devices::sdl::Api::SDL_hid_write) write = nullptr;
  decltype(tavix::devices::sdl::Api::SDL_hid_read_timeout) read_timeout = nullptr;
  decltype(tavix::devices::sdl::Api::SDL_hid_get_report_descriptor) get_report_descriptor = nullptr;
};

class ApexTransport;

// The selected controller's vendor interface, checked but not opened.
class ApexBackend {
 public:
  ApexBackend(ApexHidFunctions functions, std::string path)
      : functions_(functions), path_(std::move(path)) {}

  // Opens the interface, reads its report descriptor (at most 4,096 bytes) and finds the vendor
  // reports in it. Errors: "Cannot open selected APEX HID interface", "Cannot read APEX HID
  // report descriptor", and those of `parse_apex_report_descriptor`.
  std::expected<ApexTransport, codec::Error> open() const;

  const std::string& path() const { return path_; }

 private:
  ApexHidFunctions functions_;
  std::string path_;  // no zero byte inside
};

// The backend of the selected controller, if it is an APEX 6 Pro on USB or its receiver.
// Errors: "Physical haptic backend is disabled", "APEX audio haptics requires a supported APEX
// 6 Pro USB/receiver interface", "Select the physical APEX vendor HID interface", "Invalid HID
// path", and the loader's error for a function the library lacks.
std::expected<ApexBackend, codec::Error> open_apex_backend(
    const tavix::devices::SymbolLookup& lookup, std::string_view path, std::uint16_t vendor,
    std::uint16_t product);

// One open vendor interface; closed when dropped. Used by one thread.
class ApexTransport {
 public:
  ApexTransport(ApexHidFunctions functions, tavix::devices::sdl::HidDevice* device,
                ApexReportLayout layout);
  ApexTransport(ApexTransport&& other) noexcept;
  ApexTransport& operator=(ApexTransport&& other) noexcept;
  ApexTransport(const ApexTransport&) = delete;
  ApexTransport& operator=(const ApexTransport&) = delete;
  ~ApexTransport();

  // Error: "APEX HID write failed or was incomplete (<result>)".
  std::expected<void, codec::Error> write_frame(const ApexFrame& frame);
  // One input report's data, waiting at most `timeout_ms`: empty when nothing came or the report
  // carries another id. The view lives until the next read. Error: "APEX HID connection lost".
  std::expected<std::span<const std::uint8_t>, codec::Error> read_report(std::uint32_t timeout_ms);

  const ApexReportLayout& layout() const { return layout_; }

 private:
  ApexHidFunctions functions_;
  tavix::devices::sdl::HidDevice* device_ = nullptr;
  ApexReportLayout layout_;
  std::vector<std::uint8_t> output_;  // the output report being written
  std::array<std::uint8_t, 65> input_{};
};

}  // namespace pivora::haptics
