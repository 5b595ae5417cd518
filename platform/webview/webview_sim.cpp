// Formats, all under platform-sim/ in the data directory:
//
//   monitors.json         {"monitors": [{"name": "DISPLAY1", "x": 0, "y": 0, "width": 1920,
//                          "height": 1080, "work_area": {"x": 0, "y": 0, "width": 1920,
//                          "height": 1040}, "scale": 1.5, "primary": true}]}
//   dialog-answers.json   {"answers": [["/home/u/a.toml"], null, ["/x/a.txt", "/x/b.txt"]]}
//                         taken from the front, one per dialog (a multiple-choice open dialog
//                         takes the whole list, any other the first path)
//   dialog-log.jsonl      {"kind": "open"|"save", "title": ..., "multiple": ..., "default_path":
//                         ..., "filters": [...]} per dialog asked
//   opened-locations.jsonl  one JSON string per location opened
#include "platform/webview/webview_sim.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/sim/sim_state.h"

namespace pivora::platform::sim {
namespace {

using nlohmann::json;

// Each key falls back on its own, so an object with only width and height keeps the fallback's
// position. Anything but an object, such as the null used for an absent work_area, yields the
// whole fallback.
LogicalRect rect_of(const json& j, LogicalRect fallback) {
  if (!j.is_object()) return fallback;
  return {{j.value("x", fallback.position.x), j.value("y", fallback.position.y)},
          {j.value("width", fallback.size.width), j.value("height", fallback.size.height)}};
}

void append_line(const std::filesystem::path& path, const json& line) {
  // The callback leaves the document it is handed alone and returns false; the append happens
  // while with_state runs it. Each log gets its own state name, such as dialog-log.jsonl.state.
  with_state(path.string() + ".state", [&](json&) {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    // An indent of -1 keeps the value on one line, as the line-based logs need. The replace
    // handler swaps invalid UTF-8 for U+FFFD, where the default would throw.
    out << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    return false;
  });
}

class SimDialogs final : public webview::Dialogs {
 public:
  explicit SimDialogs(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  void ask(const ShellWindow*, webview::DialogRequest request,
           std::function<void(webview::DialogAnswer)> done) override {
    json filters = json::array();
    for (const auto& f : request.filters) {
      filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
    }
    // Logged before an answer is looked for, so a dialog that ends up cancelled is recorded too.
    append_line(sim_dir(data_dir_) / "dialog-log.jsonl",
                {{"kind", request.kind == ChosenKind::open ? "open" : "save"},
                 {"title", request.title},
                 {"multiple", request.multiple},
                 {"default_path", request.default_path},
                 {"filters", filters}});
    json answer;
    with_state(sim_dir(data_dir_) / "dialog-answers.json", [&](json& doc) {
      auto& queue = doc["answers"];
      // Indexing a missing "answers" creates a null, which fails the array test and leaves the
      // dialog cancelled.
      if (!queue.is_array() || queue.empty()) return false;
      answer = queue.front();
      queue.erase(queue.begin());
      return true;
    });
    webview::DialogAnswer result;
    if (answer.is_array()) {
      std::vector<std::filesystem::path> paths;
      for (const auto& p : answer) {
        // With multiple false only the first element counts: ["/a", "/b"] gives /a, while [null,
        // "/b"] gives no path and so a cancel.
        if (p.is_string()) paths.emplace_back(p.get<std::string>());
        if (!request.multiple) break;
      }
      if (!paths.empty()) result = std::move(paths);
    }
    done(std::move(result));
  }

 private:
  std::filesystem::path data_dir_;
};

}  // namespace

std::vector<Monitor> sim_monitors(const std::filesystem::path& data_dir) {
  std::vector<Monitor> monitors;
  std::ifstream in(sim_dir(data_dir) / "monitors.json", std::ios::binary);
  // Parsing without exceptions turns broken JSON into a discarded value, which is not an object
  // and so ends in the default monitor below.
  json doc = in ? json::parse(in, nullptr, false) : json();
  if (doc.is_object() && doc.contains("monitors") && doc["monitors"].is_array()) {
    for (const auto& m : doc["monitors"]) {
      if (!m.is_object()) continue;
      Monitor monitor;
      monitor.name = m.value("name", "");
      monitor.bounds = rect_of(m, {});
      monitor.work_area = rect_of(m.value("work_area", json()), monitor.bounds);
      monitor.scale_factor = m.value("scale", 1.0);
      monitor.primary = m.value("primary", false);
      monitors.push_back(std::move(monitor));
    }
  }
  // The default stands in only when the "monitors" key is absent; {"monitors": []} returns an
  // empty list, which lets a test describe a desktop with no monitor.
  if (monitors.empty() && !(doc.is_object() && doc.contains("monitors"))) {
    monitors.push_back({"DISPLAY1", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0, true});
  }
  return monitors;
}

std::unique_ptr<webview::Dialogs> sim_dialogs(const std::filesystem::path& data_dir) {
  return std::make_unique<SimDialogs>(data_dir);
}

void sim_open_location(const std::filesystem::path& data_dir, std::string_view location) {
  append_line(sim_dir(data_dir) / "opened-locations.jsonl", json(std::string(location)));
}

}  // namespace pivora::platform::sim
