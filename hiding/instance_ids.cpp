#include "hiding/instance_ids.h"

#include <algorithm>
#include <string>

namespace pivora::hiding {
namespace {

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_char(char a, char b) {
  return upper(a) == upper(b);
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

bool same_id(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_char);
}

bool on_id_list(std::span<const std::string> list, std::string_view id) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& entry) { return same_id(entry, id); });
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_id(text.substr(0, prefix.size()), prefix);
}

bool contains_ci(std::string_view text, std::string_view part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(), same_char) != text.end();
}

bool is_virtual_instance(std::string_view id) {
  if (starts_with_ci(id, "ROOT\\") && !starts_with_ci(id, "ROOT\\ACPI_HAL\\")) return true;
  if (starts_with_ci(id, "SWD\\") || starts_with_ci(id, "HID\\HIDCLASS\\")) return true;
  if (contains_ci(id, "VIGEM") || contains_ci(id, "HIDMAESTRO")) return true;
  if (id.size() > 4 && starts_with_ci(id, "USB\\")) {
    const auto slash = id.rfind('\\');
    const std::string_view last = id.substr(slash + 1);
    return last.size() == 14 && starts_with_ci(last, "TV") &&
           std::all_of(last.begin() + 2, last.end(), is_hex);
  }
  return false;
}

bool is_hideable_instance(std::string_view id) {
  if (id.size() < 4 || id.size() > 256) return false;
  if (id.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) return false;
  if (is_virtual_instance(id)) return false;
  return starts_with_ci(id, "HID\\") || starts_with_ci(id, "USB\\VID_") ||
         starts_with_ci(id, "BTHENUM\\");
}

}  // namespace pivora::hiding
