// What the legacy import asks of the JoyShockMapper vocabulary: the file-name stem and the
// legacy mapper's own reading of one "NAME = value" setting line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tavix/graph/modules/jsm/settings.h"

namespace pivora::desktop::jsm_import {

// The part after the last '/' or '\', without a final ".txt" or ".TXT", trimmed of Unicode
// white space.
std::string jsm_file_stem(std::string_view name);

// One setting the legacy mapper read: its key and the default settings with the value applied.
struct JsmConfigItem {
  tavix::graph::jsm::JsmSettingKey key;
  tavix::graph::jsm::JsmSettings settings;
};

// The items of one line "NAME = value": one item when NAME is a setting name whose value the
// legacy mapper accepts, none otherwise (a binding, a command, a refused value).
std::vector<JsmConfigItem> parse_jsm_config(std::string_view line);

// The settings after the line "{name} = {value}" when it yields exactly one item and that item
// is the setting `name` names; nothing otherwise.
std::optional<tavix::graph::jsm::JsmSettings> read_jsm_setting(std::string_view name,
                                                               std::string_view value);

}  // namespace pivora::desktop::jsm_import
