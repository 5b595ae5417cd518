#pragma once

// Writing a body's result as its reply: a value through its type's writer, nothing as null, a
// failure as its text (the shell sends it to the page as a JSON string).

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/commands/dispatch.h"

namespace pivora::desktop::commands {

inline constexpr char kJsonNull[] = "null";

inline Outcome null_reply(const std::expected<void, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return std::string(kJsonNull);
}

// `write` turns the value into its JSON text: a function of the value or one of its members.
template <class T, class Write>
Outcome reply_with(const std::expected<T, std::string>& result, Write&& write) {
  if (!result) return std::unexpected(result.error());
  return std::invoke(std::forward<Write>(write), *result);
}

// A value whose type writes itself with `serialize()`.
template <class T>
Outcome serialized(const std::expected<T, std::string>& result) {
  return reply_with(result, &T::serialize);
}

// A text value as a JSON string.
std::string json_string(std::string_view text);

}  // namespace pivora::desktop::commands
