// Helpers of the legacy import tests: one conversion with its invariants checked.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "desktop/jsm_import/convert.h"
#include "desktop/jsm_import/invariants.h"

namespace pivora::desktop::jsm_import {

inline std::expected<JsmConversion, Error> run(const std::vector<JsmFile>& files) {
  auto result = convert(files);
  if (result) {
    EXPECT_EQ(conversion_fault(files, *result), "") << files.front().text;
  }
  return result;
}

inline std::expected<JsmConversion, Error> run_text(std::string text) {
  return run({JsmFile{"main.txt", std::move(text)}});
}

// The outer message of a failed conversion, or "" when it succeeded.
inline std::string failure(const std::vector<JsmFile>& files) {
  const auto result = run(files);
  return result ? std::string() : result.error().message;
}

using Verdict = std::pair<std::string, std::string>;  // status, message

inline std::vector<Verdict> verdicts(const JsmConversion& c) {
  std::vector<Verdict> out;
  for (const auto& line : c.lines) out.emplace_back(line.status, line.message);
  return out;
}

}  // namespace pivora::desktop::jsm_import
