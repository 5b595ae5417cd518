#include "feedback/device_release.h"

namespace pivora::feedback {

namespace {

using namespace std::chrono_literals;

constexpr auto kAckWait = 50ms;

}  // namespace

HidMaestroDevice::HidMaestroDevice(ReleasePorts ports, Parts parts)
    : ports_(ports), parts_(std::move(parts)) {}

void HidMaestroDevice::release() {
  if (ReleaseChannels* channels = ports_.channels; channels && channels->open_input(parts_.index)) {
    // The neutral report, not the last one sent: should the node outlive this release, it must
    // hold nothing pressed.
    channels->publish_report(parts_.neutral_report,
                             parts_.neutral_companion ? &*parts_.neutral_companion : nullptr);
    if (channels->open_ack(parts_.index)) {
      (void)channels->wait_for_ack(kAckWait);
      channels->close_ack();
    }
    channels->close_input();
  }
  parts_.first_handle.reset();
  if (parts_.second_handle) {
    parts_.second_handle.reset();
  } else if (parts_.instance_id && ports_.nodes) {
    ports_.nodes->remove_device_node(*parts_.instance_id);
  }
  if (ports_.registry) {
    const std::optional<std::string_view> identity =
        parts_.identity ? std::optional<std::string_view>(*parts_.identity) : std::nullopt;
    ports_.registry->delete_identity_key(identity);
    ports_.registry->delete_owner_entry(identity);
  }
}

bool SharedObjectReleaseChannels::open_input(std::uint32_t index) {
  auto opened = tavix::hidmaestro::open_input_channel(objects_, index);
  if (!opened) return false;
  input_.emplace(std::move(*opened));
  return true;
}

void SharedObjectReleaseChannels::publish_report(std::span<const std::uint8_t> report,
                                                 const tavix::hidmaestro::GipData* companion) {
  if (input_) input_->publish_report(report, companion);
}

bool SharedObjectReleaseChannels::open_ack(std::uint32_t index) {
  auto opened = tavix::hidmaestro::open_input_ack_channel(objects_, index);
  if (!opened) return false;
  ack_.emplace(std::move(*opened));
  return true;
}

bool SharedObjectReleaseChannels::wait_for_ack(std::chrono::milliseconds timeout) {
  return input_ && ack_ && ack_->wait_for_ack(*input_, timeout);
}

void MachineReleaseDeviceNodes::remove_device_node(std::string_view instance_id) {
  (void)tavix::hidmaestro::remove_device_node(machine_, instance_id);
}

void OwnersReleaseRegistry::delete_identity_key(std::optional<std::string_view> identity) {
  tavix::hidmaestro::delete_identity_key(registry_, identity);
}

void OwnersReleaseRegistry::delete_owner_entry(std::optional<std::string_view> identity) {
  if (identity) owners_.remove_owner_controller(*identity);
}

}  // namespace pivora::feedback
