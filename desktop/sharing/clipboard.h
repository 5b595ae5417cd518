#pragma once

// Text through the desktop's clipboard, UTF-8 inside the program and UTF-16 on the clipboard.
// The clipboard is shared with every other program, so an open that fails is tried again (11
// tries, 5 ms apart), and the clipboard is closed again after every read or write.

#include <expected>
#include <string>
#include <string_view>

#include "pivora/platform/clipboard.h"

namespace pivora::desktop::sharing {

inline constexpr char kClipboardWriteFailed[] = "无法写入剪贴板";
inline constexpr char kClipboardReadFailed[] = "无法读取剪贴板";

// Replaces the clipboard's content by the text; a failure after the clipboard was emptied leaves
// it empty.
std::expected<void, std::string> write_clipboard(platform::Clipboard& clipboard,
                                                 std::string_view text);
// The clipboard's Unicode text up to its first zero; an unpaired surrogate reads as U+FFFD.
std::expected<std::string, std::string> read_clipboard(platform::Clipboard& clipboard);

}  // namespace pivora::desktop::sharing
