// The value forms of the profile that no generic codec covers: the virtual gamepad target, the
// two-stage trigger mode with its pad number, and the free-form layer settings.

#include <nlohmann/json.hpp>

#include "records/profile_io.h"
#include "records/record_tables.h"

namespace pivora::codec {

using records::GamepadTarget;
using records::JsmTriggerMode;

// ---------------------------------------------------------------------------------------------
// GamepadTarget

Status GamepadTargetCodec::read(const Node& node, GamepadTarget& out, const Context& ctx) {
  std::string_view name;
  bool named = false;
  if (node.kind == Kind::string) {
    name = node.text;
    named = true;
  } else if (ctx.source != Source::toml && node.kind == Kind::table && node.entries.size() == 1 &&
             node.entries.front().value.kind == Kind::null) {
    // Unlike plain enumerations, the untagged target takes no empty map for "no data", on any
    // road: only null says that the one member carries nothing.
    name = node.entries.front().key;
    named = true;
  } else if (node.kind == Kind::boolean) {
    out = node.boolean ? GamepadTarget::xbox_360 : GamepadTarget::none;
    return {};
  }
  if (named) {
    std::size_t i = find_key(kGamepadTargetNames, name);
    if (i < kGamepadTargetNames.size()) {
      out = static_cast<GamepadTarget>(i);
      return {};
    }
  }
  return fail("data did not match any variant of untagged enum Value");
}

void GamepadTargetCodec::write_json(std::string& out, GamepadTarget value) {
  out += '"';
  out += kGamepadTargetNames[static_cast<std::size_t>(value)];
  out += '"';
}

Node GamepadTargetCodec::to_node(GamepadTarget value) {
  return Node::make_string(std::string(kGamepadTargetNames[static_cast<std::size_t>(value)]));
}

// ---------------------------------------------------------------------------------------------
// JsmTriggerMode

namespace {

constexpr std::size_t kPad = static_cast<std::size_t>(JsmTriggerMode::Kind::pad);

Status read_trigger_mode(const Node& node, JsmTriggerMode& out, const Context& ctx) {
  auto parts = split_enum(node, ctx);
  if (!parts) return std::unexpected(std::move(parts.error()));
  auto index = lookup_name(parts->name, kJsmTriggerModeNames, parts->name_span);
  if (!index) return std::unexpected(std::move(index.error()));
  if (*index == kPad) {
    // pad carries its number, so it has no plain-name form.
    if (parts->content == nullptr)
      return fail("invalid type: unit variant, expected newtype variant");
    // The number is a machine-word count; messages name it by that type's name.
    const Node& number = *parts->content;
    if (number.kind != Kind::integer) {
      return std::unexpected(
          std::move(ReadError(invalid_type(describe(number), "usize")).at(number.span)));
    }
    if (number.negative) {
      return std::unexpected(
          std::move(ReadError(invalid_value(describe(number), "usize")).at(number.span)));
    }
    out = JsmTriggerMode::pad_of(number.uint_value);
    return {};
  }
  Status status = check_unit_content(parts->content, ctx);
  if (!status) return status;
  out = JsmTriggerMode::of(static_cast<JsmTriggerMode::Kind>(*index));
  return {};
}

}  // namespace

Status JsmTriggerModeCodec::read(const Node& node, JsmTriggerMode& out, const Context& ctx) {
  Status status = read_trigger_mode(node, out, ctx);
  if (!status) status.error().at(node.span);
  return status;
}

void JsmTriggerModeCodec::write_json(std::string& out, const JsmTriggerMode& value) {
  if (value.kind == JsmTriggerMode::Kind::pad) {
    out += "{\"pad\":";
    out += std::to_string(value.pad);
    out += '}';
    return;
  }
  out += '"';
  out += kJsmTriggerModeNames[static_cast<std::size_t>(value.kind)];
  out += '"';
}

Node JsmTriggerModeCodec::to_node(const JsmTriggerMode& value) {
  if (value.kind == JsmTriggerMode::Kind::pad) {
    Node table = Node::make_table();
    table.add("pad", Node::make_uint(value.pad));
    return table;
  }
  return Node::make_string(std::string(kJsmTriggerModeNames[static_cast<std::size_t>(value.kind)]));
}

// ---------------------------------------------------------------------------------------------
// Layer settings

namespace {

nlohmann::json to_free_json(const Node& node) {
  switch (node.kind) {
    case Kind::datetime: {
      nlohmann::json object = nlohmann::json::object();
      object["$__toml_private_datetime"] = node.text;
      return object;
    }
    case Kind::array: {
      nlohmann::json array = nlohmann::json::array();
      for (const Node& item : node.items) array.push_back(to_free_json(item));
      return array;
    }
    case Kind::table: {
      // A key given twice (possible in JSON text) keeps its last value.
      nlohmann::json object = nlohmann::json::object();
      for (const Entry& e : node.entries) object[e.key] = to_free_json(e.value);
      return object;
    }
    default:
      return to_json_value(node);
  }
}

bool is_true(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Old profiles carry gyro keys that no longer exist; they are dropped here so that no overlay
// ever sees them, and flick's two exclusive modes are made explicit.
void normalise_settings(nlohmann::json& settings) {
  auto gyro = settings.find("gyro");
  if (gyro == settings.end() || !gyro->is_object()) return;
  auto aim = gyro->find("aim_engine");
  if (aim != gyro->end() && aim->is_string() &&
      (aim->get_ref<const std::string&>() == "jsm" ||
       aim->get_ref<const std::string&>() == "pivora")) {
    gyro->erase(aim);
    if (gyro->empty()) {
      settings.erase(gyro);
      return;
    }
  }
  auto motion = gyro->find("motion");
  if (motion == gyro->end() || !motion->is_object()) return;
  auto flick = motion->find("flick");
  if (flick == motion->end() || !flick->is_object()) return;
  for (auto [first, second] :
       {std::pair{"only", "rotate_only"}, std::pair{"rotate_only", "only"}}) {
    if (is_true(*flick, first) && !flick->contains(second)) (*flick)[second] = false;
  }
  if (flick->erase("output") == 0) return;
  if (!flick->empty()) return;
  motion->erase(flick);
  if (!motion->empty()) return;
  gyro->erase(motion);
  if (!gyro->empty()) return;
  settings.erase(gyro);
}

}  // namespace

Status LayerSettingsCodec::read(const Node& node, JsonObject& out, const Context&) {
  if (node.kind != Kind::table && node.kind != Kind::datetime) {
    return fail(invalid_type(describe(node), "a map"));
  }
  nlohmann::json settings = to_free_json(node);
  normalise_settings(settings);
  out = JsonObject(std::move(settings));
  return {};
}

void LayerSettingsCodec::write_json(std::string& out, const JsonObject& value) {
  append_json_compact(out, from_json_value(value.get()));
}

Node LayerSettingsCodec::to_node(const JsonObject& value) {
  Node node = from_json_value(value.get());
  if (node.kind != Kind::table) node = Node::make_table();
  return node;
}

}  // namespace pivora::codec

namespace pivora::records {

std::string_view gamepad_target_name(GamepadTarget target) {
  return codec::kGamepadTargetNames[static_cast<std::size_t>(target)];
}

std::expected<GamepadTarget, codec::ReadError> gamepad_target_from_name(std::string_view name) {
  std::size_t i = codec::find_key(codec::kGamepadTargetNames, name);
  if (i == codec::kGamepadTargetNames.size()) {
    return std::unexpected(codec::ReadError(
        codec::unknown_variant(codec::lossy_utf8(name), codec::kGamepadTargetNames)));
  }
  return static_cast<GamepadTarget>(i);
}

}  // namespace pivora::records
