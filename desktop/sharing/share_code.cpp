/*
 * Turns text into a one-line share code and back, and readies profiles for sharing. Encoding goes
 * from a size check through zlib to URL-safe base64 behind the codec's prefix; decoding undoes
 * these steps in reverse and ends with a UTF-8 check. read_shared_source takes text from a decoded
 * code or a digest-checked community entry, parses it and passes the profile through
 * prepare_shared_profile, so both sources get the same treatment. The game name travels beside the
 * profile, in a comment line read from the carried text. Refusals are returned as Error values,
 * and no state is kept between calls.
 */
#include "desktop/sharing/share_code.h"

#include <algorithm>
#include <new>

#include <openssl/evp.h>
#include <sodium.h>
#include <zlib.h>
#include <nlohmann/json.hpp>

#include "codec/json_text.h"
#include "codec/utf8.h"
#include "engine/engine.h"
#include "records/profile_file.h"
#include "records/profile_toml.h"

namespace pivora::desktop::sharing {

namespace {

constexpr std::string_view kTooLong = "配置码太长";
constexpr std::string_view kBadFormat = "配置码格式无效";
constexpr std::string_view kDamaged = "配置码损坏或不完整";
constexpr std::string_view kNotUtf8 = "配置码不是有效的 UTF-8 文本";
constexpr std::string_view kProfileTooLarge = "配置文件超过 512 KB";
constexpr std::string_view kHeaderPrefix = "# Pivora game: ";
constexpr std::size_t kMaxGameNameChars = 100;
constexpr int kLevel = 6;

std::unexpected<Error> share_failure(std::string_view message) {
  return std::unexpected(Error(std::string(message)));
}

// zlib's working memory comes from the program's allocator like every other buffer here.
voidpf zlib_alloc(voidpf, uInt items, uInt size) {
  // nothrow turns a failed allocation into null, which zlib reports as Z_MEM_ERROR; an exception
  // would have to unwind through zlib's C frames. Widening `items` first keeps the product from
  // wrapping at 32 bits.
  return ::operator new(static_cast<std::size_t>(items) * size, std::nothrow);
}
void zlib_free(voidpf, voidpf address) {
  ::operator delete(address);
}

std::expected<std::string, Error> compress(std::string_view text) {
  z_stream stream{};
  stream.zalloc = zlib_alloc;
  stream.zfree = zlib_free;
  if (deflateInit(&stream, kLevel) != Z_OK)
    return share_failure("zlib could not start compressing");
  // deflateBound gives the worst-case size for this stream, so the single Z_FINISH call below has
  // room to finish; it needs the stream already set up by deflateInit.
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return share_failure("zlib could not finish the stream");
  return out;
}

// Inflates one zlib stream into at most `limit` + 1 bytes; the checks come in the order the
// messages are given: stream damage, then too much output, then an unfinished stream or bytes
// after its end. The output grows as the stream gives it, so a short code costs what it holds
// rather than a buffer of the whole limit.
std::expected<std::string, Error> inflate_bounded(std::string_view data, const ShareCodec& codec) {
  // The extra byte tells a text of exactly the limit, which ends with a byte to spare, from a
  // longer one, which fills the buffer.
  const std::size_t capacity = codec.max_text_bytes + 1;
  std::string out(std::min<std::size_t>(capacity, std::max<std::size_t>(4096, 4 * data.size())),
                  '\0');
  z_stream stream{};
  stream.zalloc = zlib_alloc;
  stream.zfree = zlib_free;
  if (inflateInit(&stream) != Z_OK) return share_failure("zlib could not start inflating");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int status = Z_OK;
  while (status == Z_OK) {
    // Output space is checked before input, because inflate can hold pending output after it has
    // consumed the last input byte. Running out of input with room left then means a stream cut
    // short.
    if (stream.avail_out == 0) {
      if (out.size() == capacity) break;  // full: more than the limit
      const std::size_t used = out.size();
      // Doubling ends at the capacity: for a profile 4096, 8192 and so on to 524,288, then
      // 524,289. resize may move the bytes, so next_out is set again from the new buffer.
      out.resize(std::min(capacity, 2 * used));
      stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      stream.avail_out = static_cast<uInt>(out.size() - used);
    } else if (stream.avail_in == 0) {
      break;
    }
    status = inflate(&stream, Z_NO_FLUSH);
  }
  out.resize(stream.total_out);
  const bool rest = stream.avail_in > 0;
  inflateEnd(&stream);
  // Z_BUF_ERROR only means that no progress was possible, so the checks below decide between too
  // long and cut short.
  if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
    return share_failure(kDamaged);
  if (out.size() > codec.max_text_bytes) return share_failure(codec.limit_message);
  if (status != Z_STREAM_END || rest) return share_failure(kDamaged);
  return out;
}

// The limit counts Unicode scalars, not bytes, so a hundred three-byte characters still qualify.
bool qualifies_as_game_name(std::string_view name) {
  return !codec::trim_white_space(name).empty() && codec::count_scalars(name) <= kMaxGameNameChars;
}

// Switches off the filter objects of a layer's settings at gyro.motion.custom_filters.
std::uint64_t switch_off_layer_filters(nlohmann::json& settings) {
  // Each level is looked up with find and checked for its type; an absent or mistyped level means
  // there are no filters here, and nothing is added to the settings.
  if (!settings.is_object()) return 0;
  auto gyro = settings.find("gyro");
  if (gyro == settings.end() || !gyro->is_object()) return 0;
  auto motion = gyro->find("motion");
  if (motion == gyro->end() || !motion->is_object()) return 0;
  auto filters = motion->find("custom_filters");
  if (filters == motion->end() || !filters->is_array()) return 0;
  std::uint64_t count = 0;
  for (nlohmann::json& filter : *filters) {
    if (!filter.is_object()) continue;
    auto enabled = filter.find("enabled");
    // A filter without the key gets an explicit false. A value of another type is left as it is,
    // yet the object still counts.
    if (enabled == filter.end() || enabled->is_boolean()) filter["enabled"] = false;
    ++count;
  }
  return count;
}

// Gives lower-case hex; read_shared_source compares it exactly, so an upper-case digest does not
// match.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace

std::expected<std::string, Error> encode_share_code(const ShareCodec& codec,
                                                    std::string_view text) {
  if (text.size() > codec.max_text_bytes) return share_failure(codec.limit_message);
  auto compressed = compress(text);
  if (!compressed) return std::unexpected(compressed.error());
  if (compressed->size() > codec.max_compressed_bytes()) return share_failure(kTooLong);
  // The macro's length includes the terminating zero that sodium_bin2base64 writes: 3 bytes need 4
  // characters plus 1.
  const std::size_t encoded =
      sodium_base64_ENCODED_LEN(compressed->size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  std::string out(codec.prefix);
  out.resize(codec.prefix.size() + encoded);
  sodium_bin2base64(out.data() + codec.prefix.size(), encoded,
                    reinterpret_cast<const unsigned char*>(compressed->data()), compressed->size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::expected<std::string, Error> decode_share_code(const ShareCodec& codec,
                                                    std::string_view input) {
  // Trimming comes first, so surrounding white space does not use up the length limit. The length
  // is checked before the prefix, so an over-long text is reported as too long whatever it starts
  // with.
  const std::string_view code = codec::trim_white_space(input);
  if (code.size() > codec.max_code_bytes()) return share_failure(kTooLong);
  if (!code.starts_with(codec.prefix)) return share_failure(kBadFormat);
  const std::string_view base64 = code.substr(codec.prefix.size());
  // No ignored characters and no end pointer: padding, white space and any other character
  // outside the alphabet fail, and so do a length of 1 modulo 4 and leftover bits that are not
  // zero.
  std::string data(base64.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(data.data()), data.size(), base64.data(),
                        base64.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
    return share_failure(kBadFormat);
  }
  data.resize(length);
  if (data.size() > codec.max_compressed_bytes()) return share_failure(kTooLong);
  auto inflated = inflate_bounded(data, codec);
  if (!inflated) return std::unexpected(inflated.error());
  if (!codec::is_valid_utf8(*inflated)) return share_failure(kNotUtf8);
  return std::move(*inflated);
}

bool is_community_code(std::string_view text) {
  if (text.size() != 11) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (lower(text[0]) != 'p' || lower(text[1]) != 'v' || text[2] != '-') return false;
  for (char c : text.substr(3)) {
    const char l = lower(c);
    if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f'))) return false;
  }
  return true;
}

std::expected<std::string, Error> prepend_game_header(std::string_view text,
                                                      const std::optional<std::string>& game_name) {
  if (text.size() > records::kProfileSizeLimit) return share_failure(kProfileTooLarge);
  if (!game_name || !qualifies_as_game_name(*game_name)) return std::string(text);
  std::string out(kHeaderPrefix);
  // Only the quote, the backslash and control characters are escaped; the rest stays UTF-8.
  codec::append_json_string(out, *game_name);
  out += '\n';
  // A header that does not fit is dropped rather than reported: 524,278 bytes of text and the
  // 19-byte header for "g" exceed 524,288.
  if (out.size() + text.size() > records::kProfileSizeLimit) return std::string(text);
  out += text;
  return out;
}

std::optional<std::string> read_game_header(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  if (!line.starts_with(kHeaderPrefix)) return std::nullopt;
  const std::string_view rest = line.substr(kHeaderPrefix.size());
  if (!rest.starts_with('"')) return std::nullopt;
  // Parsing without exceptions gives a discarded value on bad JSON, which is_string rejects.
  // Trailing JSON white space is accepted, other trailing text is not.
  const nlohmann::json value = nlohmann::json::parse(rest, nullptr, false);
  if (!value.is_string()) return std::nullopt;
  std::string name = value.get<std::string>();
  if (!qualifies_as_game_name(name)) return std::nullopt;
  return name;
}

// Takes the profile by value, so a caller that passes a copy keeps its own filters as they were.
// The filters go off before serializing, so the text and the returned profile agree.
std::expected<PreparedProfile, Error> prepare_shared_profile(records::Profile profile) {
  PreparedProfile prepared;
  for (records::FilterConfig& filter : profile.gyro.motion.custom_filters) filter.enabled = false;
  prepared.custom_filters = profile.gyro.motion.custom_filters.size();
  for (records::Layer& layer : profile.layers) {
    prepared.custom_filters += switch_off_layer_filters(layer.settings.get());
  }
  auto text = serialize_profile_toml(profile);
  if (!text) return std::unexpected(Error(std::move(text.error())));
  if (text->size() > records::kProfileSizeLimit) return share_failure(kProfileTooLarge);
  // The engine is built just to see that it can be and is then discarded. This runs before the
  // move below, while `profile` still holds its value.
  if (auto built = engine::Engine::create(profile); !built) return std::unexpected(built.error());
  prepared.profile = std::move(profile);
  prepared.text = std::move(*text);
  return prepared;
}

std::expected<SharedProfile, Error> read_shared_source(const SharedSource& source) {
  std::string text;
  if (const auto* community = std::get_if<CommunitySource>(&source)) {
    // Size before digest, so oversized content is refused without hashing it.
    if (community->content.size() > records::kProfileSizeLimit)
      return share_failure(kProfileTooLarge);
    if (sha256_hex(community->content) != community->sha256) {
      return share_failure("社区配置校验失败，请刷新目录后重试");
    }
    text = community->content;
  } else {
    auto decoded = decode_share_code(kProfileCodec, std::get<CodeSource>(source).code);
    if (!decoded) return std::unexpected(decoded.error());
    text = std::move(*decoded);
  }
  auto profile = records::parse_profile_toml(text);
  if (!profile) return std::unexpected(profile.error());
  // Profiles are prepared again on reading, because the carried text may still have filters
  // switched on.
  auto prepared = prepare_shared_profile(std::move(*profile));
  if (!prepared) return std::unexpected(prepared.error());
  // The name comes from the carried text, since prepared->text is written anew from the profile,
  // without the header line.
  return SharedProfile{read_game_header(text), std::move(prepared->profile),
                       prepared->custom_filters};
}

}  // namespace pivora::desktop::sharing
