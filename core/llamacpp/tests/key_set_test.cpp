#include "key_set.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace ardvex::llamacpp {
namespace {

// Every key below the limit, sixteen at a time, against sets that fill
// one, two and all four groups of tables, with keys sharing nibbles (a
// miss needs all three to clash) and the edges 0 and 2047.
TEST(EngineKeySet, FindsExactlyTheWantedKeysAmongSixteen) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 here";
  std::mt19937 rng(3);
  std::uniform_int_distribution<uint32_t> any(0, KeySet::kKeyLimit - 1);
  std::vector<std::vector<uint32_t>> sets = {
      {0},
      {2047},
      {0x123, 0x124},  // compared rather than looked up
      {0x123, 0x124, 0x133, 0x223, 0x023},  // one nibble apart each
      {1, 2, 3, 4, 5, 6, 7, 8},
      {1, 2, 3, 4, 5, 6, 7, 8, 9},  // a ninth in the second group
  };
  std::vector<uint32_t> full;
  for (size_t j = 0; j < KeySet::kMaxKeys; ++j) full.push_back(any(rng));
  sets.push_back(full);
  for (const auto& wanted : sets) {
    SCOPED_TRACE(::testing::Message() << wanted.size() << " keys, first " << wanted[0]);
    const KeySet set(wanted);
    ASSERT_TRUE(set.vectorised());
    std::vector<uint16_t> keys(KeySet::kKeyLimit);
    for (uint32_t k = 0; k < KeySet::kKeyLimit; ++k) keys[k] = static_cast<uint16_t>(k);
    std::shuffle(keys.begin(), keys.end(), rng);
    for (size_t at = 0; at < keys.size(); at += 16) {
      std::vector<int> found;
      set.for_each_match(keys.data() + at, [&](int t) { found.push_back(t); });
      std::vector<int> expected;
      for (int t = 0; t < 16; ++t) {
        if (std::find(wanted.begin(), wanted.end(), keys[at + static_cast<size_t>(t)]) != wanted.end()) {
          expected.push_back(t);
        }
      }
      ASSERT_EQ(found, expected) << "at " << at;
    }
  }
  std::vector<uint32_t> too_many(KeySet::kMaxKeys + 1, 5);
  EXPECT_FALSE(KeySet(too_many).vectorised());
  EXPECT_TRUE(KeySet(too_many).contains(5));
}

}  // namespace
}  // namespace ardvex::llamacpp
