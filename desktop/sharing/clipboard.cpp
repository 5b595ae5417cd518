/*
 * Moves text between the program's UTF-8 and the clipboard's UTF-16. Both functions hold an
 * OpenClipboard for their whole body, so each early return also releases the clipboard. Failures
 * to open, set or get text end in one fixed message per direction.
 */
#include "desktop/sharing/clipboard.h"

#include <chrono>
#include <thread>
#include <vector>

#include "codec/utf16.h"

namespace pivora::desktop::sharing {

namespace {

// Eleven tries have ten pauses between them, so giving up takes at least 50 ms of blocking the
// calling thread.
constexpr int kOpenTries = 11;
constexpr auto kOpenPause = std::chrono::milliseconds(5);

// Open: closes the clipboard again when the operation ends, however it ends.
class OpenClipboard {
 public:
  explicit OpenClipboard(platform::Clipboard& clipboard) : clipboard_(clipboard) {
    for (int attempt = 0; attempt < kOpenTries && !open_; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(kOpenPause);
      open_ = clipboard_.open();
    }
  }
  ~OpenClipboard() {
    if (open_) clipboard_.close();
  }
  OpenClipboard(const OpenClipboard&) = delete;
  OpenClipboard& operator=(const OpenClipboard&) = delete;
  explicit operator bool() const { return open_; }

 private:
  platform::Clipboard& clipboard_;
  bool open_ = false;
};

}  // namespace

std::expected<void, std::string> write_clipboard(platform::Clipboard& clipboard,
                                                 std::string_view text) {
  OpenClipboard open(clipboard);
  if (!open) return std::unexpected(kClipboardWriteFailed);
  std::vector<char16_t> units;
  codec::append_utf16(units, text);
  (void)clipboard.empty();
  if (!clipboard.set_text(units)) return std::unexpected(kClipboardWriteFailed);
  return {};
}

std::expected<std::string, std::string> read_clipboard(platform::Clipboard& clipboard) {
  OpenClipboard open(clipboard);
  if (!open) return std::unexpected(kClipboardReadFailed);
  auto units = clipboard.text();
  // A block with no units is a failure, while one holding just a zero passes and reads as "".
  if (!units || units->empty()) return std::unexpected(kClipboardReadFailed);
  // Unpaired surrogates become U+FFFD, as the system's conversion makes them.
  std::string text = codec::utf8_from_utf16_lossy(*units);
  // Cutting after the conversion is exact, since only U+0000 yields a zero byte in UTF-8.
  if (const auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  return text;
}

}  // namespace pivora::desktop::sharing
