#pragma once

// The driver's edge map between two runs: the hit counts a run left, turned into bucket bits and
// merged into the bits every earlier run reached. It runs after every run, over the whole map,
// so it is written to cost little: 32 counts at a time where the processor can, 8 otherwise,
// both giving the same bits.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// These loops touch only the driver's own fixed arrays: checked by the sanitizers they cost
// several times the scan itself.
#define PIVORA_MAP_CODE __attribute__((no_sanitize_address, no_sanitize_undefined))

namespace pivora::fuzz {

// Hit counts are bucketed the usual way so that loops that run a few more times count as new:
// 1, 2, 3, 4-7, 8-15, 16-31, 32-127 and 128 or more. Each bucket is one bit, so that an edge
// that reaches a bucket no earlier run reached counts as new, a smaller count as well as a
// larger one.
constexpr std::uint8_t bucket_bit(std::uint8_t n) {
  if (n == 0) return 0;
  if (n < 4) return static_cast<std::uint8_t>(1u << (n - 1));
  if (n < 8) return 8;
  if (n < 16) return 16;
  if (n < 32) return 32;
  if (n < 128) return 64;
  return 128;
}

// The bucket bits by count.
inline constexpr std::array<std::uint8_t, 256> kBucketBits = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t n = 0; n < table.size(); ++n) {
    table[n] = bucket_bit(static_cast<std::uint8_t>(n));
  }
  return table;
}();

// Merges the bucket bits of `counts` into `seen` (one byte an edge, `size` a multiple of 32);
// true when some edge reached a bucket `seen` did not hold. Eight counts at a time: a run
// touches only a part of the map, and most of what it touches was reached before.
PIVORA_MAP_CODE inline bool absorb_counts_by_word(const std::uint8_t* counts, std::uint8_t* seen,
                                                  std::size_t size) {
  const std::uint8_t* bits_of = kBucketBits.data();
  bool fresh = false;
  for (std::size_t at = 0; at < size; at += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, counts + at, sizeof word);
    if (word == 0) continue;
    std::uint64_t bits = 0;
    for (unsigned byte = 0; byte < sizeof word; ++byte) {
      bits |= std::uint64_t{bits_of[(word >> (8 * byte)) & 0xff]} << (8 * byte);
    }
    std::uint64_t reached = 0;
    std::memcpy(&reached, seen + at, sizeof reached);
    if ((bits & ~reached) != 0) {
      reached |= bits;
      std::memcpy(seen + at, &reached, sizeof reached);
      fresh = true;
    }
  }
  return fresh;
}

#if defined(__x86_64__)
// The same, 32 counts at a time. A count's bits are a table lookup by its low four bits when its
// high four are zero (0-15: the first five buckets), and by its high four bits otherwise
// (16-31, 32-127, 128-255): two byte shuffles and a blend, where the word loop looked up
// every count on its own, which made the scan a tenth of a fast target's time.
__attribute__((target("avx2"))) PIVORA_MAP_CODE inline bool absorb_counts_by_vector(
    const std::uint8_t* counts, std::uint8_t* seen, std::size_t size) {
  const __m256i low_bits = _mm256_setr_epi8(0, 1, 2, 4, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16,
                                            0, 1, 2, 4, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16);
  const __m256i high_bits = _mm256_setr_epi8(0, 32, 64, 64, 64, 64, 64, 64, -128, -128, -128, -128,
                                             -128, -128, -128, -128, 0, 32, 64, 64, 64, 64, 64, 64,
                                             -128, -128, -128, -128, -128, -128, -128, -128);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i zero = _mm256_setzero_si256();
  bool fresh = false;
  for (std::size_t at = 0; at < size; at += 32) {
    const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts + at));
    if (_mm256_testz_si256(n, n)) continue;
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(n, 4), nibble);
    const __m256i low = _mm256_and_si256(n, nibble);
    const __m256i small = _mm256_cmpeq_epi8(high, zero);
    const __m256i bits =
        _mm256_or_si256(_mm256_shuffle_epi8(high_bits, high),
                        _mm256_and_si256(small, _mm256_shuffle_epi8(low_bits, low)));
    __m256i* out = reinterpret_cast<__m256i*>(seen + at);
    const __m256i reached = _mm256_loadu_si256(out);
    // Some bit of `bits` that `reached` lacks.
    if (!_mm256_testc_si256(reached, bits)) {
      _mm256_storeu_si256(out, _mm256_or_si256(reached, bits));
      fresh = true;
    }
  }
  return fresh;
}
#endif

inline bool vector_scan_available() {
#if defined(__x86_64__)
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
#else
  return false;
#endif
}

inline bool absorb_counts(const std::uint8_t* counts, std::uint8_t* seen, std::size_t size) {
#if defined(__x86_64__)
  if (vector_scan_available()) return absorb_counts_by_vector(counts, seen, size);
#endif
  return absorb_counts_by_word(counts, seen, size);
}

}  // namespace pivora::fuzz
