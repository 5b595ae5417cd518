// The file paths the user picked in an open or save dialog during this run. A command that reads
// a file takes only a path an open dialog gave, one that writes only a path a save dialog gave,
// so a page can never name an arbitrary file to read or overwrite.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "pivora/platform/webview_shell.h"

namespace pivora::desktop::context {

inline constexpr std::string_view kPickWithDialog = "请通过文件对话框选择文件。";

class ChosenPaths {
 public:
  void record(const std::filesystem::path& path, platform::ChosenKind kind);
  // The path when a dialog of `kind` gave exactly this text; else kPickWithDialog.
  std::expected<std::filesystem::path, std::string> require(std::string_view path,
                                                            platform::ChosenKind kind) const;

 private:
  mutable std::mutex lock_;
  std::set<std::pair<std::string, platform::ChosenKind>> chosen_;
};

}  // namespace pivora::desktop::context
