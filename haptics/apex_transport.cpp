#include "haptics/apex_transport.h"

#include <algorithm>
#include <utility>

#include "haptics/haptic_worker.h"

namespace pivora::haptics {

namespace {

using codec::Error;

constexpr std::uint16_t kApexVendor = 0x37D7;
constexpr std::uint16_t kApexProductUsb = 0x2401;
constexpr std::uint16_t kApexProductReceiver = 0x2502;
constexpr std::size_t kDescriptorLimit = 4096;
constexpr std::string_view kDevicePathPrefix = "\\\\?\\";

}  // namespace

std::expected<ApexBackend, codec::Error> open_apex_backend(
    const tavix::devices::SymbolLookup& lookup, std::string_view path, std::uint16_t vendor,
    std::uint16_t product) {
  if (physical_output_disabled()) {
    return std::unexpected(Error("Physical haptic backend is disabled"));
  }
  if (vendor != kApexVendor || (product != kApexProductReceiver && product != kApexProductUsb)) {
    return std::unexpected(
        Error("APEX audio haptics requires a supported APEX 6 Pro USB/receiver interface"));
  }
  if (path.size() < 4 || path.size() > 2047 || !path.starts_with(kDevicePathPrefix)) {
    return std::unexpected(Error("Select the physical APEX vendor HID interface"));
  }
  if (auto bad = hid_path_error(path)) return std::unexpected(std::move(*bad));
  ApexHidFunctions functions;
  const auto resolve = [&](const char* name, auto& slot) -> std::expected<void, Error> {
    auto address = lookup(name);
    if (!address) return std::unexpected(Error("Load Pivora SDL3.dll", {address.error()}));
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(*address);
    return {};
  };
  for (auto step :
       {resolve("SDL_hid_open_path", functions.open_path),
        resolve("SDL_hid_close", functions.close), resolve("SDL_hid_write", functions.write),
        resolve("SDL_hid_read_timeout", functions.read_timeout),
        resolve("SDL_hid_get_report_descriptor", functions.get_report_descriptor)}) {
    if (!step) return std::unexpected(step.error());
  }
  return ApexBackend(functions, std::string(path));
}

std::expected<ApexTransport, codec::Error> ApexBackend::open() const {
  tavix::devices::sdl::HidDevice* device = functions_.open_path(path_.c_str());
  if (device == nullptr) return std::unexpected(Error("Cannot open selected APEX HID interface"));
  std::vector<std::uint8_t> descriptor(kDescriptorLimit, 0);
  const int length = functions_.get_report_descriptor(device, descriptor.data(), descriptor.size());
  if (length < 1 || static_cast<std::size_t>(length) > kDescriptorLimit) {
    functions_.close(device);
    return std::unexpected(Error("Cannot read APEX HID report descriptor"));
  }
  descriptor.resize(static_cast<std::size_t>(length));
  auto layout = parse_apex_report_descriptor(descriptor);
  if (!layout) {
    functions_.close(device);
    return std::unexpected(layout.error());
  }
  return ApexTransport(functions_, device, std::move(*layout));
}

ApexTransport::ApexTransport(ApexHidFunctions functions, tavix::devices::sdl::HidDevice* device,
                             ApexReportLayout layout)
    : functions_(functions), device_(device), layout_(std::move(layout)) {
  output_.reserve(std::max<std::size_t>(layout_.output_size, ApexFrame{}.size()) + 1);
}

ApexTransport::ApexTransport(ApexTransport&& other) noexcept
    : functions_(other.functions_),
      device_(std::exchange(other.device_, nullptr)),
      layout_(std::move(other.layout_)),
      output_(std::move(other.output_)),
      input_(other.input_) {}

ApexTransport& ApexTransport::operator=(ApexTransport&& other) noexcept {
  if (this != &other) {
    if (device_ != nullptr) functions_.close(device_);
    functions_ = other.functions_;
    device_ = std::exchange(other.device_, nullptr);
    layout_ = std::move(other.layout_);
    output_ = std::move(other.output_);
    input_ = other.input_;
  }
  return *this;
}

ApexTransport::~ApexTransport() {
  if (device_ != nullptr) functions_.close(device_);
}

std::expected<void, codec::Error> ApexTransport::write_frame(const ApexFrame& frame) {
  build_apex_output_report(layout_, frame, output_);
  const int written = functions_.write(device_, output_.data(), output_.size());
  if (written < 0 || static_cast<std::size_t>(written) != output_.size()) {
    return std::unexpected(
        Error("APEX HID write failed or was incomplete (" + std::to_string(written) + ")"));
  }
  return {};
}

std::expected<std::span<const std::uint8_t>, codec::Error> ApexTransport::read_report(
    std::uint32_t timeout_ms) {
  input_.fill(0);
  const int timeout = static_cast<int>(std::min<std::uint32_t>(timeout_ms, INT32_MAX));
  const int n = functions_.read_timeout(device_, input_.data(), input_.size(), timeout);
  if (n < 0) return std::unexpected(Error("APEX HID connection lost"));
  const auto data = std::span<const std::uint8_t>(input_).first(
      std::min<std::size_t>(static_cast<std::size_t>(n), input_.size()));
  if (data.empty()) return data;
  if (layout_.input_ids.size() == 1 && layout_.input_ids[0] == 0) return data;
  if (std::find(layout_.input_ids.begin(), layout_.input_ids.end(), data[0]) ==
      layout_.input_ids.end()) {
    return std::span<const std::uint8_t>();
  }
  return data.subspan(1);
}

}  // namespace pivora::haptics
