#pragma once

// The request heads of one streaming-page connection, read by Debian's http-parser out of a read
// buffer that starts at 8 KiB and grows to 16 KiB. A head that does not fit, bytes that break
// HTTP/1.1, a request of any other version and the HTTP/2 connection preface all end the
// connection; a request that announces a
// body is handed on at its head and the connection is closed after its answer, so no body is
// ever held.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/webview/bridge/http.h"

namespace pivora::desktop::overlay {

// A request as the bridge's parser gives one, read here without its body; `keep_alive` false
// means nothing more is read on the connection after it: a body follows the head, the client
// asked to close, or it asked to switch protocols.
using ObsRequest = platform::bridge::HttpRequest;

// The request target without its query; "/" when empty.
std::string_view obs_request_path(const ObsRequest& request);

class ObsHeadReader {
 public:
  static constexpr std::size_t kInitialBuffer = 8192;
  static constexpr std::size_t kMaxBuffer = 16384;

  enum class Step { need_more, request, failed };

  ObsHeadReader();
  ~ObsHeadReader();
  ObsHeadReader(const ObsHeadReader&) = delete;
  ObsHeadReader& operator=(const ObsHeadReader&) = delete;

  // Room for the next read; empty once the buffer is full without a complete head (the reader
  // has failed then) or after the last request.
  std::span<char> space();
  // `n` bytes were read into the start of `space()`.
  void commit(std::size_t n);
  // The next complete head from the buffered bytes into `out`; `failed` stays.
  Step next(ObsRequest& out);
  // Bytes held in the buffer, read but not yet handed on.
  std::size_t held() const { return fill_; }
  std::string_view held_bytes() const { return {buffer_.data(), fill_}; }
  std::size_t capacity() const { return buffer_.size(); }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::vector<char> buffer_;
  std::size_t fill_ = 0;
  std::size_t parsed_ = 0;
  bool started_ = false;       // bytes other than the preface's have been parsed
  bool line_checked_ = false;  // the current request's first line ends in a version
  bool failed_ = false;
  bool done_ = false;
};

}  // namespace pivora::desktop::overlay
