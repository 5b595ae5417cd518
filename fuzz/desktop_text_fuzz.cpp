// The desktop program's readers of texts and front-end values: the first byte picks the reader
// (the settings file, a game bundle, HidHide's inventory, the recovery rules' lists, the
// installer manifest's map, or a front-end argument given as a JSON value), the rest is its
// input. Whatever the bytes, every input ends as a record or one error, and what reads, written
// and read again, comes back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/records/arguments.h"
#include "desktop/records/hidhide_texts.h"
#include "desktop/settings/settings.h"
#include "fuzz/round_trip.h"

namespace {

using namespace pivora;

template <class T, class E>
bool ended(const std::expected<T, E>& read) {
  if (read) return true;
  if constexpr (std::is_same_v<E, std::string>) {
    if (read.error().empty()) std::abort();
  } else {
    if (read.error().message.empty()) std::abort();
  }
  return false;
}

// Read, written by `write` and read again: the same written form.
template <class Read, class Write>
void check_text_round_trip(std::string_view text, Read read, Write write) {
  auto first = read(text);
  if (!ended(first)) return;
  std::string written = write(*first);
  auto again = read(written);
  if (!again || write(*again) != written) std::abort();
}

void check_settings(std::string_view text) {
  auto settings = desktop::Settings::deserialize_json(text);
  if (!ended(settings)) return;
  fuzz::check_json_roads(*settings);
  auto from_value = desktop::Settings::deserialize_value(settings->serialize_value());
  if (!from_value && !fuzz::refused_for_null(from_value.error())) std::abort();
}

void check_bundle(std::string_view text) {
  check_text_round_trip(
      text, [](std::string_view t) { return desktop::GameBundle::deserialize_json(t); },
      [](const desktop::GameBundle& b) { return b.serialize_json(); });
}

void check_argument(std::uint8_t which, std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return;
  switch (which % 9) {
    case 0: {
      auto read = desktop::Settings::deserialize_value(value);
      if (!ended(read)) return;
      auto again = desktop::Settings::deserialize_value(read->serialize_value());
      if (again && again->serialize_value() != read->serialize_value()) std::abort();
      return;
    }
    case 1: {
      auto read = desktop::deserialize_profile_entry_value(value);
      if (!ended(read)) return;
      fuzz::check_json_roads(*read);
      return;
    }
    case 2:
      (void)ended(desktop::deserialize_progress_value(value));
      return;
    case 3:
      (void)ended(desktop::deserialize_shared_source_value(value));
      return;
    case 4:
      (void)ended(desktop::deserialize_library_edit_value(value));
      return;
    case 5:
      (void)ended(desktop::deserialize_sensor_calibration_value(value));
      return;
    case 6:
      (void)ended(desktop::deserialize_filter_config_value(value));
      return;
    case 7: {
      auto read = desktop::deserialize_layer_settings_value(value);
      if (!ended(read)) return;
      // Cleaning what is clean changes nothing.
      auto again = desktop::deserialize_layer_settings_value(read->get());
      if (!again || again->get() != read->get()) std::abort();
      return;
    }
    default: {
      auto read = desktop::deserialize_profile_value(value);
      if (!ended(read)) return;
      auto text_form = desktop::serialize_profile_toml(*read);
      if (!text_form && text_form.error().empty()) std::abort();
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      check_settings(text);
      break;
    case 1:
      check_bundle(text);
      break;
    case 2:
      check_text_round_trip(text, desktop::read_inventory, desktop::serialize_inventory_json);
      break;
    case 3:
      check_text_round_trip(
          text, desktop::read_text_list_map, [](const desktop::TextListMap& m) {
            nlohmann::json v = m;
            return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
          });
      break;
    case 4:
      check_text_round_trip(text, desktop::read_installer_map,
                            desktop::serialize_installer_map_json);
      break;
    default:
      if (text.empty()) break;
      check_argument(static_cast<std::uint8_t>(text[0]), text.substr(1));
      break;
  }
  return 0;
}
