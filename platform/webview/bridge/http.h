// HTTP/1.1 as the bridge speaks it: requests parsed from a connection's bytes by Debian's
// http-parser, and responses written with a fixed set of protective headers.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pivora::platform::bridge {

struct HttpRequest {
  std::string method;
  std::string target;
  // Names in lower case, in the order received.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool keep_alive = false;

  // The header's value; none when absent or given more than once.
  std::optional<std::string_view> single_header(std::string_view lower_name) const;
  bool has_header(std::string_view lower_name) const;
};

// The requests of one connection. Once the bytes break the protocol or a limit, the parser
// stays failed and the connection is answered with 400 and closed.
class RequestParser {
 public:
  static constexpr std::size_t kMaxBody = 8u << 20;
  static constexpr std::size_t kMaxHeaderBytes = 64u << 10;
  static constexpr std::size_t kMaxQueued = 32;

  RequestParser();
  ~RequestParser();
  RequestParser(const RequestParser&) = delete;
  RequestParser& operator=(const RequestParser&) = delete;

  // False once the input is bad.
  bool feed(std::string_view bytes);
  bool failed() const { return failed_; }
  std::deque<HttpRequest>& ready() { return ready_; }
  std::size_t ready_count() const { return ready_.size(); }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::deque<HttpRequest> ready_;
  bool failed_ = false;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool close = false;
};

HttpResponse plain_response(int status, std::string_view text);
// The reason phrase of a status line ("Not Found"); "Error" for a status without one here.
std::string_view reason_phrase(int status);
// Status line, headers (with the length and the protective headers) and body.
std::string serialize(const HttpResponse& response);
// The head of a response whose body is a stream of chunks that never ends on its own.
std::string stream_head(std::string_view content_type);
std::string chunk(std::string_view data);
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

}  // namespace pivora::platform::bridge
