// The service control manager, read only: the current state of an installed service.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "pivora/platform/context.h"

namespace pivora::platform {

inline constexpr std::uint32_t kServiceRunning = 4;  // SERVICE_RUNNING
inline constexpr std::uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr std::uint32_t kErrorServiceMarkedForDelete = 1072;

// Which call failed, with its Windows error code: connecting to the manager (OpenSCManagerW),
// opening the service for a status query (OpenServiceW) or the query (QueryServiceStatusEx).
struct ServiceQueryError {
  enum class Step : std::uint8_t { manager, open, query };
  Step step = Step::manager;
  std::uint32_t code = 0;
  friend bool operator==(const ServiceQueryError&, const ServiceQueryError&) = default;
};

class Services {
 public:
  virtual ~Services() = default;
  // The service's current state (SERVICE_STOPPED 1 ... SERVICE_PAUSED 7).
  virtual std::expected<std::uint32_t, ServiceQueryError> current_state(std::string_view name) = 0;
};

// On Linux the stand-in that answers from platform-sim/services.json.
std::unique_ptr<Services> open_services(const Context& platform);

}  // namespace pivora::platform
