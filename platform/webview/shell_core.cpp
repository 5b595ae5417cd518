#include "platform/webview/shell_core.h"

#include <nlohmann/json.hpp>

namespace pivora::platform {

extern const char kPageGlobalJs[];

std::string refusal_text(std::string_view op) {
  return "shell operation " + std::string(op) + " is not allowed in this window";
}

namespace webview {

using nlohmann::json;

std::string json_string(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string page_global_script(std::string_view transport_json, std::string_view start_script) {
  static constexpr std::string_view kMarker = "/*PIVORA_CONFIG*/ {}";
  std::string script = kPageGlobalJs;
  if (const auto at = script.find(kMarker); at != std::string::npos) {
    script.replace(at, kMarker.size(), transport_json);
  }
  script += "\n";
  script += start_script;
  script += "\n";
  return script;
}

std::string answer_text(bool ok, std::string_view json_text, std::uint64_t seq) {
  std::string out = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  out += json_text.empty() ? std::string_view("null") : json_text;
  out += R"(,"seq":)";
  out += std::to_string(seq);
  out += "}";
  return out;
}

std::uint64_t PageChannel::subscribe(std::string event) {
  std::lock_guard hold(lock_);
  const auto id = next_subscription_++;
  subscriptions_.emplace(id, std::move(event));
  return id;
}

void PageChannel::unsubscribe(std::uint64_t id) {
  std::lock_guard hold(lock_);
  subscriptions_.erase(id);
}

void PageChannel::reset() {
  std::lock_guard hold(lock_);
  subscriptions_.clear();
}

bool PageChannel::listens(std::string_view event) const {
  std::lock_guard hold(lock_);
  for (const auto& [id, name] : subscriptions_) {
    if (name == event) return true;
  }
  return false;
}

std::optional<std::string> PageChannel::event_item(std::string_view event,
                                                   std::string_view payload_json) {
  if (!listens(event)) return std::nullopt;
  std::lock_guard hold(lock_);
  return R"({"seq":)" + std::to_string(++seq_) + R"(,"kind":"event","event":)" +
         json_string(event) + R"(,"payload":)" +
         std::string(payload_json.empty() ? std::string_view("null") : payload_json) + "}";
}

std::string PageChannel::channel_item(std::uint64_t channel, std::string_view message_json) {
  std::lock_guard hold(lock_);
  return R"({"seq":)" + std::to_string(++seq_) + R"(,"kind":"channel","id":)" +
         std::to_string(channel) + R"(,"message":)" +
         std::string(message_json.empty() ? std::string_view("null") : message_json) + "}";
}

std::uint64_t PageChannel::last_seq() const {
  std::lock_guard hold(lock_);
  return seq_;
}

namespace {

std::string invalid_arguments(std::string_view op, std::string_view reason) {
  return json_string("invalid arguments for " + std::string(op) + ": " + std::string(reason));
}

std::optional<std::string> text_member(const json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::expected<DialogRequest, std::string> dialog_request(const json& args, ChosenKind kind) {
  DialogRequest request;
  request.kind = kind;
  if (!args.is_object()) return std::unexpected("options must be an object");
  const auto title = text_member(args, "title");
  const auto default_path = text_member(args, "defaultPath");
  if (!title) return std::unexpected("title must be a string");
  if (!default_path) return std::unexpected("defaultPath must be a string");
  request.title = *title;
  request.default_path = *default_path;
  if (kind == ChosenKind::open) {
    const auto multiple = args.find("multiple");
    if (multiple != args.end() && !multiple->is_null()) {
      if (!multiple->is_boolean()) return std::unexpected("multiple must be true or false");
      request.multiple = multiple->get<bool>();
    }
  }
  const auto filters = args.find("filters");
  if (filters != args.end() && !filters->is_null()) {
    if (!filters->is_array()) return std::unexpected("filters must be a list");
    for (const auto& f : *filters) {
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
          !f.contains("extensions") || !f["extensions"].is_array()) {
        return std::unexpected("each filter needs a name and a list of extensions");
      }
      DialogFilter filter{f["name"].get<std::string>(), {}};
      for (const auto& e : f["extensions"]) {
        if (!e.is_string()) return std::unexpected("extensions must be strings");
        filter.extensions.push_back(e.get<std::string>());
      }
      request.filters.push_back(std::move(filter));
    }
  }
  return request;
}

void run_dialog(std::string_view op, const json& args, ChosenKind kind, const OpTarget& target,
                std::function<void(bool, std::string)> done) {
  auto request = dialog_request(args, kind);
  if (!request) return done(false, invalid_arguments(op, request.error()));
  const bool multiple = request->multiple;
  const auto* spec = target.spec;
  target.dialogs->ask(target.window, std::move(*request),
                      [spec, kind, multiple, done = std::move(done)](DialogAnswer answer) {
                        if (!answer || answer->empty()) return done(true, "null");
                        json paths = json::array();
                        for (const auto& path : *answer) {
                          if (spec->path_chosen) spec->path_chosen(path, kind);
                          paths.push_back(path.string());
                        }
                        const json value = multiple ? paths : paths.front();
                        done(true, value.dump(-1, ' ', false, json::error_handler_t::replace));
                      });
}

}  // namespace

void run_shell_op(std::string_view op, const json& args, std::string_view label,
                  const OpTarget& target, std::function<void(bool, std::string)> done) {
  if (!target.spec->granted || !target.spec->granted(op, label)) {
    return done(false, json_string(refusal_text(op)));
  }
  if (op == kOpListen) {
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
      return done(false, invalid_arguments(op, "event must be a string"));
    }
    return done(true, std::to_string(target.channel->subscribe(args["event"].get<std::string>())));
  }
  if (op == kOpUnlisten) {
    if (!args.is_object() || !args.contains("id") || !args["id"].is_number_unsigned()) {
      return done(false, invalid_arguments(op, "id must be a listener id"));
    }
    target.channel->unsubscribe(args["id"].get<std::uint64_t>());
    return done(true, "null");
  }
  if (op == kOpTheme) {
    return done(true, target.window->theme() == Theme::dark ? R"("dark")" : R"("light")");
  }
  if (op == kOpSetTheme) {
    const json theme = args.is_object() ? args.value("theme", json()) : json();
    if (theme.is_null()) {
      target.window->set_theme(std::nullopt);
    } else if (theme == "light" || theme == "dark") {
      target.window->set_theme(theme == "dark" ? Theme::dark : Theme::light);
    } else {
      return done(false, invalid_arguments(op, R"(theme must be "light", "dark" or null)"));
    }
    return done(true, "null");
  }
  if (op == kOpOpenDialog) return run_dialog(op, args, ChosenKind::open, target, std::move(done));
  if (op == kOpSaveDialog) return run_dialog(op, args, ChosenKind::save, target, std::move(done));
  // Granted by the table but not built in this shell.
  done(false, json_string(refusal_text(op)));
}

void run_page_call(Shell& shell, std::string_view kind, std::string_view body,
                   std::string_view label, const OpTarget& target,
                   std::function<void(bool, std::string)> done) {
  json request = json::parse(body, nullptr, false);
  if (!request.is_object()) return done(false, json_string("invalid call: not a JSON object"));
  if (kind == "op") {
    const auto op = request.find("op");
    if (op == request.end() || !op->is_string()) {
      return done(false, json_string("invalid call: op must be a string"));
    }
    return run_shell_op(op->get<std::string>(), request.value("args", json::object()), label,
                        target, std::move(done));
  }
  if (kind != "invoke") return done(false, json_string("invalid call: unknown kind"));
  const auto command = request.find("command");
  if (command == request.end() || !command->is_string()) {
    return done(false, json_string("invalid arguments for invoke: command"));
  }
  json args = request.value("args", json::object());
  if (!args.is_object()) return done(false, json_string("invalid arguments for invoke: args"));
  Reply reply(command->get<std::string>(),
              [done = std::move(done)](bool ok, std::string text) { done(ok, std::move(text)); });
  if (!target.spec->invoke) return reply.not_found();
  target.spec->invoke(shell,
                      Invocation{command->get<std::string>(), codec::JsonObject(std::move(args)),
                                 std::string(label)},
                      std::move(reply));
}

}  // namespace webview
}  // namespace pivora::platform
