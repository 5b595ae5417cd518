#include "tavix/usbip/vhci.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace tavix::usbip {

namespace platform = pivora::platform;

namespace {

void store_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void copy_text(std::vector<std::uint8_t>& out, std::size_t offset, std::string_view text,
               std::size_t max) {
  std::memcpy(out.data() + offset, text.data(), std::min(text.size(), max));
}

VhciError failed(std::string operation, std::uint32_t code) {
  return VhciError{VhciError::Kind::failed_call, std::move(operation), code};
}

}  // namespace

std::string VhciError::render() const {
  switch (kind) {
    case Kind::not_installed:
      return "the usbip-win2 virtual host controller isn't installed";
    case Kind::no_known_layout:
      return fmt::format(
          "the usbip-win2 host controller accepted none of the request layouts this build knows "
          "(0.9.8.1, 0.9.8.0, 0.9.7.x); last error 0x{:08x}",
          code);
    case Kind::failed_call:
      return fmt::format("{} failed: 0x{:08x}", operation, code);
  }
  return {};
}

std::optional<std::string> vhci_interface_path(platform::DeviceNodes& nodes) {
  auto paths = nodes.interface_list(kVhciInterfaceClass);
  if (paths.empty() || paths.front().empty()) return std::nullopt;
  return paths.front();
}

bool vhci_installed(platform::DeviceNodes& nodes) {
  return vhci_interface_path(nodes).has_value();
}

std::expected<std::unique_ptr<platform::DeviceHandle>, VhciError> open_vhci(
    platform::DeviceNodes& nodes, platform::DeviceIo& io) {
  auto path = vhci_interface_path(nodes);
  if (!path) return std::unexpected(VhciError{});
  auto handle =
      io.open(*path, platform::kGenericRead | platform::kGenericWrite, platform::kShareNone);
  if (!handle) return std::unexpected(failed("CreateFile(vhci)", handle.error()));
  return std::move(*handle);
}

std::expected<VhciLayout, VhciError> probe_vhci_layout(platform::DeviceHandle& handle) {
  std::uint32_t last = 0;
  for (const VhciLayout& layout : kVhciLayouts) {
    std::vector<std::uint8_t> in(layout.probe_size, 0);
    store_le32(in.data(), layout.probe_value);
    std::vector<std::uint8_t> out = in;
    auto r = handle.control(kVhciIoctlProbe, in, out);
    if (r) return layout;
    last = r.error();
  }
  return std::unexpected(VhciError{VhciError::Kind::no_known_layout, {}, last});
}

std::vector<std::uint8_t> build_attach_request(const VhciLayout& layout, std::string_view host,
                                               std::uint16_t port, std::string_view busid) {
  std::vector<std::uint8_t> request(layout.attach_size, 0);
  store_le32(request.data(), layout.attach_size);
  copy_text(request, layout.busid_offset, busid, 31);
  copy_text(request, layout.service_offset, fmt::format("{}", port), 31);
  // The host keeps at least one NUL after it within the request.
  std::size_t room = layout.attach_size - layout.host_offset - 1;
  copy_text(request, layout.host_offset, host, std::min<std::size_t>(1024, room));
  return request;
}

std::expected<std::uint32_t, VhciError> vhci_attach(platform::DeviceNodes& nodes,
                                                    platform::DeviceIo& io, std::string_view host,
                                                    std::uint16_t port, std::string_view busid) {
  auto handle = open_vhci(nodes, io);
  if (!handle) return std::unexpected(handle.error());
  auto layout = probe_vhci_layout(**handle);
  if (!layout) return std::unexpected(layout.error());
  std::vector<std::uint8_t> request = build_attach_request(*layout, host, port, busid);
  std::vector<std::uint8_t> answer = request;
  auto sent = (*handle)->control(kVhciIoctlAttach, request, answer);
  if (!sent) return std::unexpected(failed("usbip-win2 attach", sent.error()));
  std::int32_t virtual_port = static_cast<std::int32_t>(
      std::uint32_t{answer[4]} | (std::uint32_t{answer[5]} << 8) |
      (std::uint32_t{answer[6]} << 16) | (std::uint32_t{answer[7]} << 24));
  if (virtual_port <= 0) {
    return std::unexpected(
        failed("usbip-win2 attach (port)", static_cast<std::uint32_t>(virtual_port)));
  }
  return static_cast<std::uint32_t>(virtual_port);
}

std::expected<void, VhciError> vhci_detach(platform::DeviceNodes& nodes, platform::DeviceIo& io,
                                           std::uint32_t virtual_port) {
  auto handle = open_vhci(nodes, io);
  if (!handle) return std::unexpected(handle.error());
  std::array<std::uint8_t, 8> request{};
  store_le32(request.data(), 8);
  store_le32(request.data() + 4, virtual_port);
  auto sent = (*handle)->control(kVhciIoctlDetach, request, {});
  if (!sent) return std::unexpected(failed("usbip-win2 detach", sent.error()));
  return {};
}

}  // namespace tavix::usbip
