/*
 * Finds a template's text by its key and replaces Chinese action names with English ones through a
 * JSON table; the renaming does not know which template a profile came from, so the caller has to
 * ask template_has_english_action_names first.
 */
#include "desktop/commands/profile_templates.h"

#include <nlohmann/json.hpp>

#include "desktop/store/templates.h"

namespace pivora::desktop::commands {
namespace {

// Chinese action name -> English action name.
constexpr std::string_view kEnglishActionNames = R"({
  "前进": "Move forward",
  "后退": "Move back",
  "左移": "Move left",
  "右移": "Move right",
  "瞄准": "Aim",
  "开火": "Fire",
  "换弹": "Reload",
  "交互": "Interact",
  "跳跃": "Jump",
  "地图": "Map",
  "蹲下": "Crouch",
  "冲刺": "Sprint",
  "切换武器": "Switch weapon",
  "菜单": "Menu",
  "主攻击": "Primary attack",
  "防御或瞄准": "Guard or aim",
  "闪避": "Dodge",
  "切换道具": "Cycle items",
  "使用道具": "Use item"
})";

const nlohmann::json& english_names() {
  // Parsed on the first call and then kept. C++ runs the initialisation of a local static once
  // even when several pool threads arrive together.
  static const nlohmann::json names = nlohmann::json::parse(kEnglishActionNames);
  return names;
}

}  // namespace

std::optional<std::string_view> profile_template_text(std::string_view key) {
  for (const store::ProfileTemplate& t : store::profile_templates()) {
    // The view points into the template's own text and copies nothing.
    if (t.id == key) return t.text;
  }
  return std::nullopt;
}

std::optional<std::string> english_action_name(std::string_view name) {
  const auto& names = english_names();
  const auto found = names.find(name);
  if (found == names.end()) return std::nullopt;
  return found->get<std::string>();
}

bool template_has_english_action_names(std::string_view key) {
  // Other templates, such as "keyboard", keep their Chinese names even where the table has an
  // English one.
  return key == "shooter" || key == "adventure";
}

void use_english_action_names(records::Profile& profile) {
  for (records::Action& action : profile.actions) {
    if (auto english = english_action_name(action.name)) action.name = std::move(*english);
  }
}

}  // namespace pivora::desktop::commands
