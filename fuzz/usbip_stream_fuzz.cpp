// A USB/IP connection's bytes, from the operation request through the URB phase, served into a
// registered composite device whose answers go to a recording sink. No input may crash the
// server, and none may make it allocate more than the largest transfer the protocol allows.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "tavix/usbip/server.h"
#include "tavix/usbip/testing/fixtures.h"

namespace {

using namespace tavix::usbip;

// Slack above the largest OUT transfer for the isochronous descriptors and containers.
constexpr std::size_t kLargestAllocation = kMaxOutTransferLength + (1u << 20);

struct Served {
  std::shared_ptr<UsbIpServer> server;
  std::shared_ptr<UsbIpDevice> device;
};

Served& served() {
  static Served* s = [] {
    UsbIpServer::Options options;
    options.first_port = 18400;
    options.last_port = 18599;
    options.device.audio.start_worker = false;
    auto server = UsbIpServer::create(options);
    if (!server) std::abort();
    auto* made = new Served{*server, nullptr};
    made->device = made->server->register_device(testing::fixture_descriptors("composite.json"), 0);
    return made;
  }();
  return *s;
}

}  // namespace

void* operator new(std::size_t size) {
  if (size > kLargestAllocation) std::abort();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Served& s = served();
  auto sink = std::make_shared<testing::RecordingSink>();
  MemoryReader reader(std::span<const std::uint8_t>(data, size));
  s.server->serve(reader, sink);
  // The connection has ended: the device is free for the next one.
  if (s.device->is_connected()) std::abort();
  // The owner's side still works after whatever the host did.
  const std::uint8_t report[] = {1, 2, 3};
  s.device->post_input_report(report);
  std::vector<OutputReport> reports;
  s.device->take_output_reports(reports);
  return 0;
}
