// Checks that every conversion result keeps, for the tests and the fuzz target: the profile
// passes validation, the counts equal the statuses, no source is longer than 2048 characters,
// and a second run gives the same JSON. result_fault checks all but the second run, for a caller
// that compares two runs itself.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/utf8.h"
#include "desktop/jsm_import/convert.h"
#include "engine/profile_validation.h"

namespace pivora::desktop::jsm_import {

// The files a fuzz input stands for: split at 0x1F bytes into at most 16 pieces, each its name
// up to the first newline and then its text.
inline std::vector<JsmFile> files_of_fuzz_input(std::string_view input) {
  std::vector<JsmFile> files;
  std::size_t start = 0;
  while (files.size() < 16) {
    const std::size_t end = input.find('\x1f', start);
    const std::string_view piece = input.substr(start, end - start);
    const std::size_t nl = piece.find('\n');
    files.push_back(JsmFile{std::string(piece.substr(0, nl)),
                            nl == std::string_view::npos ? "" : std::string(piece.substr(nl + 1))});
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return files;
}

// The first broken invariant of the result alone, or an empty text.
inline std::string result_fault(const JsmConversion& result) {
  if (auto valid = engine::validate_profile(result.profile); !valid) {
    return "profile fails validation: " + valid.error().render();
  }
  const StatusCounts counted = count_statuses(result.lines);
  if (counted.converted != result.converted || counted.approximate != result.approximate ||
      counted.skipped != result.skipped) {
    return "counts differ from the statuses";
  }
  for (const auto& line : result.lines) {
    if (codec::count_scalars(line.source) > 2048) return "source over 2048 characters";
  }
  return {};
}

// The first broken invariant, or an empty text.
inline std::string conversion_fault(std::span<const JsmFile> files, const JsmConversion& result) {
  if (std::string fault = result_fault(result); !fault.empty()) return fault;
  const auto again = convert(files);
  if (!again || to_json_text(*again) != to_json_text(result)) return "second run differs";
  return {};
}

}  // namespace pivora::desktop::jsm_import
