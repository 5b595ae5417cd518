#pragma once

// What the sharing tests share: raw zlib streams (the encoder refuses what some tests need),
// running Python 3 when it is installed, and small profiles.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <sodium.h>
#include <zlib.h>

#include "desktop/sharing/share_code.h"
#include "records/filter_config.h"

namespace pivora::desktop::sharing::testing {

inline std::string zlib_stream(std::string_view bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()), 6);
  out.resize(size);
  return out;
}

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                  '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.pop_back();
  return out;
}

// A code of `prefix` carrying these payload bytes as they are.
inline std::string raw_code(std::string_view prefix, std::string_view payload) {
  return std::string(prefix) + base64(payload);
}

// A custom filter whose script runs (the pass-through), switched on or off.
inline records::FilterConfig custom_filter(std::string id, bool enabled) {
  records::FilterConfig f;
  f.id = std::move(id);
  f.name = "F";
  f.enabled = enabled;
  f.source = "fn process(sample, params) { [sample.x, sample.y, sample.z] }";
  return f;
}

inline bool have_python() {
  return std::system("python3 -c 'import tomllib' >/dev/null 2>&1") == 0;
}

// Runs a Python 3 script with `input` in the file named by its first argument; its standard
// output.
inline std::string run_python(const std::filesystem::path& dir, std::string_view script,
                              std::string_view input) {
  const auto script_file = dir / "check.py";
  const auto input_file = dir / "input";
  const auto output_file = dir / "output";
  std::ofstream(script_file, std::ios::binary) << script;
  std::ofstream(input_file, std::ios::binary) << input;
  const std::string command = "python3 " + script_file.string() + " " + input_file.string() +
                              " > " + output_file.string() + " 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(output_file, std::ios::binary);
  std::string out{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(status, 0) << out;
  return out;
}

}  // namespace pivora::desktop::sharing::testing
