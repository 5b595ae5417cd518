#include "desktop/components/manifests.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/scratch_dir.h"

namespace pivora::desktop::components {
namespace {

// Well-formed digests: one that no content of these tests has, and that of no data.
constexpr char kContentDigest[] =
    "0d6e18e2f4fb2e1d82f9e0c29c5f8c8e8ad11d6d1da4c1e5c8b9f5e6c3b2a1f0";
constexpr char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class ManifestCheck : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& content) {
    const auto path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  static std::string engine_manifest(const std::string& files) {
    return R"({"version":"0.19.12","engine":"tessel","files":)" + files + "}";
  }

  platform::testing::ScratchDir dir_{"manifests"};
};

TEST_F(ManifestCheck, DigestOfAFileIsItsLowerCaseSha256) {
  EXPECT_EQ(file_sha256(write("empty", "")).value(), kEmptyDigest);
  EXPECT_EQ(file_sha256(write("abc", "abc")).value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(ManifestCheck, ShippedFileCases) {
  const auto program = write("program", "engine bytes\n");
  const std::string digest = file_sha256(program).value();
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    std::filesystem::path path;
    Installer expected;
    std::string error;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"matching", program, {"program", digest, 13}, ""},
      {"size differs", program, {"program", digest, 14}, kShippedFileSizeMismatch},
      {"digest differs", program, {"program", kContentDigest, 13}, kShippedFileChecksumMismatch},
      {"upper-case digest", program, {"program", upper, 13}, kShippedFileChecksumMismatch},
      {"empty file, digest of no data", write("empty", ""), {"empty", kEmptyDigest, 0}, ""},
      {"empty file, other digest",
       dir_.path() / "empty",
       {"empty", digest, 0},
       kShippedFileChecksumMismatch},
      {"missing file",
       dir_.path() / "missing",
       {"missing", digest, 13},
       std::string(kShippedFileNotFound) + "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto file = verify_shipped_file(c.path, c.expected);
    if (c.error.empty()) {
      EXPECT_TRUE(file && *file) << c.what << ": " << (file ? "" : file.error());
    } else {
      EXPECT_EQ(file ? "passed" : file.error(), c.error) << c.what;
    }
  }
}

TEST_F(ManifestCheck, EngineEntryCases) {
  const auto program = write("tessel", "engine bytes\n");
  const std::string digest = file_sha256(program).value();
  const std::string good = R"({"name":"tessel","sha256":")" + digest + R"("})";
  const std::string short_digest = R"({"name":"tessel","sha256":")" + digest.substr(1) + R"("})";
  const std::string not_hex = R"({"name":"tessel","sha256":")" + std::string(63, 'a') + R"(g"})";
  struct Case {
    const char* what;
    std::string manifest;
    std::string error;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"first entry", engine_manifest("[" + good + R"(,{"name":"libSDL3.so.0"}])"), ""},
      {"other elements passed over",
       engine_manifest(R"([1,"tessel",{"name":"libSDL3.so.0","sha256":"00"},)" + good + "]"), ""},
      {"63 digits, a good entry later", engine_manifest("[" + short_digest + "," + good + "]"),
       kEngineManifestMissing},
      {"not hexadecimal", engine_manifest("[" + not_hex + "]"), kEngineManifestMissing},
      {"digest not a string", engine_manifest(R"([{"name":"tessel","sha256":5}])"),
       kEngineManifestMissing},
      {"no engine entry",
       engine_manifest(R"([{"name":"libSDL3.so.0","sha256":")" + digest + R"("}])"),
       kEngineManifestMissing},
      {"empty files", engine_manifest("[]"), kEngineManifestMissing},
      {"files not an array", engine_manifest("{}"), kEngineManifestMissing},
      {"no files", R"({"engine":"tessel"})", kEngineManifestMissing},
      {"upper-case digest",
       engine_manifest(R"([{"name":"tessel","sha256":")" +
                       [&] {
                         std::string u = digest;
                         for (char& c : u) c = static_cast<char>(std::toupper(c));
                         return u;
                       }() +
                       R"("}])"),
       kShippedFileChecksumMismatch},
  };
  for (const auto& c : cases) {
    auto file = verify_engine_integrity(program, c.manifest);
    if (c.error.empty()) {
      EXPECT_TRUE(file && *file) << c.what << ": " << (file ? "" : file.error());
    } else {
      EXPECT_EQ(file ? "passed" : file.error(), c.error) << c.what;
    }
  }
  // An unreadable manifest gives the reader's text; a missing program the metadata query's.
  auto unreadable = verify_engine_integrity(program, "{\"files\":");
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error().find("parse error"), std::string::npos) << unreadable.error();
  EXPECT_EQ(
      verify_engine_integrity(dir_.path() / "none", engine_manifest("[" + good + "]")).error(),
      "No such file or directory");
}

TEST_F(ManifestCheck, APathSwappedAfterTheCheckStillRunsTheCheckedBytes) {
  const auto program = dir_.path() / "tessel";
  std::filesystem::copy_file("/bin/cat", program);
  const std::string manifest =
      engine_manifest(R"([{"name":"tessel","sha256":")" + file_sha256(program).value() + R"("}])");
  auto verified = verify_engine_integrity(program, manifest);
  ASSERT_TRUE(verified) << verified.error();
  std::filesystem::copy_file("/bin/true", dir_.path() / "swap");
  std::filesystem::rename(dir_.path() / "swap", program);

  auto child = platform::spawn_piped_from(**verified, program, {});
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(child->input->write_all("checked\n"));
  child->input->close();
  char buffer[16];
  std::string out;
  for (auto n = child->output->read(buffer, sizeof buffer); n && *n > 0;
       n = child->output->read(buffer, sizeof buffer)) {
    out.append(buffer, *n);
  }
  EXPECT_EQ(out, "checked\n");
  child->process->kill_and_wait();
}

TEST(InstallersManifest, ReadsVersionOneAndRefusesTheRest) {
  auto manifest = read_manifest(R"({"version":1,"installers":{"vigem":{"file":"v.exe",
      "version":"1.22.0","sha256":"ab","size":7,"url":"u","license":"BSD-3-Clause"}},"x":1})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->installers.at("vigem"), (Installer{"v.exe", "ab", 7}));
  EXPECT_TRUE(read_manifest(R"({"version":1,"installers":{}})").value().installers.empty());
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"installers":{}})", "missing field `version`"},
      {R"({"version":1})", "missing field `installers`"},
      {R"({"version":1,"version":1,"installers":{}})", "duplicate field `version`"},
      {R"({"version":1,"installers":{},"installers":{}})", "duplicate field `installers`"},
      {R"({"version":1,"installers":{"a":{"file":"f","sha256":"s"}}})", "missing field `size`"},
      {R"({"version":1,"installers":{"a":{"file":"f","file":"g","sha256":"s","size":1}}})",
       "duplicate field `file`"},
      {R"({"version":1,"installers":{}} x)", "trailing characters"},
      {R"({"version":2,"installers":{}})", "Unsupported driver manifest"},
  };
  for (const auto& [text, message] : bad) {
    auto read = read_manifest(text);
    ASSERT_FALSE(read) << text;
    EXPECT_NE(read.error().find(message), std::string::npos) << text << " -> " << read.error();
  }
}

}  // namespace
}  // namespace pivora::desktop::components
