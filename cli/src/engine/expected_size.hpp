// Total download size of a catalog model from its expected files. The sum
// saturates at the largest 64-bit value instead of wrapping, so an absurd
// catalog entry sorts last rather than first.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <ranges>

namespace ardvex::cli {

// Sum of the `size` of every expected file, in list order, saturating; 0 for none.
// Where models are ordered by download size, this sum ascending is the order.
template <std::ranges::input_range Blobs>
requires requires(std::ranges::range_reference_t<Blobs> b) {
  { b.size } -> std::convertible_to<std::uint64_t>;
}
std::uint64_t expected_blobs_total_bytes(const Blobs& expected_blobs) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  for (const auto& blob : expected_blobs) {
    const auto size = static_cast<std::uint64_t>(blob.size);
    total = size > kMax - total ? kMax : total + size;
  }
  return total;
}

}  // namespace ardvex::cli
