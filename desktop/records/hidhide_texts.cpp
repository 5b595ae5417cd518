/*
 * Reads and writes the driver components' JSON texts by describing each record as a table of keys
 * and members. The public functions only pick the type; read_text and write_text do the work
 * through the codec, which finds the tables by template specialization. The tables must therefore
 * stay above the functions that use them, and the one for Installer comes in through
 * installer_table.h.
 */
#include "desktop/records/hidhide_texts.h"

#include "codec/record.h"
#include "desktop/records/installer_table.h"

namespace pivora::codec {

template <>
struct RecordSpec<desktop::InventoryDevice> {
  using R = desktop::InventoryDevice;
  static constexpr std::string_view type_name = "struct InventoryDevice";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  // None of these keys is required, so {} reads as a default device. The order counts as well: a
  // device may also be given as an array in this order, where [true] sets present alone, and the
  // writer puts the keys out in it.
  static constexpr auto fields = std::make_tuple(
      field("present", &R::present), field("gamingDevice", &R::gaming_device),
      field("description", &R::description), field("product", &R::product),
      field("deviceInstancePath", &R::device_instance_path),
      field("xusbDeviceInstancePath", &R::xusb_device_instance_path),
      field("baseContainerDeviceInstancePath", &R::base_container_device_instance_path),
      field("baseContainerDeviceCount", &R::base_container_device_count));
};

template <>
struct RecordSpec<desktop::InventoryGroup> {
  using R = desktop::InventoryGroup;
  static constexpr std::string_view type_name = "struct InventoryGroup";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  // Both keys must be given: a group without devices is an error, while an empty list of them is
  // accepted.
  static constexpr auto fields = std::make_tuple(required("friendlyName", &R::friendly_name),
                                                 required("devices", &R::devices));
};

}  // namespace pivora::codec

namespace pivora::desktop {

namespace {

// The outermost value is the first of the 127 levels these texts may nest.
constexpr std::size_t kTextDepth = 127;

template <class T>
std::expected<T, std::string> read_text(std::string_view text) {
  auto read = codec::read_json_text_as<T>(text, kTextDepth);
  // The source text goes along with the error so that the message can end in a line and column.
  if (!read) return std::unexpected(codec::render_json_text_error(read.error(), text));
  // The result is a named object, so without the move the whole list or map would be copied.
  return std::move(*read);
}

template <class T>
std::string write_text(const T& value) {
  std::string out;
  codec::Codec<T>::write_json(out, value);
  return out;
}

}  // namespace

std::expected<std::vector<InventoryGroup>, std::string> read_inventory(std::string_view text) {
  return read_text<std::vector<InventoryGroup>>(text);
}

std::expected<std::vector<InventoryDevice>, std::string> read_inventory_devices(
    std::string_view text) {
  return read_text<std::vector<InventoryDevice>>(text);
}

std::expected<InstallerMap, std::string> read_installer_map(std::string_view text) {
  return read_text<InstallerMap>(text);
}

std::expected<TextListMap, std::string> read_text_list_map(std::string_view text) {
  return read_text<TextListMap>(text);
}

std::expected<std::vector<std::string>, std::string> read_text_list(std::string_view text) {
  return read_text<std::vector<std::string>>(text);
}

std::string serialize_inventory_json(const std::vector<InventoryGroup>& inventory) {
  return write_text(inventory);
}

std::string serialize_installer_map_json(const InstallerMap& installers) {
  return write_text(installers);
}

}  // namespace pivora::desktop
