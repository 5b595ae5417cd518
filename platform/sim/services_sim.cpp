// The stand-in for the service control manager: platform-sim/services.json lists the installed
// services, each by name (compared without regard to case) with its state (a SERVICE_ number,
// or "running" / "stopped"), whether it is marked for deletion ("marked_for_delete": true opens
// with 1072), and the error codes its open ("open_error") or status query ("query_error") fail
// with. A service that is not listed opens with 1060. The knob "OpenSCManagerW" in faults.json
// makes connecting fail.
//
// Setup programs change it through install_running_service and remove_service.
//
//   {"services": [{"name": "HidHide", "state": "running"},
//                 {"name": "ViGEmBus", "state": 1, "marked_for_delete": true}]}
#include "pivora/platform/services.h"

#include <algorithm>

#include "platform/sim/services_sim.h"
#include "platform/sim/sim_state.h"

namespace pivora::platform::sim {

std::filesystem::path services_path(const std::filesystem::path& data_dir) {
  return sim_dir(data_dir) / "services.json";
}

namespace {

constexpr std::uint32_t kServiceStopped = 1;

constexpr StateKey kServiceKeys[] = {
    {"name"}, {"state"}, {"marked_for_delete"}, {"open_error"}, {"query_error"}};
constexpr StateKey kServicesFile[] = {{"services", kServiceKeys}};

std::uint32_t state_of(const nlohmann::json& entry) {
  const auto it = entry.find("state");
  if (it == entry.end()) return kServiceStopped;
  if (it->is_number_unsigned()) return it->get<std::uint32_t>();
  if (it->is_string() && it->get<std::string>() == "running") return kServiceRunning;
  return kServiceStopped;
}

class SimServices final : public Services {
 public:
  explicit SimServices(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  std::expected<std::uint32_t, ServiceQueryError> current_state(std::string_view name) override {
    using Step = ServiceQueryError::Step;
    if (auto code = fault(data_dir_, "OpenSCManagerW")) {
      return std::unexpected(ServiceQueryError{Step::manager, *code});
    }
    std::expected<std::uint32_t, ServiceQueryError> out =
        std::unexpected(ServiceQueryError{Step::open, kErrorServiceDoesNotExist});
    const bool read = with_state(services_path(data_dir_), kServicesFile, [&](nlohmann::json& doc) {
      const auto services = doc.find("services");
      if (services == doc.end() || !services->is_array()) return false;
      for (const auto& entry : *services) {
        if (!entry.is_object() || !same_name(entry.value("name", ""), name)) continue;
        if (entry.value("marked_for_delete", false)) {
          out = std::unexpected(ServiceQueryError{Step::open, kErrorServiceMarkedForDelete});
        } else if (const auto open = entry.value("open_error", 0u); open != 0) {
          out = std::unexpected(ServiceQueryError{Step::open, open});
        } else if (const auto query = entry.value("query_error", 0u); query != 0) {
          out = std::unexpected(ServiceQueryError{Step::query, query});
        } else {
          out = state_of(entry);
        }
        break;
      }
      return false;
    });
    if (!read) return std::unexpected(ServiceQueryError{Step::open, kErrorStateRefused});
    return out;
  }

 private:
  std::filesystem::path data_dir_;
};

// Drops the entries named `name` from the list at doc["services"].
void drop_service(nlohmann::json& doc, std::string_view name) {
  auto& services = doc["services"];
  if (!services.is_array()) services = nlohmann::json::array();
  services.erase(std::remove_if(services.begin(), services.end(),
                                [&](const nlohmann::json& entry) {
                                  return entry.is_object() &&
                                         same_name(entry.value("name", ""), name);
                                }),
                 services.end());
}

}  // namespace

void install_running_service(const std::filesystem::path& data_dir, std::string_view name) {
  with_state(services_path(data_dir), kServicesFile, [&](nlohmann::json& doc) {
    drop_service(doc, name);
    doc["services"].push_back({{"name", name}, {"state", "running"}});
    return true;
  });
}

void remove_service(const std::filesystem::path& data_dir, std::string_view name) {
  with_state(services_path(data_dir), kServicesFile, [&](nlohmann::json& doc) {
    drop_service(doc, name);
    return true;
  });
}

}  // namespace pivora::platform::sim

namespace pivora::platform {

std::unique_ptr<Services> open_services(const Context& platform) {
  return std::make_unique<sim::SimServices>(platform.data_dir());
}

}  // namespace pivora::platform
