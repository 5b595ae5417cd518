#include "host/hiding_controller.h"

#include <utility>

namespace pivora::host {
namespace {

namespace vis = hiding;

class HidingController final : public VisibilityController {
 public:
  explicit HidingController(vis::HidingServices services) : backend_(std::move(services)) {}

  std::expected<std::optional<records::VisibilityStatus>, Error> acquire(
      const std::string& device_path, const std::optional<std::string>& container) override {
    return backend_.ensure_hidden(device_path, container);
  }
  std::expected<void, Error> preparing() override { return backend_.notify_preparing(); }
  std::expected<void, Error> verify(const std::vector<std::string>& protected_devices,
                                    bool virtual_pad_expected) override {
    return backend_.verify_outputs_visible(protected_devices, virtual_pad_expected);
  }
  std::expected<std::optional<records::VisibilityStatus>, Error> poll() override {
    // Most passes run without a hiding session: they learn it here.
    if (backend_.idle()) return std::nullopt;
    return backend_.poll_hiding();
  }
  std::expected<records::VisibilityStatus, Error> release() override {
    return backend_.release_hiding();
  }
  std::expected<records::VisibilityStatus, Error> recover() override {
    return backend_.recover_hidden_devices();
  }

 private:
  vis::HidingBackend backend_;
};

}  // namespace

std::unique_ptr<VisibilityController> hiding_controller(vis::HidingServices services) {
  return std::make_unique<HidingController>(std::move(services));
}

std::unique_ptr<VisibilityController> hiding_controller(
    const platform::Context& platform, std::shared_ptr<platform::DeviceNodes> nodes,
    std::function<bool()> f12_pressed) {
  vis::HidingServices services;
  services.platform = platform;
  services.nodes = std::move(nodes);
  services.f12_pressed = std::move(f12_pressed);
  return hiding_controller(std::move(services));
}

}  // namespace pivora::host
