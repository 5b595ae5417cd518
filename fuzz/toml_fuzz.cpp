// Bad TOML never crashes or hangs the adapter or the profile readers, and what reads writes back
// as TOML that reads to the same values.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codec/toml_reader.h"
#include "codec/toml_writer.h"
#include "engine/records/profile_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using pivora::codec::RecordIo;
  using pivora::engine::Profile;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto root = pivora::codec::parse_toml(text);
  if (!root) {
    (void)pivora::codec::render_toml_error(root.error(), text);
    return 0;
  }
  // Any document the adapter accepts, written by the TOML writer, is TOML again.
  if (auto written = pivora::codec::to_toml(*root)) {
    if (!pivora::codec::parse_toml(*written)) std::abort();
  }
  auto profile = RecordIo<Profile>::from_toml(*root);
  if (!profile) {
    (void)pivora::codec::render_toml_error(profile.error(), text);
    return 0;
  }
  auto first = RecordIo<Profile>::to_toml(*profile);
  if (!first) return 0;  // free-form layer settings may hold what TOML cannot write
  auto reparsed = pivora::codec::parse_toml(*first);
  if (!reparsed) std::abort();
  auto reread = RecordIo<Profile>::from_toml(*reparsed);
  if (!reread) std::abort();
  auto second = RecordIo<Profile>::to_toml(*reread);
  if (!second || *second != *first) std::abort();
  (void)RecordIo<Profile>::to_json_text(*reread);
  return 0;
}
