// The stand-in for the Windows Installer's registrations: platform-sim/installer-products.json
// lists the installed products, each with its product code (kept as written, so a test can
// register one that does not parse), the upgrade codes it is related to (compared without regard
// to case), its name, where it was installed ("context": "machine", the default, or "user") and
// the code a read of its name fails with ("name_error") and what its removal takes away
// ("removes": the "services" and the "state_files" of platform-sim/ it installed). "enum_error" at
// the top makes every enumeration fail with that code. The stand-ins' setup programs register
// their products here, and the msiexec.exe of the Windows directory removes them.
//
//   {"products": [{"code": "{D1F2...}", "upgrade_codes": ["{8822CC70-...}"], "name": "HidHide",
//                  "removes": {"services": ["HidHide"], "state_files": ["hidhide.json"]}}]}
#include "pivora/platform/installer_products.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "codec/utf16.h"
#include "platform/sim/pnputil_sim.h"
#include "platform/sim/services_sim.h"
#include "platform/sim/sim_state.h"

namespace pivora::platform::sim {

std::filesystem::path installer_products_path(const std::filesystem::path& data_dir) {
  return sim_dir(data_dir) / "installer-products.json";
}

namespace {

constexpr StateKey kRemovesKeys[] = {{"services"}, {"state_files"}};
constexpr StateKey kProductKeys[] = {{"code"},    {"upgrade_codes"}, {"name"},
                                     {"context"}, {"name_error"},    {"removes", kRemovesKeys}};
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

constexpr std::uint32_t kErrorInvalidCommandLine = 1639;

bool is_product(const nlohmann::json& product, std::string_view code) {
  return product.is_object() && same_name(product.value("code", ""), code);
}

nlohmann::json& product_list(nlohmann::json& doc) {
  auto& products = doc["products"];
  if (!products.is_array()) products = nlohmann::json::array();
  return products;
}

}  // namespace

void register_installer_product(const std::filesystem::path& data_dir,
                                const ProductRegistration& product) {
  with_state(installer_products_path(data_dir), kInstallerProductsFile, [&](nlohmann::json& doc) {
    auto& products = product_list(doc);
    products.erase(
        std::remove_if(products.begin(), products.end(),
                       [&](const nlohmann::json& p) { return is_product(p, product.code); }),
        products.end());
    products.push_back(
        {{"code", product.code},
         {"upgrade_codes", {product.upgrade_code}},
         {"name", product.name},
         {"context", "machine"},
         {"removes", {{"services", product.services}, {"state_files", product.state_files}}}});
    return true;
  });
}

std::filesystem::path msiexec_path(const std::filesystem::path& data_dir) {
  return sim_windows_directory(data_dir) / "System32" / "msiexec.exe";
}

std::uint32_t run_msiexec(const std::filesystem::path& data_dir,
                          const std::vector<std::string>& arguments) {
  if (arguments.size() < 2 || !same_name(arguments[0], "/x")) return kErrorInvalidCommandLine;
  const std::string& code = arguments[1];
  std::optional<nlohmann::json> removed;
  const bool read = with_state(
      installer_products_path(data_dir), kInstallerProductsFile, [&](nlohmann::json& doc) {
        auto& products = product_list(doc);
        const auto it = std::ranges::find_if(
            products, [&](const nlohmann::json& p) { return is_product(p, code); });
        if (it == products.end()) return false;
        removed = *it;
        products.erase(it);
        return true;
      });
  if (!read) return kErrorStateRefused;
  if (!removed) return kErrorUnknownProduct;
  const nlohmann::json removes = removed->value("removes", nlohmann::json::object());
  for (const auto& service : removes.value("services", nlohmann::json::array())) {
    if (service.is_string()) remove_service(data_dir, service.get<std::string>());
  }
  for (const auto& file : removes.value("state_files", nlohmann::json::array())) {
    // A bare name only: a registration never reaches outside platform-sim/.
    if (!file.is_string()) continue;
    const std::filesystem::path name(file.get<std::string>());
    if (name.has_parent_path() || name.filename() != name || name == "." || name == "..") continue;
    std::error_code ec;
    std::filesystem::remove(sim_dir(data_dir) / name, ec);
  }
  return 0;
}

}  // namespace pivora::platform::sim

namespace pivora::platform {

std::unique_ptr<InstallerProducts> open_installer_products(const Context& platform) {
  return std::make_unique<sim::SimInstallerProducts>(platform.data_dir());
}

}  // namespace pivora::platform
