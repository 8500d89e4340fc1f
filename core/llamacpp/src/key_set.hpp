// Which bucket keys (each below 2048) of a list are among a few wanted ones,
// sixteen at a time in a handful of vector instructions, whatever the
// wanted keys are.
//
// One or two wanted keys are compared directly. Past that, a key is looked
// up by its three nibbles, in a 16-entry table each (one pshufb). Bit j of
// every entry says whether the j-th of eight wanted keys has that nibble
// there, so the three entries share a bit only where the key is that one:
// eight wanted keys per group of tables.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ardvex::llamacpp {

class KeySet {
 public:
  static constexpr size_t kMaxKeys = 32;
  static constexpr uint32_t kKeyLimit = 2048;

  // `keys` below kKeyLimit; more than kMaxKeys are not vectorised() and are
  // looked up one key at a time.
  explicit KeySet(const std::vector<uint32_t>& keys) : keys_(keys), groups_((keys.size() + 7) / 8) {
    for (const uint32_t key : keys) members_.set(key);
    if (!vectorised()) return;
    for (size_t g = 0; g < groups_; ++g) {
      Tables& t = tables_[g];
      for (size_t j = 8 * g; j < std::min(keys.size(), 8 * g + 8); ++j) {
        const uint32_t key = keys[j];
        const auto bit = static_cast<uint8_t>(1u << (j - 8 * g));
        for (const size_t half : {size_t{0}, size_t{16}}) {  // pshufb looks up within each 128-bit half
          t.low[half + (key & 15u)] |= bit;
          t.middle[half + ((key >> 4) & 15u)] |= bit;
          t.high[half + (key >> 8)] |= bit;
        }
      }
    }
  }

  bool vectorised() const { return groups_ <= tables_.size(); }
  bool contains(uint16_t key) const { return key < kKeyLimit && members_.test(key); }

  // visit(i) for each i below `count`, in order, whose keys[i] is in the set.
  template <typename Visit>
  __attribute__((target("avx2"))) void for_each_match(const uint16_t* keys, size_t count, Visit visit) const {
    size_t i = 0;
    for (; vectorised() && i + 16 <= count; i += 16) {
      const uint32_t bytes = match_bytes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + i)));
      for (uint32_t hits = bytes & 0x55555555u; hits != 0; hits &= hits - 1) visit(i + std::countr_zero(hits) / 2);
    }
    for (; i < count; ++i) {
      if (contains(keys[i])) visit(i);
    }
  }

 private:
  static constexpr size_t kCompared = 2;

  // A bit per byte of the sixteen keys; a key's low byte's is set where it matches.
  __attribute__((target("avx2"))) uint32_t match_bytes(__m256i keys) const {
    if (keys_.size() <= kCompared) {  // fewer instructions than the tables
      __m256i hit = _mm256_cmpeq_epi16(keys, _mm256_set1_epi16(static_cast<short>(keys_[0])));
      for (size_t j = 1; j < keys_.size(); ++j) {
        hit = _mm256_or_si256(hit, _mm256_cmpeq_epi16(keys, _mm256_set1_epi16(static_cast<short>(keys_[j]))));
      }
      return static_cast<uint32_t>(_mm256_movemask_epi8(hit));
    }
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    // Low bytes: bits 0–3, then 4–7 of the key; high bytes: bits 8–10, then 0.
    const __m256i first = _mm256_and_si256(keys, nibble);
    const __m256i second = _mm256_and_si256(_mm256_srli_epi16(keys, 4), nibble);
    __m256i any = _mm256_setzero_si256();
    for (size_t g = 0; g < groups_; ++g) {
      const Tables& t = tables_[g];
      const __m256i high = _mm256_srli_epi16(_mm256_shuffle_epi8(load(t.high), first), 8);
      const __m256i both = _mm256_and_si256(_mm256_shuffle_epi8(load(t.low), first), high);
      any = _mm256_or_si256(any, _mm256_and_si256(both, _mm256_shuffle_epi8(load(t.middle), second)));
    }
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(any, _mm256_setzero_si256())));
  }

  struct Tables {
    alignas(32) std::array<uint8_t, 32> low{};
    alignas(32) std::array<uint8_t, 32> middle{};
    alignas(32) std::array<uint8_t, 32> high{};
  };
  __attribute__((target("avx2"))) static __m256i load(const std::array<uint8_t, 32>& table) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(table.data()));
  }

  const std::vector<uint32_t>& keys_;
  size_t groups_;
  std::array<Tables, kMaxKeys / 8> tables_{};
  std::bitset<kKeyLimit> members_;
};

}  // namespace ardvex::llamacpp
