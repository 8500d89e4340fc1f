#include "key_set.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace ardvex::llamacpp {
namespace {

// Every key below the limit, and a few more, against sets that fill
// one, two and all four groups of tables, with keys sharing nibbles (a
// miss needs all three to clash) and the edges 0 and 2047.
TEST(EngineKeySet, FindsExactlyTheWantedKeys) {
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
    // Every key, and a tail past the last sixteen.
    std::vector<uint16_t> keys(KeySet::kKeyLimit + 7);
    for (size_t k = 0; k < keys.size(); ++k) keys[k] = static_cast<uint16_t>(k % KeySet::kKeyLimit);
    std::shuffle(keys.begin(), keys.end(), rng);
    std::vector<size_t> found;
    set.for_each_match(keys.data(), keys.size(), [&](size_t i) { found.push_back(i); });
    std::vector<size_t> expected;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (std::find(wanted.begin(), wanted.end(), keys[i]) != wanted.end()) expected.push_back(i);
    }
    ASSERT_EQ(found, expected);
  }
  // Too many for the tables: looked up one key at a time, the same answers.
  std::vector<uint32_t> too_many;
  for (uint32_t k = 0; k < KeySet::kMaxKeys + 1; ++k) too_many.push_back(3 * k + 1);
  const KeySet many(too_many);
  EXPECT_FALSE(many.vectorised());
  std::vector<uint16_t> keys(40);
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<uint16_t>(i);
  std::vector<size_t> found;
  many.for_each_match(keys.data(), keys.size(), [&](size_t i) { found.push_back(i); });
  std::vector<size_t> expected;
  for (size_t i = 1; i < keys.size(); i += 3) expected.push_back(i);
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace ardvex::llamacpp
