/*
 * Checks the parser on small documents, then the embedded table: exact lookups, equal slots in
 * keys and values, and one instance across threads. All but the first test read the real embedded
 * document, so a change to its texts can fail them.
 */
#include "desktop/app/translations.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <vector>

namespace pivora::desktop::app {
namespace {

TEST(Translations, DocumentsThatDoNotReadGiveAnEmptyTable) {
  struct Case {
    const char* what;
    const char* text;
    std::size_t entries;
  };
  const Case cases[] = {
      {"two rows", "{\n  \"保存\": \"Save\",\n  \"卸载 {0}\": \"Uninstall {0}\"\n}\n", 2},
      {"white space after the object", "{\"保存\": \"Save\"} \t\r\n", 1},
      {"an empty object", "{}", 0},
      {"text after the object", "{\"保存\": \"Save\"}\nx", 0},
      {"a second value", "{\"保存\": \"Save\"}{}", 0},
      {"a value that is no string", "{\"保存\": \"Save\", \"数\": 1}", 0},
      {"an array", "[\"保存\"]", 0},
      {"cut short", "{\"保存\": \"Sa", 0},
      {"nothing", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_translation_document(c.text).size(), c.entries);
  }
}

TEST(Translations, TheEmbeddedTableLooksTextsUpExactly) {
  const auto& table = load_translation_table();
  EXPECT_EQ(&table, &load_translation_table());  // built once, shared
  // Map equality ignores the order of the buckets, so a second parse of the same text compares
  // equal.
  EXPECT_EQ(table, parse_translation_document(embedded_translation_document()));
  ASSERT_FALSE(table.empty());

  struct Case {
    const char* text;
    std::optional<std::string_view> english;
  };
  const Case cases[] = {
      {"应用正在退出", "The application is exiting"},
      {"引擎已恢复，请手动开始映射", "Engine recovered. Start mapping manually."},
      {"手柄快捷键未配置：{0}", "Controller shortcut was not configured: {0}"},
      // Exact lookup only: a filled-in slot, or surrounding white space, finds nothing.
      {"手柄快捷键未配置：按键无效", std::nullopt},
      {" 应用正在退出", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(translate_exact(c.text), c.english);
  }
}

TEST(Translations, SlotKeysAndTheirValuesHoldTheSameSlotsInOrder) {
  // Slots {0} to {3} are compared; a {4} would match nothing and pass unnoticed.
  const std::regex slot(R"(\{[0-3]\})");
  const auto slots = [&](const std::string& text) {
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), slot);
         it != std::sregex_iterator(); ++it) {
      found.push_back(it->str());
    }
    return found;
  };
  for (const auto& [key, value] : load_translation_table()) {
    // A row whose value repeats its key would translate nothing.
    EXPECT_NE(key, value);
    EXPECT_EQ(slots(key), slots(value)) << key;
  }
}

TEST(Translations, ThreadsAskingAtOnceShareOneTable) {
  std::vector<std::future<const TranslationTable*>> askers;
  for (int i = 0; i < 8; ++i) {
    // With the default policy a call could wait for get() and run on this thread;
    // std::launch::async makes the eight calls run on threads of their own.
    askers.push_back(std::async(std::launch::async, [] { return &load_translation_table(); }));
  }
  for (auto& asker : askers) EXPECT_EQ(asker.get(), &load_translation_table());
}

}  // namespace
}  // namespace pivora::desktop::app
