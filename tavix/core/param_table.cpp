#include "tavix/core/param_table.h"

#include "tavix/core/node_params.h"

namespace tavix::core::param_value {

bool read(const Json* value, float& out) {
  if (value == nullptr || !value->is_number()) return false;
  out = param_f32(value, 0.0f);
  return true;
}

bool read(const Json* value, double& out) {
  if (value == nullptr || !value->is_number()) return false;
  out = param_f64(value, 0.0);
  return true;
}

bool read(const Json* value, std::uint64_t& out) {
  // param_u64 gives its fallback for everything but a non-negative integer; try two fallbacks
  // instead of repeating its rule.
  const std::uint64_t a = param_u64(value, 0);
  if (a != 0) {
    out = a;
    return true;
  }
  if (param_u64(value, 1) != 0) return false;
  out = 0;
  return true;
}

bool read(const Json* value, bool& out) {
  if (value == nullptr || !value->is_boolean()) return false;
  out = value->get_ref<const Json::boolean_t&>();
  return true;
}

bool read(const Json* value, std::string_view& out) {
  if (value == nullptr || !value->is_string()) return false;
  out = value->get_ref<const Json::string_t&>();
  return true;
}

void for_each_element(const Json* value, void (*each)(const Json& element, void* context),
                      void* context) {
  if (value == nullptr || !value->is_array()) return;
  for (const Json& e : value->get_ref<const Json::array_t&>()) each(e, context);
}

bool is_array(const Json& value) {
  return value.is_array();
}

}  // namespace tavix::core::param_value

namespace tavix::core {

namespace param_error {

std::string missing(std::string_view key) {
  return "\"" + std::string(key) + "\" is missing";
}

std::string not_a_list(std::string_view key) {
  return "\"" + std::string(key) + "\" is not a list";
}

std::string bad_element(std::string_view key, std::size_t index) {
  return "\"" + std::string(key) + "\"[" + std::to_string(index) + "] is not valid";
}

std::string in_element(std::string_view key, std::size_t index, std::string_view nested) {
  return "\"" + std::string(key) + "\"[" + std::to_string(index) + "]: " + std::string(nested);
}

}  // namespace param_error

std::optional<std::string_view> text_item(const Json& element) {
  std::string_view text;
  if (!param_value::read(&element, text)) return std::nullopt;
  return text;
}

std::optional<std::string_view> nonempty_text_item(const Json& element) {
  auto text = text_item(element);
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::optional<std::uint64_t> integer_item(const Json& element) {
  std::uint64_t v = 0;
  if (!param_value::read(&element, v)) return std::nullopt;
  return v;
}

}  // namespace tavix::core
