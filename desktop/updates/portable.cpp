/*
 * Turns a zip archive held in memory into a staged folder. unpack_portable_update opens the bytes
 * with libzip, then makes one pass over the entries that checks names, types and sizes and
 * collects an EntryInfo for each. After that pass and the check for required files it creates the
 * folder and hands the list to extract_all, which calls extract_file for each file entry. Position
 * in the list equals index in the archive, so the two must stay in step. From its creation the
 * folder belongs to a StagedDirectory, so a failure during extraction deletes what was written.
 */
#include "desktop/updates/portable.h"

#include <zip.h>

#include <cstdio>
#include <memory>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "pivora/platform/files.h"

namespace pivora::desktop::updates {
namespace {

// Unix mode bits in octal. The mask isolates the file type: 0120777 & 0170000 gives 0120000, a
// symbolic link.
constexpr std::uint32_t kFileTypeMask = 0170000;
constexpr std::uint32_t kSymbolicLink = 0120000;
constexpr std::uint32_t kOwnerExecute = 0100;

struct ArchiveCloser {
  // Discarding closes the archive without writing changes, which suits one opened read-only.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// Works on ASCII letters alone, so the result does not depend on the process locale.
char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_allowed_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '-' || c == '.' || c == '_';
}

// Names Windows keeps for devices, whatever follows their first dot.
bool is_reserved_stem(std::string_view component) {
  // Everything from the first dot on is dropped, then trailing blanks: "Con .log" becomes "Con ",
  // then "Con", then "CON", and is reserved. Without a dot the whole component is the stem.
  std::string stem(component.substr(0, component.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = ascii_upper(c);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  // Exactly four characters are needed, so "com3" is reserved while "COM10" and "lpt" are not.
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '0' && stem[3] <= '9';
}

bool is_portable_component(std::string_view component) {
  // The test on the last character also refuses "." and "..", and the empty test refuses doubled
  // slashes such as "a//b".
  if (component.empty() || component.back() == ' ' || component.back() == '.') return false;
  for (const char c : component) {
    if (!is_allowed_char(c)) return false;
  }
  return !is_reserved_stem(component);
}

std::string strip_trailing_slashes(std::string_view stored) {
  while (!stored.empty() && stored.back() == '/') stored.remove_suffix(1);
  return std::string(stored);
}

bool is_directory_name(std::string_view stored) {
  return !stored.empty() && (stored.back() == '/' || stored.back() == '\\');
}

struct EntryInfo {
  std::string name;  // trailing "/" removed
  std::uint64_t size = 0;
  bool directory = false;
  bool owner_executable = false;
};

std::string archive_error(zip_t* archive) {
  return zip_strerror(archive);
}

std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  // Starts at the highest byte and shifts left, so bytes 2E 01 give 0x012E, or 302. The caller
  // must have checked that at + width stays within the view; indexing does not check it.
  for (std::size_t i = width; i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

bool signature_at(std::string_view bytes, std::uint64_t at, char third, char fourth) {
  const char expected[4] = {'P', 'K', third, fourth};
  // The offset may be any 64-bit number read from the archive. Comparing it with the size first
  // keeps the subtraction from wrapping, where at + 4 could overflow.
  return at <= bytes.size() && bytes.size() - at >= 4 &&
         bytes.substr(at, 4) == std::string_view(expected, 4);
}

// Whether each central-directory entry's stored name holds a NUL byte, in directory order. The
// archive reader hands names out as C strings with every NUL turned into a blank, so the stored
// bytes are looked at here. Empty when the directory cannot be walked; the reader then decides.
std::vector<bool> names_with_nul(std::string_view archive) {
  constexpr std::size_t kEndRecord = 22;
  constexpr std::size_t kMaxComment = 65535;
  if (archive.size() < kEndRecord) return {};
  std::size_t end = std::string_view::npos;
  const std::size_t lowest =
      archive.size() > kEndRecord + kMaxComment ? archive.size() - kEndRecord - kMaxComment : 0;
  // Searches backwards for the end record, which is followed by a comment of at most 65535 bytes.
  // The start is one too high because the condition decrements before the body runs, so the first
  // position tried is size - 22 and the last is lowest.
  for (std::size_t at = archive.size() - kEndRecord + 1; at-- > lowest;) {
    if (signature_at(archive, at, 5, 6)) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) return {};
  std::uint64_t count = little_endian(archive, end + 10, 2);
  std::uint64_t offset = little_endian(archive, end + 16, 4);
  // Filled-up 16-bit or 32-bit fields mean that the values did not fit. The 20-byte zip64 locator
  // then sits directly before the end record and points to the larger record.
  if ((count == 0xFFFF || offset == 0xFFFFFFFF) && end >= 20 &&
      signature_at(archive, end - 20, 6, 7)) {
    // The zip64 end record holds the real count and offset.
    const std::uint64_t record = little_endian(archive, end - 20 + 8, 8);
    if (!signature_at(archive, record, 6, 6) || archive.size() - record < 56) return {};
    count = little_endian(archive, record + 32, 8);
    offset = little_endian(archive, record + 48, 8);
  }
  if (count > kMaxArchiveEntries) return {};
  std::vector<bool> nul;
  for (std::uint64_t i = 0; i < count; ++i) {
    // signature_at has already shown that the offset is within the archive, so the subtraction
    // cannot wrap. 46 is the fixed part of a directory header.
    if (!signature_at(archive, offset, 1, 2) || archive.size() - offset < 46) return {};
    const auto name_length = little_endian(archive, offset + 28, 2);
    const auto rest = name_length + little_endian(archive, offset + 30, 2) +
                      little_endian(archive, offset + 32, 2);
    if (archive.size() - offset - 46 < rest) return {};
    nul.push_back(archive.substr(offset + 46, name_length).find('\0') != std::string_view::npos);
    // Name, extra field and comment follow the fixed part. With a 12-byte name and nothing else,
    // the next header starts 46 + 12 = 58 bytes further on.
    offset += 46 + rest;
  }
  return nul;
}

// Writes the entry's content into a new file, never more than its declared size.
std::expected<void, std::string> extract_file(zip_t* archive, zip_uint64_t index,
                                              const EntryInfo& entry,
                                              const std::filesystem::path& path) {
  // The entry is opened before the target is created, so one that cannot be opened leaves no empty
  // file.
  std::unique_ptr<zip_file_t, EntryCloser> source(zip_fopen_index(archive, index, 0));
  if (!source) return std::unexpected(archive_error(archive));
  auto created = platform::create_new_file(path, entry.owner_executable);
  if (!created) return std::unexpected(path.string() + ": " + created.error().message());
  platform::UniqueFile file(*created);
  std::vector<char> buffer(1 << 16);
  std::uint64_t written = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(source.get(), buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(std::string(zip_file_strerror(source.get())));
    if (got == 0) break;
    written += static_cast<std::uint64_t>(got);
    // Tested before the write, so no byte beyond the declared size reaches the disk. The limit on
    // total size was applied to declared sizes and holds for the real output because of this
    // check.
    if (written > entry.size) {
      return std::unexpected("entry " + entry.name + " is larger than its declared size");
    }
    if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(got), file.get()) !=
        static_cast<std::size_t>(got)) {
      return std::unexpected(path.string() + ": write failed");
    }
  }
  if (written != entry.size) {
    return std::unexpected("entry " + entry.name + " is shorter than its declared size");
  }
  // Buffered data may fail to reach the file only now; flushing here turns that into an error
  // instead of a silently short file.
  if (std::fflush(file.get()) != 0) return std::unexpected(path.string() + ": write failed");
  return {};
}

std::expected<void, std::string> extract_all(zip_t* archive, const std::vector<EntryInfo>& entries,
                                             const std::filesystem::path& into) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const EntryInfo& entry = entries[i];
    const std::filesystem::path path = into / entry.name;
    std::error_code ec;
    // Parents are created for files too, since an archive need not hold entries for its folders.
    // An existing folder is no error, but a file standing where a folder is needed is.
    std::filesystem::create_directories(entry.directory ? path : path.parent_path(), ec);
    if (ec) return std::unexpected(path.string() + ": " + ec.message());
    if (entry.directory) continue;
    if (auto done = extract_file(archive, i, entry, path); !done) return done;
  }
  return {};
}

}  // namespace

StagedDirectory::~StagedDirectory() {
  // A moved-from handle has an empty path and owns nothing. The error code form of remove_all is
  // used so that a failed deletion does not throw from the destructor.
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool is_enclosed_name(std::string_view stored) {
  if (stored.find('\0') != std::string_view::npos) return false;
  if (stored.empty()) return true;
  if (stored.front() == '/' || stored.front() == '\\') return false;
  if (stored.size() >= 2 && stored[1] == ':') return false;
  // Counts how far below the start the path is after each part. "a/b/../c" goes 1, 2, 1, 2 and
  // passes; "a/../../b" goes 1, 0, -1 and is refused at once, even though it would come back up.
  int depth = 0;
  std::size_t start = 0;
  while (start <= stored.size()) {
    std::size_t end = stored.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = stored.size();
    const std::string_view part = stored.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

bool is_portable_name(std::string_view name) {
  std::size_t start = 0;
  for (;;) {
    const auto end = name.find('/', start);
    // For the last component end is npos, and substr cuts the oversized length to what is left. An
    // empty name has one empty component and is refused.
    if (!is_portable_component(name.substr(start, end - start))) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::expected<StagedDirectory, std::string> unpack_portable_update(
    std::string_view package, const std::filesystem::path& staging_base) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 means that libzip neither copies nor frees the buffer, so the package bytes must stay
  // alive until the archive is closed.
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    // A successful open hands the source to the archive; after a failed one it is still ours to
    // free. The message is copied before the error object is released.
    zip_source_free(source);
    return std::unexpected(text);
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return std::unexpected(archive_error(archive.get()));
  if (static_cast<std::uint64_t>(count) > kMaxArchiveEntries) {
    return std::unexpected(std::string(kTooManyFiles));
  }

  const auto nul = names_with_nul(package);
  std::unordered_set<std::string> seen;
  std::unordered_set<std::string> files;
  std::vector<EntryInfo> entries;
  entries.reserve(static_cast<std::size_t>(count));
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &stat) != 0 ||
        (stat.valid & ZIP_STAT_NAME) == 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
      return std::unexpected(archive_error(archive.get()));
    }
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive.get(), index, 0, &system, &attributes) != 0) {
      return std::unexpected(archive_error(archive.get()));
    }
    const std::string_view stored = stat.name;
    EntryInfo entry;
    entry.name = strip_trailing_slashes(stored);
    const auto unsafe = [&entry] { return std::unexpected(kUnsafePathPrefix + entry.name); };
    // The flags are used only if the directory walk found as many entries as the reader did;
    // otherwise the index might refer to different entries.
    const bool stored_nul = nul.size() == static_cast<std::size_t>(count) && nul[index];
    if (stored_nul || !is_enclosed_name(stored)) return unsafe();
    const bool from_unix = system == ZIP_OPSYS_UNIX;
    // Unix hosts keep the file mode in the upper 16 bits of the external attributes. For other
    // hosts these bits are not read as a mode.
    const std::uint32_t mode = attributes >> 16;
    if (attributes != 0 && from_unix && (mode & kFileTypeMask) == kSymbolicLink) return unsafe();
    if (!is_portable_name(entry.name)) return unsafe();
    // Names are compared in lower case and without the trailing slash, so "Readme.txt" collides
    // with "README.TXT" and a file "x" with a folder "x/". ASCII folding is enough because other
    // characters were refused above.
    std::string lower = entry.name;
    for (char& c : lower) c = ascii_lower(c);
    if (!seen.insert(std::move(lower)).second) return unsafe();
    entry.directory = is_directory_name(stored);
    if (!entry.directory) files.insert(entry.name);
    entry.size = stat.size;
    entry.owner_executable = from_unix && (mode & kOwnerExecute) != 0;
    // Saturates instead of wrapping, so huge declared sizes cannot add up to a small total that
    // passes the limit.
    total = entry.size > UINT64_MAX - total ? UINT64_MAX : total + entry.size;
    if (total > kMaxUnpackedBytes) return std::unexpected(std::string(kArchiveTooLarge));
    entries.push_back(std::move(entry));
  }
  for (const auto required : kRequiredFiles) {
    // The match respects letter case, and folders were not added to the set, so a folder called
    // "Pivora.exe" does not count.
    if (!files.contains(std::string(required))) {
      return std::unexpected(std::string(kIncompleteArchive));
    }
  }

  auto made = platform::make_unique_directory(staging_base, kStagingPrefix);
  if (!made) return std::unexpected(made.error().message());
  // Takes ownership before anything is extracted, so the error return below deletes the partial
  // folder. On success the path moves into the result, and this emptied handle deletes nothing.
  StagedDirectory staged(std::move(*made));
  if (auto extracted = extract_all(archive.get(), entries, staged.path()); !extracted) {
    return std::unexpected(extracted.error());
  }
  return staged;
}

}  // namespace pivora::desktop::updates
