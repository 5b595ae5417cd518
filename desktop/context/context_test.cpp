/*
 * Checks the configuration, page policy, grants, chosen paths and context creation against
 * expected values that are mostly written out by hand, so that a change in the code cannot
 * silently change the expectation too. Many tests loop over a table of rows and print the row's
 * input or name on failure. Tests that need a whole context build it from the test asset table,
 * either directly or through the thread.
 */
#include "desktop/context/context.h"

#include <pthread.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/context/policy.h"

namespace pivora::desktop::assets {
// The table comes back by reference, which lets a test compare addresses to prove that a context
// carries this very table.
const AssetTable& test_asset_table();
}  // namespace pivora::desktop::assets

namespace pivora::desktop::context {
namespace {

using platform::ChosenKind;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The order of directives and sources counts, because the tests compare whole strings. connect-src
// has to stay last here for build_policy to work.
constexpr std::string_view kDefaultPolicy =
    "default-src 'self'; img-src 'self' asset: http://asset.localhost data:; style-src 'self' "
    "'unsafe-inline'; connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:1435 "
    "ws://127.0.0.1:1435";

// The policy this build's pages are served with: the default, with the community catalogue the
// build names (none when its setting is empty) among the addresses a page may fetch.
std::string build_policy() {
  const std::string_view catalogue = build_settings().catalogue_base;
  // Adding the address at the very end puts it in connect-src, the directive that closes the
  // default text. The space is left out with an empty catalogue, as policy_text writes no trailing
  // one.
  return std::string(kDefaultPolicy) + (catalogue.empty() ? "" : " ") + std::string(catalogue);
}

TEST(Configuration, ThePolicyTextAndTheMainWindow) {
  BuildSettings settings = build_settings();
  // Clearing the catalogue makes the expected text independent of the settings this build was made
  // with.
  settings.catalogue_base = "";
  const auto config = application_config(settings);
  EXPECT_EQ(policy_text(config.policy), kDefaultPolicy);
  settings.catalogue_base = "https://example.invalid/pivora/community-configs/";
  EXPECT_EQ(policy_text(application_config(settings).policy),
            std::string(kDefaultPolicy) + " https://example.invalid/pivora/community-configs/");

  ASSERT_EQ(config.windows.size(), 1u);
  const auto& main = config.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Pivora");
  EXPECT_EQ(main.size, (platform::LogicalSize{1120, 780}));
  EXPECT_EQ(main.min_size, (platform::LogicalSize{960, 640}));
  EXPECT_EQ(main.theme, platform::Theme::dark);
  // This is the version of the build itself, so the expectation has to move together with it, as
  // does the one in the thread test below.
  EXPECT_EQ(config.version, "0.19.12");
  EXPECT_EQ(config.product_name, "Pivora");

  // `config` was made before these changes and is unaffected; only `dev` sees the development
  // server and the update base.
  settings.development_server = true;
  settings.update_base_github = "https://example.invalid/pivora/";
  const auto dev = application_config(settings);
  EXPECT_EQ(dev.windows.front().page, "http://127.0.0.1:1435/");
  // Both sides are parsed first, so key order and spacing do not matter, while a missing or
  // additional key still fails.
  EXPECT_EQ(nlohmann::json::parse(dev.plugin_settings_json()),
            nlohmann::json::parse(R"({"updater": {"endpoints":
              ["https://example.invalid/pivora/releases/latest/download/latest.json"],
              "pubkey": "", "requireSignedVersion": true,
              "windows": {"installMode": "passive"}}})"));
}

TEST(PagePolicy, ScriptAndStyleSourcesMergeAsThePageNeeds) {
  BuildSettings settings = build_settings();
  settings.catalogue_base = "";
  const SecurityPolicy base = application_config(settings).policy;
  // One counter runs through all the rows, so their order matters: the script row draws 7 and 8,
  // the style row draws 9, and the rows without placeholders draw nothing. A new row with a
  // placeholder shifts the numbers expected after it.
  std::uint64_t next = 7;
  const auto counter = [&] { return next++; };
  const std::string_view two[] = {"'sha256-A'", "'sha256-B'"};
  struct Row {
    const char* what;
    std::string html;
    SecurityPolicy policy;
    std::vector<std::string_view> hashes;
    std::string expected_policy;
    std::string expected_html;
  };
  // The default policy has no script-src, so this variant covers the case where police_page
  // extends an existing directive instead of adding one.
  SecurityPolicy with_scripts = base;
  with_scripts.push_back({"script-src", {"'self'", "'wasm-unsafe-eval'"}});
  const std::vector<Row> rows = {
      {"hashes only",
       "<p>",
       base,
       {two[0], two[1]},
       std::string(kDefaultPolicy) + "; script-src 'self' 'sha256-A' 'sha256-B'",
       "<p>"},
      {"script nonces before hashes",
       "<script nonce=\"__PIVORA_SCRIPT_NONCE__\"></script>"
       "<script nonce=\"__PIVORA_SCRIPT_NONCE__\"></script>",
       base,
       {two[0]},
       std::string(kDefaultPolicy) + "; script-src 'self' 'nonce-7' 'nonce-8' 'sha256-A'",
       "<script nonce=\"7\"></script><script nonce=\"8\"></script>"},
      {"a style nonce",
       "<style nonce=\"__PIVORA_STYLE_NONCE__\">",
       base,
       {},
       "default-src 'self'; img-src 'self' asset: http://asset.localhost data:; style-src 'self' "
       "'unsafe-inline' 'nonce-9'; connect-src 'self' ipc: http://ipc.localhost "
       "http://127.0.0.1:1435 ws://127.0.0.1:1435",
       "<style nonce=\"9\">"},
      {"an existing script-src keeps its sources and gets no second 'self'",
       "",
       with_scripts,
       {two[1]},
       std::string(kDefaultPolicy) + "; script-src 'self' 'wasm-unsafe-eval' 'sha256-B'",
       ""},
      {"nothing to merge", "<p>", base, {}, std::string(kDefaultPolicy), "<p>"},
  };
  for (const auto& row : rows) {
    const auto page = police_page(row.html, row.policy, row.hashes, counter);
    EXPECT_EQ(page.policy, row.expected_policy) << row.what;
    EXPECT_EQ(page.html, row.expected_html) << row.what;
  }
}

// The base policy is empty here, so style-src is created from nothing and the nonce is what makes
// the two policies differ. A chance match of two 64-bit draws is too rare to matter.
TEST(PagePolicy, EveryResponseGetsFreshDecimalNonces) {
  const auto html = std::string("<style nonce=\"") + std::string(kStyleNoncePlaceholder) + "\">";
  const auto a = police_page(html, {}, {}, random_nonce);
  const auto b = police_page(html, {}, {}, random_nonce);
  // MatchesRegex has to match the whole string, so a leftover placeholder or a nonce that is not
  // decimal fails.
  EXPECT_THAT(a.html, MatchesRegex("<style nonce=\"[0-9]+\">"));
  EXPECT_NE(a.html, b.html);
  EXPECT_NE(a.policy, b.policy);
}

TEST(PagePolicy, ServedPagesCarryTheirHashesAndNoPlaceholders) {
  auto context = generated_context(assets::EmbeddedAssets(assets::test_asset_table()),
                                   {program_icon(), 32, [](std::string_view) {}});
  const auto index = serve_page(context, "/");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
  std::string hashes;
  // The hashes are joined with a leading space each, in table order, just as policy_text writes
  // the sources.
  for (const auto& h : context.assets.global_script_hashes()) hashes += " " + std::string(h);
  // The exact match also shows that this page gets no nonces: script-src is added at the end with
  // 'self' and the global hashes, and style-src keeps its default text.
  EXPECT_EQ(index->policy, build_policy() + "; script-src 'self'" + hashes);
  const auto obs = serve_page(context, "/obs");
  ASSERT_TRUE(obs.has_value());
  EXPECT_THAT(obs->body, ::testing::Not(HasSubstr("__PIVORA_STYLE_NONCE__")));
  // The text stops after "nonce-" because the number that follows is random.
  EXPECT_THAT(obs->policy, HasSubstr("style-src 'self' 'unsafe-inline' 'nonce-"));
  const auto script = serve_page(context, "/theme-init.js");
  ASSERT_TRUE(script.has_value());
  // Only paths ending in ".html" pass through police_page, so a script carries no policy of its
  // own.
  EXPECT_EQ(script->policy, "");
  EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
}

TEST(Grants, EachWindowMayUseOnlyItsOperations) {
  const auto grants = GrantTable::program();
  // The list mixes the six granted operations with names that have no row in the table, and the
  // empty name, which must be refused for every label.
  const std::string_view ops[] = {"event.listen",     "event.unlisten", "window.theme",
                                  "window.set_theme", "dialog.open",    "dialog.save",
                                  "dialog.message",   "window.close",   "window.set_size",
                                  "event.emit",       "updater.check",  ""};
  struct Row {
    std::string_view label;
    std::vector<std::string_view> allowed;
  };
  // "Main" shows that labels are compared with case, and the empty label that a window without a
  // name gains nothing.
  const Row rows[] = {
      {"main",
       {"event.listen", "event.unlisten", "window.theme", "window.set_theme", "dialog.open",
        "dialog.save"}},
      {"controller-overlay", {"event.listen", "event.unlisten"}},
      {"binding-window", {}},
      {"game-calibration", {}},
      {"Main", {}},
      {"", {}},
  };
  for (const auto& row : rows) {
    for (const auto op : ops) {
      // Each of the 6 labels is tried with all 12 operations, 72 checks, so a grant too many fails
      // just as a missing one does.
      const bool expected = std::ranges::find(row.allowed, op) != row.allowed.end();
      EXPECT_EQ(grants.allows(op, row.label), expected) << row.label << " " << op;
    }
  }
}

TEST(ChosenPaths, OnlyAPathADialogOfTheRightKindGaveCounts) {
  ChosenPaths chosen;
  chosen.record("/home/u/in.txt", ChosenKind::open);
  chosen.record("/home/u/out.toml", ChosenKind::save);
  struct Row {
    const char* path;
    ChosenKind kind;
    bool ok;
  };
  // Both recorded paths are tried with both kinds, since a path picked for reading must not become
  // writable. "/home/u/../u/in.txt" leads to the recorded file but is different text, so it is
  // refused.
  const Row rows[] = {
      {"/home/u/in.txt", ChosenKind::open, true},
      {"/home/u/in.txt", ChosenKind::save, false},
      {"/home/u/out.toml", ChosenKind::save, true},
      {"/home/u/out.toml", ChosenKind::open, false},
      {"/home/u/../u/in.txt", ChosenKind::open, false},
      {"/etc/passwd", ChosenKind::open, false},
      {"", ChosenKind::save, false},
  };
  for (const auto& row : rows) {
    const auto got = chosen.require(row.path, row.kind);
    EXPECT_EQ(got.has_value(), row.ok) << row.path;
    if (!got) {
      // The message is spelled out instead of using kPickWithDialog, so changing the constant
      // fails here.
      EXPECT_EQ(got.error(), "请通过文件对话框选择文件。");
    } else {
      EXPECT_EQ(got->string(), row.path);
    }
  }
}

TEST(Context, BuiltOnceOnAThreadWithAn8MiBStack) {
  // These are written on the context thread and read only after create_context_on_thread has
  // joined it, so they need no lock.
  std::size_t stack = 0;
  std::thread::id where;
  int warnings = 0;
  std::string warning;
  // These bytes do not decode as an icon, which forces the warning. The warning callback runs on
  // the context thread, and that makes it the place to examine the thread from inside.
  const std::uint8_t broken[] = {0, 0, 1, 0, 1, 0};
  auto context = create_context_on_thread(assets::EmbeddedAssets(assets::test_asset_table()),
                                          {broken, 48, [&](std::string_view text) {
                                             ++warnings;
                                             warning = text;
                                             where = std::this_thread::get_id();
                                             pthread_attr_t attr;
                                             // This reads the attributes of the running thread, so
                                             // the size is the real one and not merely the one
                                             // requested. The call initialises `attr`, which must
                                             // be destroyed afterwards.
                                             pthread_getattr_np(pthread_self(), &attr);
                                             pthread_attr_getstacksize(&attr, &stack);
                                             pthread_attr_destroy(&attr);
                                           }});
  ASSERT_TRUE(context.has_value()) << context.error();
  // No icon: one warning, and the start goes on.
  EXPECT_EQ(warnings, 1);
  // Only the start is compared, because the decoder's own error text follows it.
  EXPECT_THAT(warning, ::testing::StartsWith("failed to load the default window icon from the "
                                             "application icon resource: "));
  EXPECT_FALSE(context->default_icon.has_value());
  EXPECT_NE(where, std::this_thread::get_id());
  // A system may round a stack up, so a larger one is accepted as well.
  EXPECT_GE(stack, kContextStackBytes);
  EXPECT_EQ(context->package.name, "Pivora");
  EXPECT_EQ(context->package.version, (SemanticVersion{0, 19, 12, "", ""}));
  EXPECT_EQ(context->package.package_name, "pivora");
  // The table handed in is the one served.
  EXPECT_EQ(&context->assets.table(), &assets::test_asset_table());
}

TEST(Context, TheProgramIconLoadsAtTheDesktopsSize) {
  // Size 0 covers the fallback, which must give a 32 by 32 image.
  for (const int size : {0, 32, 48}) {
    int warnings = 0;
    const auto context =
        generated_context(assets::EmbeddedAssets(assets::test_asset_table()),
                          {program_icon(), size, [&](std::string_view) { ++warnings; }});
    ASSERT_TRUE(context.default_icon.has_value()) << size;
    const int expected = size < 1 ? 32 : size;
    EXPECT_EQ(context.default_icon->width, expected);
    EXPECT_EQ(context.default_icon->height, expected);
    const auto at = [&](int x, int y) {
      // Pixels lie row by row with four bytes each, so at size 32 the middle pixel (16, 16) starts
      // at byte (16 * 32 + 16) * 4 = 2112. Alpha is the fourth byte.
      return &context.default_icon->pixels[(static_cast<std::size_t>(y) * expected + x) * 4];
    };
    // Corners are clear, the middle is the mark's green.
    EXPECT_EQ(at(0, 0)[3], 0);
    const auto* mid = at(expected / 2, expected / 2);
    // The tolerance of 8 per channel allows small colour differences between the sizes.
    EXPECT_NEAR(mid[0], 0x2A, 8);
    EXPECT_NEAR(mid[1], 0x9D, 8);
    EXPECT_NEAR(mid[2], 0x5C, 8);
    EXPECT_EQ(warnings, 0);
  }
}

TEST(Context, SemanticVersions) {
  struct Row {
    const char* text;
    std::optional<SemanticVersion> version;
  };
  // Leading zeros separate several rows: "001" is fine as build metadata, but "01" is refused both
  // as a number and as a pre-release. "1.2.3-" must fail and not pass as a version without a
  // pre-release.
  const Row rows[] = {
      {"0.19.12", SemanticVersion{0, 19, 12, "", ""}},
      {"1.2.3-rc.1+build.5", SemanticVersion{1, 2, 3, "rc.1", "build.5"}},
      {"1.2.3+001", SemanticVersion{1, 2, 3, "", "001"}},
      {"1.2", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.2.3-01", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"", std::nullopt},
  };
  // Comparing the optionals covers refusals and all five fields at once, including the build
  // metadata, which SemVer leaves out when it orders versions.
  for (const auto& row : rows) EXPECT_EQ(parse_semantic_version(row.text), row.version) << row.text;
}

}  // namespace
}  // namespace pivora::desktop::context
