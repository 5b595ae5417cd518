// The Windows Installer's registrations, read only: the products related to an upgrade code and
// the names they were installed under.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "pivora/platform/context.h"
#include "pivora/platform/device_io.h"  // kErrorMoreData
#include "pivora/platform/vigem.h"      // kErrorNoMoreItems

namespace pivora::platform {

inline constexpr std::uint32_t kErrorUnknownProduct = 1605;
inline constexpr std::uint32_t kErrorUnknownProperty = 1608;

class InstallerProducts {
 public:
  virtual ~InstallerProducts() = default;
  // The product code (a braced GUID as text) at `index` among the products registered with the
  // upgrade code (MsiEnumRelatedProductsW): 259 after the last one, or another error.
  virtual std::expected<std::string, std::uint32_t> related_product(std::string_view upgrade_code,
                                                                    std::uint32_t index) = 0;
  // The "InstalledProductName" of a per-machine product (MsiGetProductInfoExW) read into a buffer
  // of `capacity` UTF-16 units, invalid UTF-16 replaced: 234 when the name and its NUL need
  // more, 1605 for a product not installed per machine, 1608 for one without a name.
  virtual std::expected<std::string, std::uint32_t> machine_product_name(
      std::string_view product_code, std::size_t capacity) = 0;
};

// On Linux the stand-in that answers from platform-sim/installer-products.json.
std::unique_ptr<InstallerProducts> open_installer_products(const Context& platform);

}  // namespace pivora::platform
