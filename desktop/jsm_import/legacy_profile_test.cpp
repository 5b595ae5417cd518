/*
 * Checks the legacy readers from TOML or JSON text through to the finished record or the error
 * text. The accepted cases cover tables and their array forms, and the defaults of absent keys.
 * The refusal tables pair an input with a piece of text its error must contain, so wording around
 * that piece may change freely.
 */
#include "desktop/jsm_import/legacy_profile.h"

#include <gtest/gtest.h>

namespace pivora::desktop::jsm_import {
namespace {

// This opens the [jsm] table, so it has to come after the top-level keys of a document. Anything
// appended behind it belongs to jsm, which is how the "extra" case below gets its stray key.
constexpr std::string_view kFiles = "[jsm]\nfiles = [{ name = \"a.txt\", text = \"S = A\" }]\n";

TEST(LegacyProfileReader, ReadsTheFourKeysAndSkipsCurrentSections) {
  // stick_deadzone and [gyro] stand for keys the reader must pass over. The files list mixes a
  // name/text pair with an object, since TOML input accepts both.
  const std::string doc = std::string("schema_version = 1\nname = \"旧\"\nstick_deadzone = 0.2\n") +
                          "virtual_gamepad = \"dualshock_4\"\n[gyro]\nmode = 3\n" +
                          "[jsm]\npassthrough = true\nfiles = [[\"m.txt\", \"GYRO_SENS = 2\"], "
                          "{ name = \"b.txt\", text = \"\" }]\n";
  const auto got = read_legacy_profile(doc);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->schema_version, 1u);
  EXPECT_EQ(got->name, "旧");
  EXPECT_EQ(got->virtual_gamepad, records::GamepadTarget::dualshock_4);
  EXPECT_TRUE(got->jsm.passthrough);
  ASSERT_EQ(got->jsm.files.size(), 2u);
  EXPECT_EQ(got->jsm.files[0].name, "m.txt");
  EXPECT_EQ(got->jsm.files[0].text, "GYRO_SENS = 2");
  EXPECT_EQ(got->jsm.files[1].name, "b.txt");
}

TEST(LegacyProfileReader, DefaultsAndArrayForms) {
  auto got =
      read_legacy_profile(std::string("schema_version = 2\nname = \"x\"\n") + std::string(kFiles));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->schema_version, 2u);  // the entry, not the reader, checks the version
  EXPECT_EQ(got->virtual_gamepad, records::GamepadTarget::none);
  EXPECT_FALSE(got->jsm.passthrough);

  // Here the whole jsm table is an array, matched to the fields by position.
  got = read_legacy_profile("schema_version = 1\nname = \"x\"\njsm = [[], true]\n");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(got->jsm.files.empty());
  EXPECT_TRUE(got->jsm.passthrough);
}

TEST(LegacyProfileReader, RefusalsNameTheKey) {
  // Most rows break one thing in an otherwise readable document. In `[[["a.txt"]]]` the innermost
  // array is a file with its text left out, so the error names JsmFile and not a key.
  const struct {
    std::string doc;
    std::string_view key;  // a text the error must contain
  } cases[] = {
      {"schema_version = 1\nname = \"x\"\nvirtual_gamepad = true\n" + std::string(kFiles),
       "virtual_gamepad"},
      {"schema_version = 1\nname = \"x\"\nvirtual_gamepad = \"xbox_one\"\n" + std::string(kFiles),
       "virtual_gamepad"},
      {"schema_version = 1\nname = \"x\"\n" + std::string(kFiles) + "extra = 1\n", "extra"},
      {"schema_version = 1\nname = \"x\"\n[jsm]\nfiles = [{ name = \"a\", text = \"\", more = 1 "
       "}]\n",
       "more"},
      {"schema_version = 1\nname = \"x\"\n[jsm]\npassthrough = false\n", "files"},
      {"schema_version = 1\n" + std::string(kFiles), "name"},
      {"schema_version = 1\nname = \"x\"\njsm = [[[\"a.txt\"]]]\n", "JsmFile"},
      {"schema_version = 1\nname = \"x\"\n", "jsm"},
      {"schema_version = -1\nname = \"x\"\n" + std::string(kFiles), "schema_version"},
  };
  for (const auto& c : cases) {
    const auto got = read_legacy_profile(c.doc);
    ASSERT_FALSE(got) << c.doc;
    // The error is rendered against the document, and that full text is searched for the key.
    const std::string text = codec::render_toml_error(got.error(), c.doc);
    EXPECT_NE(text.find(c.key), std::string::npos) << c.doc << " -> " << text;
  }
  // This is not valid TOML, so it fails in the parser before a field is looked at.
  EXPECT_FALSE(read_legacy_profile("name = "));
}

TEST(LegacyProfileReader, SelectedFilesFromTheFrontEnd) {
  using Io = codec::RecordIo<JsmFile>;
  auto got = Io::from_json_text(R"({"name":"a.txt","text":"S = Q"})");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->name, "a.txt");
  EXPECT_EQ(got->text, "S = Q");
  // The codec's own entry point takes a pair as an array; read_jsm_files_value allows only
  // objects.
  got = Io::from_json_text(R"(["b.txt","E = W"])");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->name, "b.txt");
  // The rows cover a pair that is too short, an absent key and an unknown key.
  const struct {
    std::string_view json;
    std::string_view error;  // a text the message contains
  } refusals[] = {
      {R"(["a.txt"])", "invalid length 1, expected struct JsmFile with 2 elements"},
      {R"({"name":"a.txt"})", "missing field `text`"},
      {R"({"name":"a.txt","text":"","size":1})", "size"},
  };
  for (const auto& r : refusals) {
    got = Io::from_json_text(r.json);
    ASSERT_FALSE(got) << r.json;
    EXPECT_NE(got.error().message.find(r.error), std::string::npos) << got.error().message;
  }
}

}  // namespace
}  // namespace pivora::desktop::jsm_import
