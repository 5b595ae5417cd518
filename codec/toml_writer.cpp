/*
 * Turns a value tree into TOML text by walking it recursively and appending to a single string.
 * write_table handles whatever gets a header and passes the remaining entries to write_value,
 * which writes everything after the equals sign and does not go back to headers. A value that
 * cannot be written sets the error text and returns false, and every caller passes that false up,
 * so the partial output is dropped. The key and string functions choose the quoting and are also
 * callable from outside.
 */
#include "codec/toml_writer.h"

#include <limits>
#include <vector>

#include "codec/float_format.h"

namespace pivora::codec {

namespace {

// Decides whether a value gets headers or stands after "key =". An array counts only if it has
// items and all of them are tables: [1, {}] is plain because of the 1, and an empty array is plain
// because no [[header]] could express it.
bool is_section(const Node& value) {
  if (value.kind == Kind::table) return true;
  if (value.kind != Kind::array || value.items.empty()) return false;
  for (const Node& item : value.items) {
    if (item.kind != Kind::table) return false;
  }
  return true;
}

// Only a null marked absent is left out. Any other null reaches write_value and fails the
// document, and so does an absent one inside an array, since array items are not tested here.
bool skipped(const Node& value) {
  return value.kind == Kind::null && value.absent;
}

// Serves a single run: the text builds up in out_ and is moved out at the end, so to_toml creates
// a new Writer for each document.
class Writer {
 public:
  std::expected<std::string, WriteError> run(const Node& root) {
    if (!write_table(root, {}, false, true)) return std::unexpected(WriteError{error_});
    return std::move(out_);
  }

 private:
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  void header(const std::vector<std::string_view>& path, bool array) {
    // The blank line separates sections. It is dropped when nothing has been written yet, so a
    // document never starts with one.
    if (!out_.empty()) out_ += '\n';
    out_ += array ? "[[" : "[";
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (i != 0) out_ += '.';
      // Parts are quoted one by one, so a dot inside a key stays within quotes and is not taken
      // for a separator.
      append_toml_key(out_, path[i]);
    }
    out_ += array ? "]]\n" : "]\n";
  }

  // The path arrives by value, so each call changes only its own copy. Its views point at keys in
  // the tree, which must stay unchanged during the run.
  bool write_table(const Node& table, std::vector<std::string_view> path, bool array_element,
                   bool root) {
    bool has_plain = false;
    bool has_any = false;
    for (const Entry& e : table.entries) {
      if (skipped(e.value)) continue;
      has_any = true;
      if (!is_section(e.value)) has_plain = true;
    }
    // A table with nothing but sub-tables is implied by their headers, so gyro holding only motion
    // yields just [gyro.motion]. An empty table would vanish without a header, and an array
    // element needs its own because [[...]] is what starts a new element.
    if (!root && (array_element || has_plain || !has_any)) header(path, array_element);
    // Plain entries have to be written before any sub-section: TOML assigns every line after a
    // header to that header's table, so a later plain key would land in the wrong one.
    for (const Entry& e : table.entries) {
      if (skipped(e.value) || is_section(e.value)) continue;
      append_toml_key(out_, e.key);
      out_ += " = ";
      if (!write_value(e.value)) return false;
      out_ += '\n';
    }
    for (const Entry& e : table.entries) {
      if (skipped(e.value) || !is_section(e.value)) continue;
      path.push_back(e.key);
      if (e.value.kind == Kind::table) {
        if (!write_table(e.value, path, false, false)) return false;
      } else {
        // All elements share one path. A sub-section such as [layers.settings] belongs to the
        // latest [[layers]], so each element is written completely before the next begins.
        for (const Node& item : e.value.items) {
          if (!write_table(item, path, true, false)) return false;
        }
      }
      path.pop_back();
    }
    return true;
  }

  bool write_value(const Node& value) {
    switch (value.kind) {
      case Kind::null:
        return fail("unsupported unit type");
      case Kind::boolean:
        out_ += value.boolean ? "true" : "false";
        return true;
      case Kind::integer:
        // The flag tells which of the two integer fields holds the number.
        if (value.negative) {
          out_ += std::to_string(value.int_value);
        } else {
          // TOML integers are taken as signed 64-bit: 9223372036854775807 is written, one more
          // fails.
          if (value.uint_value >
              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return fail("out-of-range value for u64 type");
          }
          out_ += std::to_string(value.uint_value);
        }
        return true;
      case Kind::floating:
        append_toml_float(out_, value.float_value);
        return true;
      case Kind::string:
        append_toml_string(out_, value.text);
        return true;
      case Kind::datetime:
        // A date-time goes out without quotes, as quotes would make it read back as a string.
        out_ += value.text;
        return true;
      case Kind::array: {
        // Nested arrays spread like the outer one, with the same four spaces: the indent does
        // not grow with depth.
        bool spread = value.items.size() >= 2;
        out_ += '[';
        for (std::size_t i = 0; i < value.items.size(); ++i) {
          if (spread) {
            out_ += "\n    ";
          } else if (i != 0) {
            out_ += ", ";
          }
          if (!write_value(value.items[i])) return false;
          if (spread) out_ += ',';
        }
        if (spread) out_ += '\n';
        out_ += ']';
        return true;
      }
      // Tables get here only from inside a plain array, directly or nested deeper, because
      // write_table gives all others a header. Results look like "{ a = false }", or "{}" when
      // nothing is left to write.
      case Kind::table: {
        bool first = true;
        out_ += '{';
        for (const Entry& e : value.entries) {
          if (skipped(e.value)) continue;
          out_ += first ? " " : ", ";
          first = false;
          append_toml_key(out_, e.key);
          out_ += " = ";
          if (!write_value(e.value)) return false;
        }
        out_ += first ? "}" : " }";
        return true;
      }
    }
    return true;
  }

  std::string out_;
  std::string error_;
};

}  // namespace

namespace {

// Takes an unsigned char because UTF-8 bytes above 0x7F can be negative as plain char and would
// then pass as control characters. Tab counts as one too, so a text with a tab is escaped.
bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// The escaped basic string, for texts that neither quoted form can hold unchanged.
void append_escaped_toml_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace

void append_toml_string(std::string& out, std::string_view text) {
  bool control = false;
  bool double_quote = false;
  bool single_quote = false;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    control = control || is_control(c);
    // A backslash counts like a double quote, since it would start an escape in a basic string but
    // is literal between single quotes. So C:\pads is written as 'C:\pads'.
    double_quote = double_quote || ch == '"' || ch == '\\';
    single_quote = single_quote || ch == '\'';
  }
  // Texts are written as they are wherever a quoted form holds them unchanged (non-ASCII
  // characters included): between double quotes, else between single quotes.
  if (!control && !double_quote) {
    out += '"';
    out += text;
    out += '"';
  } else if (!control && !single_quote) {
    out += '\'';
    out += text;
    out += '\'';
  } else {
    append_escaped_toml_string(out, text);
  }
}

void append_toml_key(std::string& out, std::string_view key) {
  // An empty key cannot be bare, so it is written as a pair of quotes.
  bool bare = !key.empty();
  for (char c : key) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-')) {
      bare = false;
      break;
    }
  }
  if (bare) {
    out += key;
  } else {
    append_toml_string(out, key);
  }
}

std::expected<std::string, WriteError> to_toml(const Node& root) {
  return Writer().run(root);
}

}  // namespace pivora::codec
