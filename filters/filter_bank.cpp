#include "filters/filter_bank.h"

#include <fmt/format.h>

#include <cmath>
#include <mutex>
#include <set>

namespace pivora::filters {

namespace {

constexpr std::uint32_t kApiVersion = 1;
constexpr std::size_t kMaxIdLength = 64;
constexpr std::size_t kMaxNameChars = 100;
constexpr std::size_t kMaxSourceBytes = 32768;
constexpr std::size_t kMaxParams = 32;
constexpr std::size_t kMaxParamNameLength = 48;
constexpr double kMaxParamMagnitude = 1'000'000.0;

bool ascii_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Decodes the UTF-8 character at s[i], advancing i. Malformed bytes decode as themselves.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i++]);
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  std::uint32_t cp = extra == 3 ? b & 0x07 : extra == 2 ? b & 0x0F : extra == 1 ? b & 0x1F : b;
  for (int k = 0; k < extra && i < s.size(); ++k) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) break;
    cp = (cp << 6) | (c & 0x3F);
    ++i;
  }
  return cp;
}

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    next_code_point(s, i);
    ++n;
  }
  return n;
}

bool blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (!is_white_space(next_code_point(s, i))) return false;
  return true;
}

// The first `n` characters of a UTF-8 text.
std::string first_chars(std::string s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    next_code_point(s, i);
    ++count;
  }
  s.resize(i);
  return s;
}

// --- validation cache

struct SourceSet {
  std::mutex lock;
  bool broken = false;
  std::set<std::string, std::less<>> sources;
};

SourceSet& known_sources() {
  static SourceSet s;
  return s;
}

Error validation_unavailable() {
  return Error("Filter validation cache unavailable");
}

std::expected<bool, Error> known_to_compile(std::string_view source) {
  SourceSet& s = known_sources();
  try {
    std::lock_guard g(s.lock);
    if (s.broken) return std::unexpected(validation_unavailable());
    return s.sources.find(source) != s.sources.end();
  } catch (...) {
    return std::unexpected(validation_unavailable());
  }
}

std::expected<void, Error> remember_compiles(std::string_view source) {
  SourceSet& s = known_sources();
  std::unique_lock<std::mutex> g;
  try {
    g = std::unique_lock(s.lock);
  } catch (...) {
    return std::unexpected(validation_unavailable());
  }
  if (s.broken) return std::unexpected(validation_unavailable());
  try {
    if (s.sources.find(source) != s.sources.end()) return {};
    if (s.sources.size() >= validation_cache::kCapacity) s.sources.erase(s.sources.begin());
    s.sources.emplace(source);
    return {};
  } catch (...) {
    s.broken = true;
    return std::unexpected(validation_unavailable());
  }
}

// Two entries are the same filter when everything that affects what the script does is equal;
// a new name alone keeps the running filter.
bool same_filter(const FilterConfig& a, const FilterConfig& b) {
  return a.id == b.id && a.enabled == b.enabled && a.stage == b.stage &&
         a.requires_accel == b.requires_accel && a.source == b.source && a.params == b.params &&
         a.api_version == b.api_version;
}

}  // namespace

std::expected<void, Error> validate_filter_config(const FilterConfig& c) {
  if (c.api_version != kApiVersion)
    return std::unexpected(Error(fmt::format("Unsupported filter API version: {}", c.api_version)));
  bool id_ok = !c.id.empty() && c.id.size() <= kMaxIdLength;
  for (char ch : c.id) id_ok = id_ok && (ascii_word_char(ch) || ch == '-');
  if (!id_ok)
    return std::unexpected(
        Error("Filter id must contain 1–64 ASCII letters, digits, underscores or hyphens"));
  if (blank(c.name) || char_count(c.name) > kMaxNameChars)
    return std::unexpected(Error("Filter name must contain 1–100 characters"));
  if (c.source.size() > kMaxSourceBytes)
    return std::unexpected(Error("Filter source exceeds 32 KiB"));
  if (c.params.size() > kMaxParams)
    return std::unexpected(Error("A filter can have at most 32 numeric parameters"));
  for (const auto& [name, value] : c.params) {
    bool ok = !name.empty() && name.size() <= kMaxParamNameLength && std::isfinite(value) &&
              std::fabs(value) <= kMaxParamMagnitude;
    for (char ch : name) ok = ok && ascii_word_char(ch);
    if (!ok) return std::unexpected(Error("Invalid filter parameter: " + name));
  }
  return {};
}

std::expected<void, Error> validate_filters(std::span<const FilterConfig> filters) {
  if (filters.size() > kMaxFilters)
    return std::unexpected(
        Error(fmt::format("At most {} custom filters are allowed", kMaxFilters)));
  std::set<std::string_view> ids;
  for (const FilterConfig& c : filters) {
    if (auto r = validate_filter_config(c); !r) return r;
    if (!ids.insert(c.id).second) return std::unexpected(Error("Duplicate filter id: " + c.id));
    if (!c.enabled) continue;
    auto known = known_to_compile(c.source);
    if (!known) return std::unexpected(known.error());
    if (*known) continue;
    auto compiled = compile_filter(c);
    if (!compiled) return std::unexpected(Error::wrap("Filter " + c.name, compiled.error()));
    if (auto r = remember_compiles(c.source); !r) return r;
  }
  return {};
}

namespace validation_cache {

std::size_t size() {
  std::lock_guard g(known_sources().lock);
  return known_sources().sources.size();
}

bool contains(std::string_view source) {
  std::lock_guard g(known_sources().lock);
  return known_sources().sources.find(source) != known_sources().sources.end();
}

void clear() {
  std::lock_guard g(known_sources().lock);
  known_sources().sources.clear();
}

}  // namespace validation_cache

// --- the bank

struct FilterBank::Entry {
  FilterConfig config;
  FilterStatus status;
  std::unique_ptr<CompiledFilter> filter;  // present exactly when the filter is enabled
};

FilterBank::FilterBank(Clock clock, Clock cpu_clock)
    : clock_(std::move(clock)), cpu_clock_(std::move(cpu_clock)) {}
FilterBank::FilterBank(FilterBank&&) noexcept = default;
FilterBank& FilterBank::operator=(FilterBank&&) noexcept = default;
FilterBank::~FilterBank() = default;

std::uint64_t FilterBank::now() const {
  return clock_ ? clock_() : steady_now_ns();
}

std::expected<FilterBank, Error> FilterBank::create(std::span<const FilterConfig> filters,
                                                    Clock clock, Clock cpu_clock) {
  FilterBank bank(std::move(clock), std::move(cpu_clock));
  if (auto r = bank.configure(filters); !r) return std::unexpected(r.error());
  return bank;
}

std::expected<void, Error> FilterBank::configure(std::span<const FilterConfig> filters) {
  if (auto r = validate_filters(filters); !r) return r;

  auto find_same = [&](const FilterConfig& c) -> Entry* {
    for (Entry& e : entries_)
      if (same_filter(e.config, c)) return &e;
    return nullptr;
  };

  // Compile everything new first, so that a failure leaves the bank untouched.
  std::vector<std::unique_ptr<CompiledFilter>> fresh(filters.size());
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const FilterConfig& c = filters[i];
    if (!c.enabled || find_same(c)) continue;
    auto compiled = compile_filter(c, {cpu_clock_, {}});
    if (!compiled) return std::unexpected(Error::wrap("Filter " + c.name, compiled.error()));
    fresh[i] = std::move(*compiled);
  }

  std::vector<Entry> next;
  next.reserve(filters.size());
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const FilterConfig& c = filters[i];
    if (Entry* old = find_same(c)) {
      Entry e = std::move(*old);
      old->config.id.clear();  // taken: an emptied id matches no valid entry
      e.config = c;
      e.status.name = c.name;
      next.push_back(std::move(e));
      continue;
    }
    Entry e;
    e.config = c;
    e.status.id = c.id;
    e.status.name = c.name;
    e.status.stage = c.stage;
    e.status.enabled = c.enabled;
    e.filter = std::move(fresh[i]);
    next.push_back(std::move(e));
  }
  entries_ = std::move(next);
  return {};
}

FilterOutput FilterBank::run_stage(FilterStage stage, FilterSample& sample) {
  if (!seen_sample_ || sample.host_ns != host_ns_ || sample.sensor_ns != sensor_ns_) {
    seen_sample_ = true;
    host_ns_ = sample.host_ns;
    sensor_ns_ = sample.sensor_ns;
    budget_ = kSampleBudget;
  }
  for (Entry& e : entries_) {
    if (!e.config.enabled || e.config.stage != stage || e.status.bypassed || !e.filter) continue;
    if (budget_ == 0) break;
    std::uint64_t started = now();
    auto result = e.filter->run(sample, budget_);
    std::uint64_t elapsed_ns = now() - started;
    std::uint64_t cost = e.filter->operations_used();
    budget_ = cost >= budget_ ? 0 : budget_ - cost;
    if (e.status.calls != UINT64_MAX) ++e.status.calls;
    e.status.last_us = elapsed_ns / 1000;
    e.status.max_us = std::max(e.status.max_us, e.status.last_us);
    if (result) {
      sample.x = result->x;
      sample.y = result->y;
      sample.z = result->z;
    } else {
      e.status.bypassed = true;
      e.status.error = first_chars(result.error().render(), kMaxErrorChars);
    }
  }
  return {sample.x, sample.y, sample.z};
}

bool FilterBank::has_stage(FilterStage stage) const {
  for (const Entry& e : entries_)
    if (e.config.enabled && e.config.stage == stage && !e.status.bypassed && e.filter) return true;
  return false;
}

void FilterBank::reset_states() {
  for (Entry& e : entries_) {
    if (e.status.bypassed || !e.filter) continue;
    if (auto r = e.filter->reset(); !r) {
      e.status.bypassed = true;
      e.status.error = r.error().render();
    }
  }
}

void FilterBank::reset() {
  for (Entry& e : entries_) {
    e.status.bypassed = false;
    e.status.error.reset();
    e.status.calls = 0;
    e.status.last_us = 0;
    e.status.max_us = 0;
    if (!e.filter) continue;
    if (auto r = e.filter->reset(); !r) {
      e.status.bypassed = true;
      e.status.error = r.error().render();
    }
  }
}

std::vector<FilterStatus> FilterBank::status() const {
  std::vector<FilterStatus> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(e.status);
  return out;
}

}  // namespace pivora::filters
