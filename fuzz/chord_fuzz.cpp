// Chord texts: any bytes given to the chord grammar are answered without a crash, and what it
// accepts keeps its promises (one to four trimmed, distinct, non-empty parts; known input names;
// at most one wheel output), while the canonical key is stable under itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codec/utf8.h"
#include "engine/bindings.h"

namespace {

using namespace pivora::engine;

void check_parts(const ChordParts& parts) {
  if (parts.empty() || parts.size() > kMaxChordParts) std::abort();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty() || parts[i].find('+') != std::string_view::npos) std::abort();
    if (pivora::codec::trim_white_space(parts[i]) != parts[i]) std::abort();
    for (std::size_t j = 0; j < i; ++j) {
      if (parts[i] == parts[j]) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto split = split_chord(text);
  if (split) check_parts(*split);
  if (const auto inputs = parse_input_chord(text)) {
    check_parts(*inputs);
    if (!split || split->size() != inputs->size()) std::abort();
    for (std::string_view part : *inputs) {
      if (!lookup_input_name(part)) std::abort();
    }
  }
  if (const auto outputs = parse_output_chord(text)) {
    check_parts(*outputs);
    int wheels = 0;
    for (std::string_view part : *outputs) {
      if (is_wheel_output(part)) {
        ++wheels;
      } else if (!is_output_key(part)) {
        std::abort();
      }
    }
    if (wheels > 1) std::abort();
  }
  const std::string key = canonical_chord_key(text);
  if (canonical_chord_key(key) != key) std::abort();
  return 0;
}
