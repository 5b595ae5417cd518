// Decoding tables of the helper pipes' messages: a row holds a line and either the message it
// decodes to, written back, or a part of the reader's error ("error: " first).
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace pivora::hidmaestro_output::testing {

struct Row {
  std::string_view line;
  std::string expected;
};

// A decoded line written back, or "error: " and the reader's text.
template <class M>
std::string decoded(std::string_view line) {
  auto message = decode_message(line, std::type_identity<M>{});
  return message ? encode_message(*message) : "error: " + message.error();
}

template <class M>
void check_rows(std::initializer_list<Row> rows) {
  for (const Row& row : rows) {
    const std::string got = decoded<M>(row.line);
    if (row.expected.starts_with("error: ")) {
      EXPECT_TRUE(got.starts_with("error: ") &&
                  got.find(row.expected.substr(7)) != std::string::npos)
          << row.line << " -> " << got;
    } else {
      EXPECT_EQ(got, row.expected) << row.line;
    }
  }
}

}  // namespace pivora::hidmaestro_output::testing
