// The desktop's clipboard as Windows offers it: opened without an owner window (the open fails
// while another program holds it, so callers try again), emptied, given or asked for its Unicode
// text, and closed again. Unicode text travels as UTF-16 units closed by a zero unit
// (CF_UNICODETEXT); the conversions and the retrying belong to the callers.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "pivora/platform/context.h"

namespace pivora::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // OpenClipboard with no owner window: false while another program holds the clipboard.
  virtual bool open() = 0;
  // EmptyClipboard, on an open clipboard: false when refused.
  virtual bool empty() = 0;
  // SetClipboardData(CF_UNICODETEXT) with the units and a closing zero unit added: false when
  // refused (an emptied clipboard then stays empty).
  virtual bool set_text(std::span<const char16_t> units) = 0;
  // GetClipboardData(CF_UNICODETEXT), locked: the whole block (its closing zero and anything
  // after it included); none when the clipboard holds no Unicode text.
  virtual std::optional<std::vector<char16_t>> text() = 0;
  // CloseClipboard; nothing when it is not open.
  virtual void close() = 0;
};

// The clipboard of this desktop: the display's clipboard where GTK finds one, else the
// stand-in kept in the data directory's platform-sim/clipboard.json.
std::unique_ptr<Clipboard> open_clipboard(const Context& platform);

}  // namespace pivora::platform
