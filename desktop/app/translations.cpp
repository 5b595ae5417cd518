/*
 * Reads a JSON object of strings into a hash table and answers exact lookups from one table built
 * out of the embedded document on the first call.
 */
#include "desktop/app/translations.h"

#include <nlohmann/json.hpp>

namespace pivora::desktop::app {

TranslationTable parse_translation_document(std::string_view text) {
  // The reader refuses anything but white space after the value.
  const auto document = nlohmann::json::parse(text, nullptr, false);
  // A failed parse gives a discarded value, which is no object either, so it leaves here too.
  if (!document.is_object()) return {};
  TranslationTable table;
  table.reserve(document.size());
  for (const auto& [key, value] : document.items()) {
    if (!value.is_string()) return {};
    table.emplace(key, value.get<std::string>());
  }
  return table;
}

const TranslationTable& load_translation_table() {
  static const TranslationTable table = parse_translation_document(embedded_translation_document());
  return table;
}

std::optional<std::string_view> translate_exact(std::string_view text) {
  const auto& table = load_translation_table();
  const auto found = table.find(text);
  if (found == table.end()) return std::nullopt;
  // The view points into the static table, which nothing changes after it is built.
  return found->second;
}

}  // namespace pivora::desktop::app
