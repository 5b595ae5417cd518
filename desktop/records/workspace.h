#pragma once

// What the front-end loads and shows as a whole: the workspace value (profiles, settings, the
// engine snapshot and warnings) and the component status of the outside drivers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "desktop/records/enum_names.h"
#include "desktop/records/snapshot.h"
#include "desktop/settings/settings.h"

namespace pivora::desktop {

struct Workspace {
  std::string data_dir;
  std::vector<ProfileEntry> profiles;  // the profiles that loaded
  Settings settings;
  EngineSnapshot snapshot;
  std::vector<std::string> warnings;  // profile load failures first, then start-up warnings
  bool operator==(const Workspace&) const = default;

  // The five keys "data_dir", "profiles", "settings", "snapshot", "warnings". Profiles come in
  // ascending byte order of their names, equal names in the order held; every object keeps its
  // keys in byte order.
  nlohmann::json serialize_value() const;
};

struct ComponentState {
  std::string status;
  std::optional<std::string> error;
  bool operator==(const ComponentState&) const = default;
};

// How each driver component is removed, for those that can be.
struct UninstallMethods {
  std::optional<UninstallMethod> hidhide;
  std::optional<UninstallMethod> vigem;
  std::optional<UninstallMethod> hidmaestro;
  std::optional<UninstallMethod> usbip;
  bool operator==(const UninstallMethods&) const = default;
};

struct HidHideDeviceStatus {
  std::string id;
  std::string name;
  std::string description;
  bool listed = false;
  bool managed = false;
  bool xinput_available = false;
  std::uint32_t shared_functions = 0;
  bool operator==(const HidHideDeviceStatus&) const = default;
};

struct ComponentStatus {
  bool supported = false;
  ComponentState hidhide;
  ComponentState vigem;
  ComponentState hidmaestro;
  ComponentState usbip;
  UninstallMethods uninstall_methods;
  bool cli_available = false;
  bool control_available = false;
  bool hidhide_session = false;
  bool cloak_enabled = false;
  bool inverse = false;
  bool engine_allowed = false;
  std::string engine_path;
  std::uint64_t hidden_count = 0;
  std::uint64_t managed_count = 0;
  std::vector<HidHideDeviceStatus> devices;
  std::optional<std::string> error;
  bool operator==(const ComponentStatus&) const = default;

  // Compact text with the front-end's camelCase keys; "uninstallMethods" holds one member per
  // component that has a method, in component order.
  std::string serialize() const;
};

// The outcome of a driver installer or removal: cancelled (the elevation prompt declined or the
// installer cancelled) or, on success, whether Windows must restart; never both.
struct InstallerResult {
  bool cancelled = false;
  bool reboot_required = false;
  std::uint32_t exit_code = 0;
  bool operator==(const InstallerResult&) const = default;

  // Compact text: {"cancelled", "rebootRequired", "exitCode"}.
  std::string serialize() const;
};

// The outcome of a HidHide repair: what was done, and whether Windows must restart first.
struct RepairResult {
  std::string message;
  bool reboot_required = false;
  bool operator==(const RepairResult&) const = default;

  // Compact text: {"message", "rebootRequired"}.
  std::string serialize() const;
};

}  // namespace pivora::desktop
