/*
 * Reads one "NAME = value" line by classifying the name and then applying the value to a fresh set
 * of default settings. Both public readers go through config_item, which yields nothing for a line
 * without "=", an unknown name or a refused value. No state is kept between calls, so each result
 * holds the defaults plus one setting.
 */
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

namespace {

// The one item of a line "NAME = value", or nothing.
std::optional<JsmConfigItem> config_item(std::string_view line) {
  // The first "=" splits the line: "A = B = C" gives the name "A" and the value "B = C".
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view name = codec::trim_white_space(line.substr(0, eq));
  const std::string_view value = codec::trim_white_space(line.substr(eq + 1));
  const auto key = jsm::classify_jsm_setting(name);
  if (!key) return std::nullopt;
  std::optional<JsmConfigItem> item(std::in_place, JsmConfigItem{*key, jsm::JsmSettings{}});
  const auto status = jsm::apply_jsm_setting_quiet(name, value, *key, item->settings);
  if (status != jsm::JsmLineStatus::Applied && status != jsm::JsmLineStatus::Approximate) {
    return std::nullopt;
  }
  return item;
}

}  // namespace

std::vector<JsmConfigItem> parse_jsm_config(std::string_view line) {
  auto item = config_item(line);
  if (!item) return {};
  return {*item};
}

std::optional<jsm::JsmSettings> read_jsm_setting(std::string_view name, std::string_view value) {
  std::string line;
  line.reserve(name.size() + value.size() + 3);
  line.append(name).append(" = ").append(value);
  // The item alone, without the list parse_jsm_config would put it in.
  const auto item = config_item(line);
  if (!item) return std::nullopt;
  // A `name` that itself holds "=" would be split early: "A=B" with "1" reads as setting "A" with
  // value "B = 1". Comparing with the key of the whole name refuses that.
  const auto asked = jsm::classify_jsm_setting(name);
  if (!asked || !(item->key == *asked)) return std::nullopt;
  return item->settings;
}

}  // namespace pivora::desktop::jsm_import
