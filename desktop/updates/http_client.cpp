#include "desktop/updates/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace pivora::desktop::updates {
namespace {

struct Transfer {
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  const ChunkCallback* on_chunk = nullptr;
  std::string body;
  std::optional<HttpFailure> failure;
};

long response_status(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const long status = response_status(transfer.curl);
  if (status < 200 || status > 299) {
    // The body of a refusal is not wanted.
    transfer.failure =
        HttpFailure{HttpFailure::Kind::status, status, "HTTP status " + std::to_string(status)};
    return 0;
  }
  const auto& limit = transfer.request->max_body;
  if (limit && transfer.body.size() + length > *limit) {
    transfer.failure = HttpFailure{HttpFailure::Kind::too_large, status,
                                   "the body exceeds " + std::to_string(*limit) + " bytes"};
    return 0;
  }
  transfer.body.append(data, length);
  if (*transfer.on_chunk) {
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    std::optional<std::uint64_t> total;
    if (announced >= 0) total = static_cast<std::uint64_t>(announced);
    (*transfer.on_chunk)(length, total);
  }
  return length;
}

void start_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::expected<std::string, HttpFailure> http_get(const HttpRequest& request,
                                                 const ChunkCallback& on_chunk) {
  start_curl();
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                 &curl_easy_cleanup);
  if (!curl) {
    return std::unexpected(HttpFailure{HttpFailure::Kind::transport, 0, "curl_easy_init failed"});
  }
  Transfer transfer;
  transfer.curl = curl.get();
  transfer.request = &request;
  transfer.on_chunk = &on_chunk;
  char error_text[CURL_ERROR_SIZE] = {};
  const char* protocols = request.options.https_only ? "https" : "http,https";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Pivora-updater");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.options.ca_file) {
    curl_easy_setopt(c, CURLOPT_CAINFO, request.options.ca_file->c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  if (request.max_body) {
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.max_body));
  }
  const CURLcode code = curl_easy_perform(c);
  if (transfer.failure) return std::unexpected(*transfer.failure);
  if (code == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(HttpFailure{HttpFailure::Kind::too_large, response_status(c),
                                       "the announced length exceeds the limit"});
  }
  if (code != CURLE_OK) {
    std::string message = curl_easy_strerror(code);
    if (error_text[0] != '\0') message += std::string(": ") + error_text;
    return std::unexpected(HttpFailure{HttpFailure::Kind::transport, 0, std::move(message)});
  }
  // An answer without a body never reached the body callback.
  const long status = response_status(c);
  if (status < 200 || status > 299) {
    return std::unexpected(
        HttpFailure{HttpFailure::Kind::status, status, "HTTP status " + std::to_string(status)});
  }
  return std::move(transfer.body);
}

}  // namespace pivora::desktop::updates
