// Bad TOML never crashes or hangs the adapter or the profile readers; any document the adapter
// accepts, written by the TOML writer, reads back to the same values; and a profile that reads
// comes back the same from every writer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codec/toml_reader.h"
#include "codec/toml_writer.h"
#include "fuzz/round_trip.h"
#include "records/profile_io.h"

namespace {

using pivora::codec::Kind;
using pivora::codec::Node;

// Equal values. The writer puts a table's plain keys before its sections, so the keys of a table
// may come back in another order; TOML keys are unique, so each is looked up by name.
bool same_values(const Node& a, const Node& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == Kind::array) {
    if (a.items.size() != b.items.size()) return false;
    for (std::size_t i = 0; i < a.items.size(); ++i) {
      if (!same_values(a.items[i], b.items[i])) return false;
    }
    return true;
  }
  if (a.kind == Kind::table) {
    if (a.entries.size() != b.entries.size()) return false;
    for (const auto& entry : a.entries) {
      const Node* other = b.find(entry.key);
      if (other == nullptr || !same_values(entry.value, *other)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using pivora::codec::RecordIo;
  using pivora::records::Gyro;
  using pivora::records::Profile;
  namespace fuzz = pivora::fuzz;

  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto root = pivora::codec::parse_toml(text);
  if (!root) {
    (void)pivora::codec::render_toml_error(root.error(), text);
    return 0;
  }
  if (auto written = pivora::codec::to_toml(*root)) {
    auto back = pivora::codec::parse_toml(*written);
    if (!back || !same_values(*back, *root)) std::abort();
  }
  if (auto gyro = RecordIo<Gyro>::from_toml(*root)) {
    // Most documents read as the gyro settings they leave at their defaults.
    static fuzz::CheckedRecords<Gyro> gyros;
    fuzz::Written<Gyro> written(*gyro);
    if (!gyros.checked_before(written)) fuzz::check_toml_road(written);
  }
  auto profile = RecordIo<Profile>::from_toml(*root);
  if (!profile) {
    (void)pivora::codec::render_toml_error(profile.error(), text);
    return 0;
  }
  static fuzz::CheckedRecords<Profile> profiles;
  fuzz::Written<Profile> written(*profile);
  if (profiles.checked_before(written)) return 0;
  fuzz::check_toml_road(written);
  fuzz::check_json_roads(written);
  fuzz::check_buffered_road(written);
  return 0;
}
