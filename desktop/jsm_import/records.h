// The result of a legacy import as the preview and import commands return it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "desktop/jsm_import/legacy_names.h"
#include "records/profile.h"

namespace pivora::desktop::jsm_import {

struct JsmConversion {
  records::Profile profile;
  std::vector<JsmReportLine> lines;
  std::vector<std::string> warnings;
  std::uint32_t converted = 0;
  std::uint32_t approximate = 0;
  std::uint32_t skipped = 0;
};

// The lines whose status is exactly "converted", "approximate" or "skipped", counted.
struct StatusCounts {
  std::uint32_t converted = 0;
  std::uint32_t approximate = 0;
  std::uint32_t skipped = 0;
};
StatusCounts count_statuses(std::span<const JsmReportLine> lines);

// Sets the conversion's three counts from its lines.
void count_statuses(JsmConversion& conversion);

// Compact JSON text; the profile in its own compact form.
std::string to_json_text(const JsmConversion& conversion);

}  // namespace pivora::desktop::jsm_import
