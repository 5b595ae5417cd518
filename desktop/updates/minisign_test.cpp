/*
 * Checks the signature code by putting the same inputs before the minisign command-line tool and
 * before verify_package, and asserting that both give the expected answer. The fixture gives each
 * test a scratch folder in which keys, packages and signatures are made. Further tests cover what
 * that comparison does not: the tie between a signature and a file name, and the refusal of
 * malformed keys and signature files.
 */
#include "desktop/updates/minisign.h"

#include <gtest/gtest.h>

#include "desktop/updates/testing/update_fixture.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::desktop::updates {
namespace {

using testing::base64_of;
using testing::make_minisign_keys;
using testing::minisign_sign;
using testing::read_file;
using testing::run;
using testing::shell_quoted;
using testing::write_file;

class MinisignTest : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return dir_.path(); }
  // What the real tool says of the signature file beside `file`.
  bool minisign_accepts(const std::filesystem::path& file, const std::filesystem::path& signature,
                        const testing::MinisignKeys& keys) {
    // The command goes through a shell, so each path is quoted. The tool's output is thrown away
    // and its outcome alone is the answer.
    return run("minisign -V -q -p " + shell_quoted(keys.public_file) + " -m " + shell_quoted(file) +
               " -x " + shell_quoted(signature) + " > /dev/null 2>&1");
  }
  platform::testing::ScratchDir dir_{"minisign"};
};

// Changes one bit and keeps the length, so a refusal cannot come from a changed size: 'p' (0x70)
// becomes 'q' (0x71). The index must lie inside the text.
std::string flip(std::string text, std::size_t at) {
  text[at] = static_cast<char>(text[at] ^ 0x01);
  return text;
}

std::string encode(const std::filesystem::path& file) {
  return base64_of(file);
}

TEST_F(MinisignTest, AgreesWithTheRealToolOnGenuineAndDamagedSignatures) {
  const auto keys = make_minisign_keys(dir() / "keys", "release");
  const auto other = make_minisign_keys(dir() / "keys", "other");
  const auto package = dir() / "Pivora-1.2.3-windows-x64.zip";
  write_file(package, std::string(100'000, 'p') + "end");
  const std::string name = package.filename().string();

  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    // The package is signed anew in each round, and the signature file is read afterwards, so the
    // text below belongs to this round's form.
    minisign_sign(keys, package, legacy);
    const auto signature_path = dir() / (name + ".minisig");
    const std::string signature_text = read_file(signature_path);
    const std::string data = read_file(package);
    const auto parsed = parse_signature_file(signature_text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->prehashed, !legacy);

    // Each case: the signature file and the package as they reach the check.
    const auto line = [&](int n) {
      // Offset at which line n starts, counted from 0; each step jumps past one newline. The
      // prefix "trusted comment: " takes 17 characters, so line(2) + 20 lands in the comment's own
      // text and not in the fixed prefix.
      std::size_t at = 0;
      for (int i = 0; i < n; ++i) at = signature_text.find('\n', at) + 1;
      return at;
    };
    struct Case {
      const char* what;
      std::string signature;
      std::string data;
      bool same_key;
      bool valid;
    };
    const Case cases[] = {
        {"genuine", signature_text, data, true, true},
        {"package byte", signature_text, flip(data, 5000), true, false},
        {"signature byte", flip(signature_text, line(1) + 40), data, true, false},
        {"trusted comment byte", flip(signature_text, line(2) + 20), data, true, false},
        {"global signature byte", flip(signature_text, line(3) + 10), data, true, false},
        {"another key", signature_text, data, false, false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const auto& used = c.same_key ? keys : other;
      write_file(dir() / "case.sig", c.signature);
      write_file(dir() / "case.bin", c.data);
      EXPECT_EQ(minisign_accepts(dir() / "case.bin", dir() / "case.sig", used), c.valid);
      // The name handed over is the package's own and not "case.bin": the trusted comment written
      // at signing names the package, and the genuine case would be refused under another name.
      const auto verified =
          verify_package(used.public_base64, encode(dir() / "case.sig"), c.data, name);
      EXPECT_EQ(verified.has_value(), c.valid) << (verified ? "" : verified.error());
    }
  }
}

TEST_F(MinisignTest, RefusesASignatureMadeForAnotherFile) {
  const auto keys = make_minisign_keys(dir() / "keys", "release");
  // An older release's genuine package and signature.
  const auto old_package = dir() / "Pivora-1.0.0-windows-x64.zip";
  write_file(old_package, "old release");
  const auto signature = minisign_sign(keys, old_package);
  const std::string data = read_file(old_package);
  // Passing under its own name first shows that key, signature and data are good, so the refusal
  // that follows can come from the requested name alone.
  EXPECT_TRUE(verify_package(keys.public_base64, signature, data, "Pivora-1.0.0-windows-x64.zip"));
  const auto replayed =
      verify_package(keys.public_base64, signature, data, "Pivora-2.0.0-windows-x64.zip");
  ASSERT_FALSE(replayed);
  EXPECT_EQ(replayed.error(), "the signature was not made for Pivora-2.0.0-windows-x64.zip");

  // A custom trusted comment names no file, so it proves nothing about the version.
  const auto custom = minisign_sign(keys, old_package, false, "release 1.0.0");
  EXPECT_FALSE(verify_package(keys.public_base64, custom, data, "Pivora-1.0.0-windows-x64.zip"));
}

// Fields are split at tabs, and one of them must equal "file:" plus the name in full. A longer
// name ("a.zip.old"), a prefixed one ("xa.zip") or a blank in place of the tab therefore does not
// match.
TEST(TrustedComment, NamesTheFileInOneOfItsFields) {
  EXPECT_TRUE(trusted_comment_names_file("timestamp:1\tfile:a.zip\thashed", "a.zip"));
  EXPECT_TRUE(trusted_comment_names_file("file:a.zip", "a.zip"));
  EXPECT_FALSE(trusted_comment_names_file("timestamp:1\tfile:a.zip.old", "a.zip"));
  EXPECT_FALSE(trusted_comment_names_file("timestamp:1\tfile:xa.zip", "a.zip"));
  EXPECT_FALSE(trusted_comment_names_file("timestamp:1 file:a.zip", "a.zip"));
  EXPECT_FALSE(trusted_comment_names_file("", "a.zip"));
}

TEST(MinisignFiles, RefuseMalformedTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Each kind of bad key has its own message: nothing configured, text that is not Base64, and
  // Base64 whose decoded content is too short.
  const Case keys[] = {
      {"", "no update public key configured"},
      {"!!!!", "invalid Base64 in minisign public key"},
      // "untrusted comment: x\nAAAA\n": too short.
      {"dW50cnVzdGVkIGNvbW1lbnQ6IHgKQUFBQQo=", "malformed minisign public key"},
  };
  for (const auto& c : keys) {
    const auto key = read_public_key(c.text);
    ASSERT_FALSE(key) << c.text;
    EXPECT_EQ(key.error(), c.error);
  }
  // In turn: empty text, a comment with nothing after it, a first line that is not an untrusted
  // comment, and the right four lines holding values far too short for signatures.
  const char* signatures[] = {"", "untrusted comment: x\n", "trusted comment: x\nA\nB\nC\n",
                              "untrusted comment: x\nAAAA\ntrusted comment: t\nAAAA\n"};
  for (const char* text : signatures) EXPECT_FALSE(parse_signature_file(text)) << text;
  // A key of another algorithm.
  const std::string other_algorithm =
      "untrusted comment: x\n" +
      std::string("WHgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  const auto key = parse_public_key_file(other_algorithm);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "unsupported minisign public key algorithm");
}

}  // namespace
}  // namespace pivora::desktop::updates
