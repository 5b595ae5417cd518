// The stand-in for the Windows Installer's registrations: platform-sim/installer-products.json
// lists the installed products, each with its product code (kept as written, so a test can
// register one that does not parse), the upgrade codes it is related to (compared without regard
// to case), its name, where it was installed ("context": "machine", the default, or "user") and
// the code a read of its name fails with ("name_error"). "enum_error" at the top makes every
// enumeration fail with that code.
//
//   {"products": [{"code": "{D1F2...}", "upgrade_codes": ["{8822CC70-...}"], "name": "HidHide"}]}
#include "pivora/platform/installer_products.h"

#include <vector>

#include "codec/utf16.h"
#include "platform/sim/services_sim.h"
#include "platform/sim/sim_state.h"

namespace pivora::platform::sim {

std::filesystem::path installer_products_path(const std::filesystem::path& data_dir) {
  return sim_dir(data_dir) / "installer-products.json";
}

namespace {

constexpr StateKey kProductKeys[] = {
    {"code"}, {"upgrade_codes"}, {"name"}, {"context"}, {"name_error"}};
constexpr StateKey kInstallerProductsFile[] = {{"products", kProductKeys}, {"enum_error"}};

class SimInstallerProducts final : public InstallerProducts {
 public:
  explicit SimInstallerProducts(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  std::expected<std::string, std::uint32_t> related_product(std::string_view upgrade_code,
                                                            std::uint32_t index) override {
    const auto loaded = load();
    if (!loaded) return std::unexpected(loaded.error());
    const nlohmann::json& doc = *loaded;
    if (const auto code = doc.value("enum_error", 0u); code != 0) return std::unexpected(code);
    std::uint32_t seen = 0;
    for (const auto& product : products(doc)) {
      bool related = false;
      for (const auto& u : product.value("upgrade_codes", nlohmann::json::array())) {
        related = related || (u.is_string() && same_name(u.get<std::string>(), upgrade_code));
      }
      if (!related) continue;
      if (seen++ == index) return product.value("code", "");
    }
    return std::unexpected(kErrorNoMoreItems);
  }

  std::expected<std::string, std::uint32_t> machine_product_name(std::string_view product_code,
                                                                 std::size_t capacity) override {
    const auto loaded = load();
    if (!loaded) return std::unexpected(loaded.error());
    for (const auto& product : products(*loaded)) {
      if (!same_name(product.value("code", ""), product_code)) continue;
      if (product.value("context", "machine") != "machine") break;
      if (const auto code = product.value("name_error", 0u); code != 0) {
        return std::unexpected(code);
      }
      if (!product.contains("name")) return std::unexpected(kErrorUnknownProperty);
      const std::string name = product.value("name", "");
      std::vector<char16_t> units;
      codec::append_utf16(units, name);
      if (units.size() + 1 > capacity) return std::unexpected(kErrorMoreData);
      return name;
    }
    return std::unexpected(kErrorUnknownProduct);
  }

 private:
  std::expected<nlohmann::json, std::uint32_t> load() {
    nlohmann::json copy = nlohmann::json::object();
    if (!with_state(installer_products_path(data_dir_), kInstallerProductsFile,
                    [&](nlohmann::json& doc) {
                      copy = doc;
                      return false;
                    })) {
      return std::unexpected(kErrorStateRefused);
    }
    return copy;
  }

  static nlohmann::json products(const nlohmann::json& doc) {
    const auto it = doc.find("products");
    return it != doc.end() && it->is_array() ? *it : nlohmann::json::array();
  }

  std::filesystem::path data_dir_;
};

}  // namespace
}  // namespace pivora::platform::sim

namespace pivora::platform {

std::unique_ptr<InstallerProducts> open_installer_products(const Context& platform) {
  return std::make_unique<sim::SimInstallerProducts>(platform.data_dir());
}

}  // namespace pivora::platform
