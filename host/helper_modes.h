// The helper modes of `tessel`: the output guardian over the process's standard streams, the
// virtual-HID output helper (with driver install and uninstall) over the services of the data
// directory in PIVORA_DATA_DIR, and the device-hiding lease helper, which this build does not
// carry yet: it keeps its place in the entry's mode table and fails naming what is missing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "codec/error_chain.h"

namespace pivora::host {

std::expected<void, codec::Error> run_hidmaestro_helper(std::uint32_t parent_process_id,
                                                        const std::string& token,
                                                        std::uint8_t mode);
std::expected<void, codec::Error> run_hidhide_lease_helper(std::uint32_t parent_process_id,
                                                           const std::string& token);
// The output guardian over the process's standard streams, releasing through the desktop's
// keyboard and mouse of the data directory.
std::expected<void, codec::Error> run_guardian(const std::filesystem::path& data_dir);

}  // namespace pivora::host
