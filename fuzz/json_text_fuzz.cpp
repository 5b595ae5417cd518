// Bad JSON text never crashes or hangs the strict reader or the record readers behind it, and
// whatever reads writes back to text that reads to the same tree, and to the same record on every
// road: JSON text, JSON values, buffered content and TOML.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "codec/json_text.h"
#include "fuzz/round_trip.h"
#include "records/profile_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using pivora::codec::RecordIo;
  using pivora::records::Gyro;
  using pivora::records::PadShortcut;
  using pivora::records::Profile;
  namespace fuzz = pivora::fuzz;

  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto node = pivora::codec::parse_json_text(text);
  if (!node) {
    (void)pivora::codec::render_json_text_error(node.error(), text);
    return 0;
  }
  std::string compact = pivora::codec::to_json_compact(*node);
  auto again = pivora::codec::parse_json_text(compact);
  if (!again || !(*again == *node)) std::abort();
  auto pretty = pivora::codec::parse_json_text(pivora::codec::to_json_pretty(*node));
  if (!pretty || !(*pretty == *node)) std::abort();

  // A profile read another way that equals one already checked gives the same round trips
  // again; only a different one is checked.
  std::optional<Profile> checked;
  if (auto profile = RecordIo<Profile>::from_json_text(text)) {
    static fuzz::CheckedRecords<Profile> profiles;
    fuzz::Written<Profile> written(*profile);
    if (!profiles.checked_before(written)) {
      fuzz::check_json_roads(written);
      fuzz::check_buffered_road(written);
      fuzz::check_toml_road(written);
    }
    checked = std::move(*profile);
  } else {
    (void)pivora::codec::render_json_text_error(profile.error(), text);
  }
  auto unchecked = [&](const Profile& p) { return !checked || !(p == *checked); };
  if (auto profile = RecordIo<Profile>::from_buffered(*node); profile && unchecked(*profile)) {
    fuzz::check_buffered_road(*profile);
  }
  if (auto gyro = RecordIo<Gyro>::from_json_text(text)) {
    static fuzz::CheckedRecords<Gyro> gyros;
    fuzz::Written<Gyro> written(*gyro);
    if (!gyros.checked_before(written)) {
      fuzz::check_json_roads(written);
      fuzz::check_toml_road(written);
    }
  }
  // The one record open to unknown keys.
  if (auto shortcut = RecordIo<PadShortcut>::from_buffered(*node)) {
    fuzz::check_buffered_road(*shortcut);
  }
  // The same text as a JSON value (the strict reader has bounded its nesting already).
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded()) {
    auto profile = RecordIo<Profile>::from_json_value(value);
    if (profile && unchecked(*profile)) fuzz::check_json_roads(*profile);
  }
  return 0;
}
