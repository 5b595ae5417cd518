// Whole profile documents: any text given to the profile reader, as TOML through the same path
// a profile file takes and as the compact JSON text that engine commands carry, never crashes or
// hangs it, and a profile that reads writes back to text that reads to the same profile.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "codec/json_text.h"
#include "engine/records/profile_io.h"
#include "engine/records/profile_toml.h"

namespace {

using pivora::codec::RecordIo;
using pivora::engine::Profile;

// The compact JSON text of a profile reads back to a profile with the same text. A non-finite
// number is written as null and cannot be read back, so a failed read needs a null in the text.
void check_json_text(const Profile& profile) {
  std::string text = RecordIo<Profile>::to_json_text(profile);
  auto back = RecordIo<Profile>::from_json_text(text);
  if (!back) {
    if (text.find("null") == std::string::npos) std::abort();
    return;
  }
  if (RecordIo<Profile>::to_json_text(*back) != text) std::abort();
  // The JSON value of the profile, when it reads back, gives the same text.
  auto from_value = RecordIo<Profile>::from_json_value(RecordIo<Profile>::to_json_value(*back));
  if (from_value && RecordIo<Profile>::to_json_text(*from_value) != text) std::abort();
}

void check_toml(std::string_view text) {
  auto profile = pivora::engine::parse_profile_toml(text);
  if (!profile) {
    (void)profile.error().render();
    return;
  }
  // Saved and read again, the profile is the same: the written text is stable.
  auto first = RecordIo<Profile>::to_toml(*profile);
  if (!first) return;  // free-form layer settings may hold what TOML cannot write
  auto again = pivora::engine::parse_profile_toml(*first);
  if (!again) {
    // Only the size limit may refuse what the writer gave (whole numbers grow when written).
    if (first->size() <= pivora::engine::kProfileSizeLimit) std::abort();
    return;
  }
  auto second = RecordIo<Profile>::to_toml(*again);
  if (!second || *second != *first) std::abort();
  check_json_text(*again);
}

void check_json(std::string_view text) {
  auto profile = RecordIo<Profile>::from_json_text(text);
  if (!profile) {
    (void)pivora::codec::render_json_text_error(profile.error(), text);
    return;
  }
  check_json_text(*profile);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_toml(text);
  check_json(text);
  return 0;
}
