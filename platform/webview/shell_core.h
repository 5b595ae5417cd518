// What both backends of the shell share: the page global's text, each window's event
// subscriptions and sequence of delivered items, the shell operations behind the grants, the
// answer form of a call, and the dialogs a page may open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pivora/platform/webview_shell.h"

namespace pivora::platform::webview {

// The page global for one window: the transport settings (a JSON object) and the window's start
// script after it.
std::string page_global_script(std::string_view transport_json, std::string_view start_script);

// The answer to one call as the page global reads it: {"ok":true,"value":...,"seq":n} or
// {"ok":false,"error":"...","seq":n}, where seq is the last item sent to the window before it.
std::string answer_text(bool ok, std::string_view json, std::uint64_t seq);

// One window's listening state and the numbering of what the shell sends it. Thread-safe.
class PageChannel {
 public:
  std::uint64_t subscribe(std::string event);
  void unsubscribe(std::uint64_t id);
  // A new page in the window: its predecessor's subscriptions end.
  void reset();
  bool listens(std::string_view event) const;
  // The next item as one JSON line (without newline); none when nobody listens to the event.
  std::optional<std::string> event_item(std::string_view event, std::string_view payload_json);
  std::string channel_item(std::uint64_t channel, std::string_view message_json);
  std::uint64_t last_seq() const;

 private:
  mutable std::mutex lock_;
  std::map<std::uint64_t, std::string> subscriptions_;
  std::uint64_t next_subscription_ = 1;
  std::uint64_t seq_ = 0;
};

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct DialogRequest {
  ChosenKind kind = ChosenKind::open;
  std::string title;
  std::vector<DialogFilter> filters;
  bool multiple = false;
  std::string default_path;
};
// None when the user cancelled.
using DialogAnswer = std::optional<std::vector<std::filesystem::path>>;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Answers once, on any thread.
  virtual void ask(const ShellWindow* parent, DialogRequest request,
                   std::function<void(DialogAnswer)> done) = 0;
};

// Where a shell operation runs: the calling window and its backend's services.
struct OpTarget {
  const ShellSpec* spec;
  PageChannel* channel;
  ShellWindow* window;
  Dialogs* dialogs;
};

// Runs the shell operation `op` with its JSON arguments for the window `label`, after the grant
// check; answers through `done` (ok, JSON text), possibly later and on another thread.
void run_shell_op(std::string_view op, const nlohmann::json& args, std::string_view label,
                  const OpTarget& target, std::function<void(bool, std::string)> done);

// Runs one call of the page global: body {"command","args"} for "invoke", {"op","args"} for
// "op". Command calls go to the spec's handler with `shell`.
void run_page_call(Shell& shell, std::string_view kind, std::string_view body,
                   std::string_view label, const OpTarget& target,
                   std::function<void(bool, std::string)> done);

// A JSON string's text.
std::string json_string(std::string_view text);

}  // namespace pivora::platform::webview
