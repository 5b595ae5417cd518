#pragma once

// The Chinese-to-English table of the program's user-facing texts, as the front-end carries it:
// the native windows look their fixed texts up by exact match when they show English.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pivora::desktop::app {

// Looked up by string_view without building a key, so a lookup allocates nothing.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};
using TranslationTable = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// One JSON object whose values are all strings, with nothing after it but spaces, tabs, line
// feeds and carriage returns; any other document gives an empty table.
TranslationTable parse_translation_document(std::string_view text);

// The document compiled into the program (the build refuses one that does not parse).
std::string_view embedded_translation_document();

// The table of the embedded document, parsed on first use, once however many threads ask.
const TranslationTable& load_translation_table();

// The English text of exactly this text (no normalising, no slots), if the table has it.
std::optional<std::string_view> translate_exact(std::string_view text);

}  // namespace pivora::desktop::app
