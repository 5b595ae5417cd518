/*
 * Cuts a byte stream into lines and turns lines into requests. read_line_bytes gathers bytes,
 * read_framed_line judges what was gathered, and read_ipc_command decodes it. A failure at any
 * stage is passed up, and end of input travels as an empty optional.
 */
#include "protocol/framing.h"

#include <algorithm>

#include "codec/json_text.h"

namespace pivora::protocol {

std::expected<std::span<const char>, codec::Error> MemoryStream::fill() {
  std::size_t n = std::min(chunk_, bytes_.size() - pos_);
  return std::span<const char>(bytes_.data() + pos_, n);
}

// Clamped to the end, so the subtraction in fill cannot wrap.
void MemoryStream::consume(std::size_t count) {
  pos_ = std::min(bytes_.size(), pos_ + count);
}

// Stops at a line feed, at max_bytes or at end of input without saying which; the caller tells
// them apart by the size and last byte of the line.
std::expected<void, codec::Error> read_line_bytes(ByteStream& stream, std::size_t max_bytes,
                                                  std::string& line) {
  line.clear();
  while (line.size() < max_bytes) {
    auto buffered = stream.fill();
    if (!buffered) return std::unexpected(std::move(buffered.error()));
    if (buffered->empty()) break;
    std::size_t room = max_bytes - line.size();
    std::span<const char> bytes = buffered->first(std::min(room, buffered->size()));
    auto feed = std::find(bytes.begin(), bytes.end(), '\n');
    bool ended = feed != bytes.end();
    std::size_t take = ended ? static_cast<std::size_t>(feed - bytes.begin()) + 1 : bytes.size();
    line.append(bytes.data(), take);
    // Takes nothing beyond the line feed, so the start of the next line stays buffered for the
    // next call.
    stream.consume(take);
    if (ended) break;
  }
  return {};
}

std::expected<std::optional<std::string>, codec::Error> read_framed_line(ByteStream& stream) {
  std::string line;
  // The extra byte makes excess visible: 524,288 bytes are within the limit, and a line that
  // reaches 524,289 is over it.
  auto read = read_line_bytes(stream, kLineLimit + 1, line);
  if (!read) return std::unexpected(std::move(read.error()));
  // Comes before back(), which needs a non-empty string. A blank line still holds its line feed
  // and so is not mistaken for the end.
  if (line.empty()) return std::optional<std::string>();
  // Tested before the line feed, so a line cut off at the limit is reported as too long and not as
  // incomplete.
  if (line.size() > kLineLimit)
    return std::unexpected(codec::Error("IPC message exceeds size limit"));
  if (line.back() != '\n') return std::unexpected(codec::Error("Incomplete IPC message"));
  return std::optional<std::string>(std::move(line));
}

codec::Error invalid_message(const codec::ReadError& fault, std::string_view line) {
  return codec::Error("Invalid IPC message", {codec::render_json_text_error(fault, line)});
}

std::expected<std::optional<Request>, codec::Error> read_ipc_command(ByteStream& stream) {
  auto line = read_framed_line(stream);
  if (!line) return std::unexpected(std::move(line.error()));
  if (!*line) return std::optional<Request>();
  auto request = decode_request(**line);
  if (!request) return std::unexpected(invalid_message(request.error(), **line));
  return std::optional<Request>(std::move(*request));
}

}  // namespace pivora::protocol
