#include "desktop/jsm_import/jsm_config.h"

#include <optional>

#include "codec/utf8.h"
#include "tavix/graph/modules/jsm/ports.h"
#include "tavix/graph/modules/jsm/values.h"

namespace pivora::desktop::jsm_import {

namespace jsm = tavix::graph::jsm;

std::string jsm_file_stem(std::string_view name) {
  return jsm::jsm_config_stem(name);
}

std::vector<JsmConfigItem> parse_jsm_config(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  const std::string_view name = codec::trim_white_space(line.substr(0, eq));
  const std::string_view value = codec::trim_white_space(line.substr(eq + 1));
  const auto key = jsm::classify_jsm_setting(name);
  if (!key) return {};
  JsmConfigItem item{*key, jsm::JsmSettings{}};
  const auto status = jsm::apply_jsm_setting_quiet(name, value, *key, item.settings);
  if (status != jsm::JsmLineStatus::Applied && status != jsm::JsmLineStatus::Approximate) return {};
  return {item};
}

std::optional<jsm::JsmSettings> read_jsm_setting(std::string_view name, std::string_view value) {
  std::string line;
  line.reserve(name.size() + value.size() + 3);
  line.append(name).append(" = ").append(value);
  const auto items = parse_jsm_config(line);
  const auto asked = jsm::classify_jsm_setting(name);
  if (items.size() != 1 || !asked || !(items.front().key == *asked)) return std::nullopt;
  return items.front().settings;
}

}  // namespace pivora::desktop::jsm_import
