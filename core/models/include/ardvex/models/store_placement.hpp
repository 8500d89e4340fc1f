// Where a new model goes: the built-in root unless a volume is named, and a
// frontier model only to a frontier volume, never to the system disk. Only
// online roots are write targets. Space needs the size plus a margin of 15 %
// (at least 20 GB); a slow disk gets advice, never a refusal.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/volumes.hpp"
#include "ardvex/models/store_root.hpp"

namespace ardvex::models {

struct PlacementError {
  enum class Kind {
    VolumeNotFound,
    AmbiguousLabel,
    VolumeUnavailable,
    VolumeReadOnly,
    InsufficientSpace,
    NoFrontierVolume
  };
  Kind kind = Kind::VolumeNotFound;
  std::string selector;  // VolumeNotFound, AmbiguousLabel, VolumeUnavailable (id), VolumeReadOnly
  std::string status;    // VolumeUnavailable
  std::uint64_t need = 0;
  std::uint64_t have = 0;
  std::string display() const;
};

inline constexpr std::uint64_t kMinSpaceMargin = 20'000'000'000ULL;
inline constexpr double kRecommendedWriteMbps = 400.0;

// The selector to use: the explicit one, else for a frontier model the
// default frontier volume's nonce (NoFrontierVolume without one).
std::expected<std::optional<std::string>, PlacementError> choose_placement_selector(
    bool frontier, const std::optional<std::string>& explicit_selector, const VolumeRegistry& registry);
std::expected<StoreRoot, PlacementError> pick_target_root(const std::optional<std::string>& selector,
                                                          std::span<const StoreRoot> roots);
// Advisory warnings (empty or one) on success.
std::expected<std::vector<std::string>, PlacementError> check_space_and_speed(
    std::uint64_t have, std::uint64_t need, std::optional<double> write_mbps);

}  // namespace ardvex::models
