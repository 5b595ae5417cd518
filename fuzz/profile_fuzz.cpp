// Whole profile documents: any text given to the profile reader, as TOML through the same path
// a profile file takes and as the compact JSON text that engine commands carry, never crashes or
// hangs it, a profile that reads comes back the same through every writer and its reader, and
// every profile that reads passes through the validation (accepted, or refused with a message).
// The profile check builds an engine from every text that reads: it refuses exactly what the
// validation refuses, with the same message, and no such profile reaches the engine's stop on
// an internal fault.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "codec/json_text.h"
#include "engine/engine.h"
#include "engine/profile_validation.h"
#include "fuzz/round_trip.h"
#include "records/profile_io.h"
#include "records/profile_toml.h"

namespace {

using pivora::codec::RecordIo;
using pivora::records::Profile;

// Accepted, or refused with a message; the result, for checks that compare with it.
auto check_validation(const Profile& profile) {
  auto checked = pivora::engine::validate_profile(profile);
  if (!checked && checked.error().message.empty()) std::abort();
  return checked;
}

void check_toml(std::string_view text) {
  auto profile = pivora::records::parse_profile_toml(text);
  if (!profile) {
    (void)profile.error().render();
    return;
  }
  // The checks below depend on the profile alone: one read before is not checked again.
  static pivora::fuzz::CheckedRecords<Profile> profiles;
  pivora::fuzz::Written<Profile> read(*profile);
  if (profiles.checked_before(read)) return;
  const auto validated = check_validation(*profile);
  // The engine a profile check builds, from the profile as the text read (the check reads the
  // text with the same reader, so reading it again would only repeat what is above).
  const auto checked = pivora::engine::Engine::create(*profile);
  if (checked.has_value() != validated.has_value()) std::abort();
  if (!checked && checked.error().render() != validated.error().render()) std::abort();
  // Saved and read again, the profile is the same: the written text is stable.
  auto first = RecordIo<Profile>::to_toml(*profile);
  if (!first) return;  // free-form layer settings may hold what TOML cannot write
  auto again = pivora::records::parse_profile_toml(*first);
  if (!again) {
    // Only the size limit may refuse what the writer gave (whole numbers grow when written).
    if (first->size() <= pivora::records::kProfileSizeLimit) std::abort();
    return;
  }
  auto second = RecordIo<Profile>::to_toml(*again);
  if (!second || *second != *first) std::abort();
  pivora::fuzz::Written<Profile> written(*again);
  if (!pivora::fuzz::same_record(*again, *profile) &&
      written.value() != RecordIo<Profile>::to_json_value(*profile)) {
    std::abort();
  }
  pivora::fuzz::check_json_roads(written);
  pivora::fuzz::check_buffered_road(written);
}

void check_json(std::string_view text) {
  auto profile = RecordIo<Profile>::from_json_text(text);
  if (!profile) {
    (void)pivora::codec::render_json_text_error(profile.error(), text);
    return;
  }
  static pivora::fuzz::CheckedRecords<Profile> profiles;
  pivora::fuzz::Written<Profile> written(*profile);
  if (profiles.checked_before(written)) return;
  check_validation(*profile);
  pivora::fuzz::check_json_roads(written);
  pivora::fuzz::check_buffered_road(written);
  pivora::fuzz::check_toml_road(written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_toml(text);
  check_json(text);
  return 0;
}
