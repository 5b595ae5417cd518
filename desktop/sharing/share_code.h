#pragma once

// Share codes: one line of text carrying a profile ("PV1.") or a whole game ("PVG1."): the
// prefix, then the URL-safe unpadded base64 of a zlib stream of the carried UTF-8 text. Decoding
// refuses an over-long code by its length alone and inflates into one buffer of the limit plus
// one byte, never grown, so a small code that inflates to a huge text costs no more than that.
//
// A profile code carries the profile's file text after preparation (every custom filter switched
// off, so a code runs no other user's scripts), optionally after a "# Pivora game: " line.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "codec/error_chain.h"
#include "desktop/records/arguments.h"
#include "records/profile.h"

namespace pivora::desktop::sharing {

using Error = codec::Error;

struct ShareCodec {
  std::string_view prefix;
  std::string_view limit_message;  // the carried text is longer than max_text_bytes
  std::uint64_t max_text_bytes;

  // The largest compressed payload a code may carry, and the longest code.
  std::uint64_t max_compressed_bytes() const { return max_text_bytes + max_text_bytes / 512; }
  std::uint64_t max_code_bytes() const {
    return prefix.size() + (4 * max_compressed_bytes() + 2) / 3;
  }
};

inline constexpr ShareCodec kProfileCodec{"PV1.", "配置文件超过 512 KB", 524'288};
inline constexpr ShareCodec kGameCodec{"PVG1.", "整组配置超过 8 MiB", 8'388'608};

std::expected<std::string, Error> encode_share_code(const ShareCodec& codec, std::string_view text);
// The carried text; surrounding white space is allowed, nothing else around the code.
std::expected<std::string, Error> decode_share_code(const ShareCodec& codec,
                                                    std::string_view input);

// "PV-" in any case and 8 hexadecimal digits, nothing around them.
bool is_community_code(std::string_view text);

// The text with a "# Pivora game: " line naming the game when the name qualifies (not blank, at
// most 100 characters) and the whole still fits 512 KB.
std::expected<std::string, Error> prepend_game_header(std::string_view text,
                                                      const std::optional<std::string>& game_name);
std::optional<std::string> read_game_header(std::string_view text);

struct PreparedProfile {
  records::Profile profile;
  std::uint64_t custom_filters = 0;  // filters switched off (those already off count too)
  std::string text;                  // the profile's file text
};
// Switches off every custom filter (the gyro's and those in the layers' settings), writes the
// text and proves the profile builds a mapping engine.
std::expected<PreparedProfile, Error> prepare_shared_profile(records::Profile profile);

struct SharedProfile {
  std::optional<std::string> game_name;
  records::Profile profile;
  std::uint64_t custom_filters = 0;
  bool operator==(const SharedProfile&) const = default;
};
// A pasted profile code, or a community entry checked against its digest.
std::expected<SharedProfile, Error> read_shared_source(const SharedSource& source);

}  // namespace pivora::desktop::sharing
