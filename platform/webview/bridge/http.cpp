#include "platform/webview/bridge/http.h"

#include <http_parser.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace pivora::platform::bridge {

namespace {
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}
}  // namespace

std::optional<std::string_view> HttpRequest::single_header(std::string_view lower_name) const {
  std::optional<std::string_view> found;
  for (const auto& [name, value] : headers) {
    if (name != lower_name) continue;
    if (found) return std::nullopt;
    found = value;
  }
  return found;
}

bool HttpRequest::has_header(std::string_view lower_name) const {
  return std::ranges::any_of(headers, [&](const auto& h) { return h.first == lower_name; });
}

struct RequestParser::State {
  http_parser parser{};
  http_parser_settings settings{};
  HttpRequest current;
  std::string field;
  bool in_value = false;
  std::size_t header_bytes = 0;
  RequestParser* owner = nullptr;

  static State& of(http_parser* p) { return *static_cast<State*>(p->data); }

  void finish_header() {
    if (in_value) {
      current.headers.back().first = lower(current.headers.back().first);
      in_value = false;
    }
  }
};

RequestParser::RequestParser() : state_(std::make_unique<State>()) {
  state_->owner = this;
  http_parser_init(&state_->parser, HTTP_REQUEST);
  state_->parser.data = state_.get();
  auto& s = state_->settings;
  http_parser_settings_init(&s);
  s.on_message_begin = [](http_parser* p) {
    auto& st = State::of(p);
    st.current = HttpRequest{};
    st.in_value = false;
    st.header_bytes = 0;
    return 0;
  };
  s.on_url = [](http_parser* p, const char* at, std::size_t n) {
    auto& st = State::of(p);
    st.header_bytes += n;
    st.current.target.append(at, n);
    return st.header_bytes > kMaxHeaderBytes ? 1 : 0;
  };
  s.on_header_field = [](http_parser* p, const char* at, std::size_t n) {
    auto& st = State::of(p);
    st.header_bytes += n;
    if (st.in_value || st.current.headers.empty()) {
      st.finish_header();
      st.current.headers.emplace_back();
    }
    st.current.headers.back().first.append(at, n);
    return st.header_bytes > kMaxHeaderBytes ? 1 : 0;
  };
  s.on_header_value = [](http_parser* p, const char* at, std::size_t n) {
    auto& st = State::of(p);
    st.header_bytes += n;
    if (st.current.headers.empty()) return 1;
    st.in_value = true;
    st.current.headers.back().second.append(at, n);
    return st.header_bytes > kMaxHeaderBytes ? 1 : 0;
  };
  s.on_headers_complete = [](http_parser* p) {
    auto& st = State::of(p);
    st.finish_header();
    st.current.method = http_method_str(static_cast<http_method>(p->method));
    // An upgrade or CONNECT is nothing the bridge speaks.
    if (p->upgrade) return -1;
    return 0;
  };
  s.on_body = [](http_parser* p, const char* at, std::size_t n) {
    auto& st = State::of(p);
    if (st.current.body.size() + n > kMaxBody) return 1;
    st.current.body.append(at, n);
    return 0;
  };
  s.on_message_complete = [](http_parser* p) {
    auto& st = State::of(p);
    st.current.keep_alive = http_should_keep_alive(p) != 0;
    if (st.owner->ready_.size() >= kMaxQueued) return 1;
    st.owner->ready_.push_back(std::move(st.current));
    st.current = HttpRequest{};
    return 0;
  };
}

RequestParser::~RequestParser() = default;

bool RequestParser::feed(std::string_view bytes) {
  if (failed_) return false;
  if (bytes.empty()) return true;
  const auto used =
      http_parser_execute(&state_->parser, &state_->settings, bytes.data(), bytes.size());
  if (state_->parser.upgrade || HTTP_PARSER_ERRNO(&state_->parser) != HPE_OK ||
      used != bytes.size()) {
    failed_ = true;
  }
  return !failed_;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

namespace {

void head_lines(std::string& out, int status, std::string_view content_type) {
  out += "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
  if (!content_type.empty()) out += "Content-Type: " + std::string(content_type) + "\r\n";
  // The token is in every page's address: it must not travel to any other site.
  out +=
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "X-Frame-Options: DENY\r\n";
}
}  // namespace

HttpResponse plain_response(int status, std::string_view text) {
  HttpResponse r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::string(text);
  return r;
}

std::string serialize(const HttpResponse& response) {
  std::string out;
  head_lines(out, response.status, response.content_type);
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  if (response.close) out += "Connection: close\r\n";
  out += "\r\n";
  out += response.body;
  return out;
}

std::string stream_head(std::string_view content_type) {
  std::string out;
  head_lines(out, 200, content_type);
  out += "Transfer-Encoding: chunked\r\n\r\n";
  return out;
}

std::string chunk(std::string_view data) {
  char size[20];
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string out(size, static_cast<std::size_t>(n));
  out += data;
  out += "\r\n";
  return out;
}

}  // namespace pivora::platform::bridge
