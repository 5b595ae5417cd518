// The helper modes of `tessel`, each over the services of the process's platform: the output
// guardian over the process's standard streams, the virtual-HID output helper (with driver
// install and uninstall) and the device-hiding lease helper.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "codec/error_chain.h"
#include "pivora/platform/context.h"

namespace pivora::host {

std::expected<void, codec::Error> run_hidmaestro_helper(const platform::Context& platform,
                                                        std::uint32_t parent_process_id,
                                                        const std::string& token,
                                                        std::uint8_t mode);
std::expected<void, codec::Error> run_hidhide_lease_helper(const platform::Context& platform,
                                                           std::uint32_t parent_process_id,
                                                           const std::string& token);
// The output guardian over the process's standard streams, releasing through the desktop's
// keyboard and mouse.
std::expected<void, codec::Error> run_guardian(const platform::Context& platform);

}  // namespace pivora::host
