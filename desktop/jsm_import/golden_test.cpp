// One realistic conversion, compared byte for byte with its committed JSON. Set
// PIVORA_UPDATE_GOLDEN=1 to write the file anew after an intended change, and review the diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "desktop/jsm_import/test_support.h"

namespace pivora::desktop::jsm_import {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(JsmGolden, MainFileWithAnAssociatedFile) {
  const std::vector<JsmFile> files{
      {"apex.txt", read_file("jsm_import/testdata/golden_main.txt")},
      {"aim-mode.txt", read_file("jsm_import/testdata/golden_aim.txt")}};
  ASSERT_FALSE(files[0].text.empty());
  ASSERT_FALSE(files[1].text.empty());
  const auto got = run(files);
  ASSERT_TRUE(got) << got.error().render();
  const std::string json = to_json_text(*got) + "\n";
  const std::string path = "jsm_import/testdata/golden.json";
  if (std::getenv("PIVORA_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << json;
  EXPECT_EQ(json, read_file(path));
}

}  // namespace
}  // namespace pivora::desktop::jsm_import
