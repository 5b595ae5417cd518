// Bad JSON text never crashes or hangs the strict reader or the record readers behind it, and
// whatever reads writes back to text that reads to the same tree.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codec/json_text.h"
#include "engine/records/profile_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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

  using pivora::codec::RecordIo;
  auto profile = RecordIo<pivora::engine::Profile>::from_json_text(text);
  if (!profile) {
    (void)pivora::codec::render_json_text_error(profile.error(), text);
  } else {
    // A profile that reads writes back to text that reads to the same text again.
    std::string written = RecordIo<pivora::engine::Profile>::to_json_text(*profile);
    auto reread = RecordIo<pivora::engine::Profile>::from_json_text(written);
    if (!reread || RecordIo<pivora::engine::Profile>::to_json_text(*reread) != written) std::abort();
  }
  (void)RecordIo<pivora::engine::Profile>::from_buffered(*node);
  (void)RecordIo<pivora::engine::Gyro>::from_json_text(text);
  return 0;
}
