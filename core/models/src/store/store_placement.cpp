#include "ardvex/models/store_placement.hpp"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>

#include "ardvex/models/root_report.hpp"

namespace ardvex::models {

std::expected<std::optional<std::string>, PlacementError> choose_placement_selector(
    bool frontier, const std::optional<std::string>& explicit_selector, const VolumeRegistry& registry) {
  if (explicit_selector) return explicit_selector;
  if (!frontier) return std::optional<std::string>();
  auto volume = default_frontier_volume(registry);
  if (!volume || volume->role != ardvex::VolumeRole::Frontier)
    return std::unexpected(PlacementError::no_frontier_volume());
  return std::optional<std::string>(volume->nonce);
}

std::expected<StoreRoot, PlacementError> pick_target_root(const std::optional<std::string>& selector,
                                                          std::span<const StoreRoot> roots) {
  if (!selector) {
    for (const auto& r : roots)
      if (!r.volume) return r;
    throw std::logic_error("内置根恒在场（resolve_roots 首个即内置）");
  }
  const StoreRoot* found = nullptr;
  for (const auto& r : roots)
    if (r.volume && r.volume->id == *selector) {
      found = &r;
      break;
    }
  if (!found) {
    for (const auto& r : roots) {
      if (r.label != *selector) continue;
      if (found) return std::unexpected(PlacementError::ambiguous_label(*selector));
      found = &r;
    }
  }
  if (!found) return std::unexpected(PlacementError::volume_not_found(*selector));
  switch (found->state) {
    case RootState::online:
      return *found;
    case RootState::read_only:
      return std::unexpected(PlacementError::volume_read_only(*selector));
    case RootState::unavailable:
    case RootState::identity_conflict:
      break;
  }
  return std::unexpected(
      PlacementError::volume_unavailable(*selector, std::string(root_state_name(found->state))));
}

std::expected<std::vector<std::string>, PlacementError> check_space_and_speed(
    std::uint64_t have, std::uint64_t need, std::optional<double> write_mbps) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t share = need > kMax / 15 ? kMax / 100 : need * 15 / 100;
  const std::uint64_t margin = std::max(share, kMinSpaceMargin);
  const std::uint64_t required = need > kMax - margin ? kMax : need + margin;
  if (have < required) return std::unexpected(PlacementError::insufficient_space(required, have));
  std::vector<std::string> warnings;
  if (write_mbps && *write_mbps < kRecommendedWriteMbps)
    warnings.push_back(fmt::format("目标盘写入约 {:.0f} MB/s（低于建议 {:.0f} MB/s）——大模型下载会偏慢",
                                   *write_mbps, kRecommendedWriteMbps));
  return warnings;
}

}  // namespace ardvex::models
