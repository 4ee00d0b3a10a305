#include "search/substring_finder.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QM_HAVE_X86_SIMD 1
#endif

namespace qm {
namespace {

bool scanEmpty(std::string_view, std::string_view) {
  return true;
}

bool scanByte(std::string_view h, std::string_view n) {
  return !h.empty() && std::memchr(h.data(), n[0], h.size()) != nullptr;
}

// For texts shorter than one vector step. memmem would do, but its set-up per call costs more
// than scanning a few dozen bytes.
bool scanShort(const char* s, std::size_t size, std::string_view n) {
  const std::size_t k = n.size();
  if (size < k) return false;
  const char first = n[0];
  const char* end = s + (size - k + 1);
  for (const char* p = s; p < end; ++p) {
    p = static_cast<const char*>(std::memchr(p, first, static_cast<std::size_t>(end - p)));
    if (!p) return false;
    if (std::memcmp(p + 1, n.data() + 1, k - 1) == 0) return true;
  }
  return false;
}

#ifndef QM_HAVE_X86_SIMD
bool scanPortable(std::string_view h, std::string_view n) {
  return h.size() >= n.size() && ::memmem(h.data(), h.size(), n.data(), n.size()) != nullptr;
}
#endif

#ifdef QM_HAVE_X86_SIMD
// Candidates are the positions whose first and last needle bytes both match, tested a whole
// vector at a time; only those are compared in full. The last block is aligned to the end of
// the text (overlapping the one before it) instead of falling back to a byte loop.
bool scanSse2(std::string_view h, std::string_view n) {
  const std::size_t k = n.size();
  if (h.size() < k + 15) return scanShort(h.data(), h.size(), n);
  const char* s = h.data();
  const std::size_t lastBlock = h.size() - k - 15;  // the last start with 16 whole candidates
  const __m128i first = _mm_set1_epi8(n[0]);
  const __m128i last = _mm_set1_epi8(n[k - 1]);
  std::size_t i = 0;
  for (;;) {
    unsigned keep = 0xFFFF;
    if (i >= lastBlock) {
      keep = (0xFFFFu << (i - lastBlock)) & 0xFFFF;  // positions the previous block tested
      i = lastBlock;
    }
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + k - 1));
    unsigned mask = keep & static_cast<unsigned>(_mm_movemask_epi8(
                               _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (std::memcmp(s + i + bit + 1, n.data() + 1, k - 2) == 0) return true;
      mask &= mask - 1;
    }
    if (i == lastBlock) return false;
    i += 16;
  }
}

__attribute__((target("avx2"))) bool scanAvx2(std::string_view h, std::string_view n) {
  const std::size_t k = n.size();
  if (h.size() < k + 31) return scanSse2(h, n);
  const char* s = h.data();
  const std::size_t lastBlock = h.size() - k - 31;
  const __m256i first = _mm256_set1_epi8(n[0]);
  const __m256i last = _mm256_set1_epi8(n[k - 1]);
  std::size_t i = 0;
  for (;;) {
    unsigned keep = 0xFFFFFFFFu;
    if (i >= lastBlock) {
      keep = 0xFFFFFFFFu << (i - lastBlock);
      i = lastBlock;
    }
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + k - 1));
    unsigned mask = keep & static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(
                               _mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
    while (mask) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (std::memcmp(s + i + bit + 1, n.data() + 1, k - 2) == 0) return true;
      mask &= mask - 1;
    }
    if (i == lastBlock) return false;
    i += 32;
  }
}

bool hasAvx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace

SubstringFinder::SubstringFinder(std::string needle) : needle_(std::move(needle)) {
  if (needle_.empty()) {
    scan_ = scanEmpty;
  } else if (needle_.size() == 1) {
    scan_ = scanByte;
  } else {
#ifdef QM_HAVE_X86_SIMD
    scan_ = hasAvx2() ? scanAvx2 : scanSse2;
#else
    scan_ = scanPortable;
#endif
  }
}

bool SubstringFinder::in(std::string_view haystack) const {
  return scan_(haystack, needle_);
}

}  // namespace qm
