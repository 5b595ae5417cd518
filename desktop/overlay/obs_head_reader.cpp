#include "desktop/overlay/obs_head_reader.h"

#include <http_parser.h>

#include <algorithm>
#include <cstring>

namespace pivora::desktop::overlay {

namespace {

constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Only HTTP/1.1 is served, so a request line must end in " HTTP/1.1": another version, or a
// misspelt one (which the parser would take as the start of a long one and wait), is refused as
// soon as the line is complete. Whether the first line in `bytes` is complete; `good` tells
// whether it ends so.
bool request_line_complete(std::string_view bytes, bool& good) {
  const auto start = bytes.find_first_not_of("\r\n");
  if (start == std::string_view::npos) return false;
  const auto end = bytes.find('\n', start);
  if (end == std::string_view::npos) return false;
  std::string_view line = bytes.substr(start, end - start);
  if (line.ends_with('\r')) line.remove_suffix(1);
  good = line.ends_with(" HTTP/1.1");
  return true;
}

char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string_view obs_request_path(const ObsRequest& request) {
  std::string_view rest = request.target;
  if (!rest.empty() && rest.front() != '/') {
    // The absolute form names the authority first; its path starts at the next slash.
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
      const auto slash = rest.find('/', scheme + 3);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
  }
  rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
  return rest.empty() ? std::string_view("/") : rest;
}

struct ObsHeadReader::State {
  // A stretch of the buffer, grown as the parser hands it over in pieces.
  struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool set = false;
    void extend(std::size_t at, std::size_t n) {
      if (!set) {
        begin = at;
        set = true;
      }
      end = at + n;
    }
  };

  http_parser parser{};
  http_parser_settings settings{};
  const char* base = nullptr;
  Range url;
  std::vector<std::pair<Range, Range>> headers;
  bool in_value = false;
  bool complete = false;
  bool last = false;

  static State& of(http_parser* p) { return *static_cast<State*>(p->data); }
  std::size_t offset(const char* at) const { return static_cast<std::size_t>(at - base); }

  void reset() {
    url = {};
    headers.clear();
    in_value = false;
    complete = false;
    last = false;
  }
};

ObsHeadReader::ObsHeadReader() : state_(std::make_unique<State>()), buffer_(kInitialBuffer) {
  http_parser_init(&state_->parser, HTTP_REQUEST);
  state_->parser.data = state_.get();
  auto& s = state_->settings;
  http_parser_settings_init(&s);
  s.on_message_begin = [](http_parser* p) {
    State::of(p).reset();
    return 0;
  };
  s.on_url = [](http_parser* p, const char* at, std::size_t n) {
    auto& st = State::of(p);
    st.url.extend(st.offset(at), n);
    return 0;
  };
  s.on_header_field = [](http_parser* p, const char* at, std::size_t n) {
    auto& st = State::of(p);
    if (st.in_value || st.headers.empty()) st.headers.emplace_back();
    st.in_value = false;
    st.headers.back().first.extend(st.offset(at), n);
    return 0;
  };
  s.on_header_value = [](http_parser* p, const char* at, std::size_t n) {
    auto& st = State::of(p);
    if (st.headers.empty()) return 1;
    st.in_value = true;
    st.headers.back().second.extend(st.offset(at), n);
    return 0;
  };
  s.on_headers_complete = [](http_parser* p) {
    auto& st = State::of(p);
    const bool body =
        (p->flags & F_CHUNKED) != 0 || (p->content_length > 0 && p->content_length != ULLONG_MAX);
    if (body) {
      // Answered from its head; the body is never read, so the connection cannot go on.
      st.complete = true;
      st.last = true;
      http_parser_pause(p, 1);
    }
    return 0;
  };
  s.on_message_complete = [](http_parser* p) {
    auto& st = State::of(p);
    st.complete = true;
    st.last = st.last || p->upgrade != 0 || http_should_keep_alive(p) == 0;
    http_parser_pause(p, 1);
    return 0;
  };
}

ObsHeadReader::~ObsHeadReader() = default;

std::span<char> ObsHeadReader::space() {
  if (failed_ || done_) return {};
  if (fill_ == buffer_.size() && buffer_.size() < kMaxBuffer) buffer_.resize(kMaxBuffer);
  return {buffer_.data() + fill_, buffer_.size() - fill_};
}

void ObsHeadReader::commit(std::size_t n) {
  fill_ = std::min(fill_ + n, buffer_.size());
}

ObsHeadReader::Step ObsHeadReader::next(ObsRequest& out) {
  if (failed_ || done_) return Step::failed;
  if (!started_) {
    const std::size_t k = std::min(fill_, kHttp2Preface.size());
    if (std::memcmp(buffer_.data(), kHttp2Preface.data(), k) == 0) {
      // HTTP/2 is refused outright; until the preface is complete it may still be one.
      if (fill_ >= kHttp2Preface.size()) failed_ = true;
      return failed_ ? Step::failed : Step::need_more;
    }
    started_ = true;
  }
  if (!line_checked_) {
    bool good = false;
    if (request_line_complete({buffer_.data(), fill_}, good)) {
      line_checked_ = true;
      if (!good) {
        failed_ = true;
        return Step::failed;
      }
    }
  }
  if (parsed_ < fill_) {
    State& st = *state_;
    st.base = buffer_.data();
    st.complete = false;
    const std::size_t fed = fill_ - parsed_;
    const std::size_t used =
        http_parser_execute(&st.parser, &st.settings, buffer_.data() + parsed_, fed);
    if (st.complete) {
      const std::size_t consumed = parsed_ + used;
      auto text = [&](const State::Range& r) {
        return std::string(buffer_.data() + r.begin, r.end - r.begin);
      };
      out = ObsRequest{};
      out.method = http_method_str(static_cast<http_method>(st.parser.method));
      if (st.url.set) out.target = text(st.url);
      out.headers.reserve(st.headers.size());
      for (const auto& [name, value] : st.headers) {
        std::string lowered = text(name);
        std::ranges::transform(lowered, lowered.begin(), lower_ascii);
        out.headers.emplace_back(std::move(lowered), value.set ? text(value) : std::string());
      }
      out.keep_alive = !st.last;
      if (st.last) {
        done_ = true;
        return Step::request;
      }
      std::memmove(buffer_.data(), buffer_.data() + consumed, fill_ - consumed);
      fill_ -= consumed;
      parsed_ = 0;
      line_checked_ = false;
      st.reset();
      http_parser_pause(&st.parser, 0);
      return Step::request;
    }
    if (HTTP_PARSER_ERRNO(&st.parser) != HPE_OK || used != fed) {
      failed_ = true;
      return Step::failed;
    }
    parsed_ = fill_;
  }
  // A head still incomplete in a full buffer of the largest size is too large.
  if (fill_ == kMaxBuffer) failed_ = true;
  return failed_ ? Step::failed : Step::need_more;
}

}  // namespace pivora::desktop::overlay
