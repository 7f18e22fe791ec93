#include "substring.hpp"

#include <string.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstdint>

namespace ops {
namespace {

#if defined(__x86_64__)
// Whether the needle stands at one of the places `mask` marks from `base` on; its first and
// last bytes are known to be there.
bool any_verified(const char* base, uint64_t mask, std::string_view needle) {
  for (; mask != 0; mask &= mask - 1) {
    if (memcmp(base + __builtin_ctzll(mask) + 1, needle.data() + 1, needle.size() - 2) == 0) {
      return true;
    }
  }
  return false;
}

// The needle's first, middle and last bytes, and where the middle one is.
struct Probe {
  __m256i first;
  __m256i middle;
  __m256i last;
  size_t middle_at;
};

// Bit k set: the needle's first, middle and last bytes stand at place k of the 32 from `at`.
// Two bytes alone leave many places to compare in full for short words ("t.m" is in "item").
__attribute__((target("avx2"))) inline uint32_t candidates(const char* at, size_t n, const Probe& probe) {
  const __m256i heads = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i middles = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + probe.middle_at));
  const __m256i tails = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + n - 1));
  const __m256i ends = _mm256_and_si256(_mm256_cmpeq_epi8(heads, probe.first), _mm256_cmpeq_epi8(tails, probe.last));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(ends, _mm256_cmpeq_epi8(middles, probe.middle))));
}

// A keystroke scans tens of megabytes of text at 100,000 messages, and memmem's general
// method reads it at a fraction of the memory's speed. Testing three of the needle's bytes at
// 64 places at once leaves few places to compare in full (the usual SIMD substring method).
// Needles of two bytes or more, no longer than the haystack.
__attribute__((target("avx2"))) bool contains_avx2(std::string_view haystack, std::string_view needle) {
  const size_t n = needle.size();
  const char* text = haystack.data();
  const size_t starts = haystack.size() - n + 1;  // where a match may begin
  const Probe probe{_mm256_set1_epi8(needle[0]), _mm256_set1_epi8(needle[n / 2]), _mm256_set1_epi8(needle[n - 1]),
                    n / 2};
  size_t i = 0;
  while (i + 64 <= starts) {
    // 64 places a turn, and no call inside the scan, so that the compared bytes stay in
    // registers.
    uint64_t mask = 0;
    for (; i + 64 <= starts; i += 64) {
      mask = candidates(text + i, n, probe) | (uint64_t{candidates(text + i + 32, n, probe)} << 32);
      if (mask != 0) {
        break;
      }
    }
    if (mask != 0) {
      if (any_verified(text + i, mask, needle)) {
        return true;
      }
      i += 64;
    }
  }
  if (starts >= 32) {
    // Fewer than 64 places left: blocks of 32, the last one ending at the last place.
    for (; i + 32 <= starts; i += 32) {
      if (any_verified(text + i, candidates(text + i, n, probe), needle)) {
        return true;
      }
    }
    return i < starts && any_verified(text + starts - 32, candidates(text + starts - 32, n, probe), needle);
  }
  for (; i < starts; ++i) {
    if (text[i] == needle[0] && memcmp(text + i + 1, needle.data() + 1, n - 1) == 0) {
      return true;
    }
  }
  return false;
}

bool has_avx2() {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
}
#endif

}  // namespace

bool contains(std::string_view haystack, std::string_view needle) {
  const size_t n = needle.size();
  if (n == 0 || n > haystack.size()) {
    return n == 0;
  }
  if (n == 1) {
    return memchr(haystack.data(), needle[0], haystack.size()) != nullptr;
  }
#if defined(__x86_64__)
  if (has_avx2()) {
    return contains_avx2(haystack, needle);
  }
#endif
  return memmem(haystack.data(), haystack.size(), needle.data(), n) != nullptr;
}

}  // namespace ops
