// Device instance ids as the hiding rules see them: which ones name virtual devices (this
// program's own outputs and other software devices, never to be hidden) and which ones may stand
// on HidHide's device list. Ids compare ASCII case-insensitively, as Windows compares them.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pivora::hiding {

// Equal as whole texts, ASCII letters compared without regard to case.
bool same_id(std::string_view a, std::string_view b);
bool starts_with_ci(std::string_view text, std::string_view prefix);
bool contains_ci(std::string_view text, std::string_view part);
// Whether an id of the list is the same id as `id`.
bool on_id_list(std::span<const std::string> list, std::string_view id);

// A software, root-enumerated or virtual-bus device, or one of this program's own virtual USB
// devices (serial "TV" followed by 12 hexadecimal digits).
bool is_virtual_instance(std::string_view id);

// A physical HID, USB or classic Bluetooth device id short and clean enough for HidHide's list.
bool is_hideable_instance(std::string_view id);

}  // namespace pivora::hiding
