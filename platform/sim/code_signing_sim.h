// The signature check the pnputil stand-in applies to a package's catalogue.
#pragma once

#include <filesystem>

namespace pivora::platform::sim {

// Whether "<catalog>.p7s" is a valid signature of the catalogue by a certificate that the
// machine's ROOT and TrustedPublisher stores both hold.
bool verify_catalog_signature(const std::filesystem::path& data_dir,
                              const std::filesystem::path& catalog);

}  // namespace pivora::platform::sim
