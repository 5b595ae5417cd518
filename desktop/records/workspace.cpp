#include "desktop/records/workspace.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "codec/record.h"
#include "desktop/records/enum_tables.h"

namespace pivora::codec {

template <>
struct RecordSpec<desktop::ComponentState> {
  using R = desktop::ComponentState;
  static constexpr std::string_view type_name = "struct ComponentState";
  static constexpr auto fields =
      std::make_tuple(field("status", &R::status), field("error", &R::error));
};

template <>
struct RecordSpec<desktop::UninstallMethods> {
  using R = desktop::UninstallMethods;
  using M = desktop::UninstallMethod;
  static constexpr std::string_view type_name = "struct UninstallMethods";
  static constexpr auto fields = std::make_tuple(
      field("hidhide", &R::hidhide, &omit_absent<M>), field("vigem", &R::vigem, &omit_absent<M>),
      field("hidmaestro", &R::hidmaestro, &omit_absent<M>),
      field("usbip", &R::usbip, &omit_absent<M>));
};

template <>
struct RecordSpec<desktop::HidHideDeviceStatus> {
  using R = desktop::HidHideDeviceStatus;
  static constexpr std::string_view type_name = "struct HidHideDeviceStatus";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("name", &R::name),
                      field("description", &R::description), field("listed", &R::listed),
                      field("managed", &R::managed), field("xinputAvailable", &R::xinput_available),
                      field("sharedFunctions", &R::shared_functions));
};

template <>
struct RecordSpec<desktop::ComponentStatus> {
  using R = desktop::ComponentStatus;
  static constexpr std::string_view type_name = "struct ComponentStatus";
  static constexpr auto fields = std::make_tuple(
      field("supported", &R::supported), field("hidhide", &R::hidhide), field("vigem", &R::vigem),
      field("hidmaestro", &R::hidmaestro), field("usbip", &R::usbip),
      field("uninstallMethods", &R::uninstall_methods), field("cliAvailable", &R::cli_available),
      field("controlAvailable", &R::control_available),
      field("hidhideSession", &R::hidhide_session), field("cloakEnabled", &R::cloak_enabled),
      field("inverse", &R::inverse), field("engineAllowed", &R::engine_allowed),
      field("enginePath", &R::engine_path), field("hiddenCount", &R::hidden_count),
      field("managedCount", &R::managed_count), field("devices", &R::devices),
      field("error", &R::error));
};

template <>
struct RecordSpec<desktop::InstallerResult> {
  using R = desktop::InstallerResult;
  static constexpr std::string_view type_name = "struct InstallerResult";
  static constexpr auto fields = std::make_tuple(field("cancelled", &R::cancelled),
                                                 field("rebootRequired", &R::reboot_required),
                                                 field("exitCode", &R::exit_code));
};

template <>
struct RecordSpec<desktop::RepairResult> {
  using R = desktop::RepairResult;
  static constexpr std::string_view type_name = "struct RepairResult";
  static constexpr auto fields =
      std::make_tuple(field("message", &R::message), field("rebootRequired", &R::reboot_required));
};

}  // namespace pivora::codec

template struct pivora::codec::RecordIo<pivora::desktop::ComponentStatus>;
template struct pivora::codec::RecordIo<pivora::desktop::InstallerResult>;
template struct pivora::codec::RecordIo<pivora::desktop::RepairResult>;

namespace pivora::desktop {

nlohmann::json Workspace::serialize_value() const {
  std::vector<const ProfileEntry*> order;
  order.reserve(profiles.size());
  for (const ProfileEntry& entry : profiles) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(), [](const ProfileEntry* a, const ProfileEntry* b) {
    return a->profile.name < b->profile.name;
  });
  nlohmann::json listed = nlohmann::json::array();
  for (const ProfileEntry* entry : order) {
    listed.push_back(codec::RecordIo<ProfileEntry>::to_json_value(*entry));
  }
  nlohmann::json value = nlohmann::json::object();
  value["data_dir"] = data_dir;
  value["profiles"] = std::move(listed);
  value["settings"] = settings.serialize_value();
  value["snapshot"] = snapshot.serialize_value();
  value["warnings"] = warnings;
  return value;
}

std::string ComponentStatus::serialize() const {
  return codec::RecordIo<ComponentStatus>::to_json_text(*this);
}

std::string InstallerResult::serialize() const {
  return codec::RecordIo<InstallerResult>::to_json_text(*this);
}

std::string RepairResult::serialize() const {
  return codec::RecordIo<RepairResult>::to_json_text(*this);
}

}  // namespace pivora::desktop
