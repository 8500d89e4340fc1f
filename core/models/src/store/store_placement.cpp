#include "ardvex/models/store_placement.hpp"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>

#include "ardvex/models/root_report.hpp"

namespace ardvex::models {

std::string PlacementError::display() const {
  switch (kind) {
    case Kind::VolumeNotFound:
      return fmt::format("未找到「{}」——用 `ardvex volume list` 查看已注册的盘（含编号）", selector);
    case Kind::AmbiguousLabel:
      return fmt::format(
          "名字「{}」匹配到多块已注册的盘——请改用编号精确指定（`ardvex volume list` 查看编号）", selector);
    case Kind::VolumeUnavailable:
      return fmt::format("盘「{}」当前不可用（状态：{}）——请确认已连接、身份无冲突（`ardvex volume list`）",
                         selector, status);
    case Kind::VolumeReadOnly:
      return fmt::format("盘「{}」当前只读，无法下载写入——请以可写方式重新挂载或换盘", selector);
    case Kind::InsufficientSpace:
      return fmt::format("目标盘空间不足：需约 {:.1f} GB（含余量）、仅剩 {:.1f} GB",
                         static_cast<double>(need) / 1e9, static_cast<double>(have) / 1e9);
    case Kind::NoFrontierVolume:
      return "前沿超大模型不能落系统盘——请先 `ardvex volume register` "
             "注册一块合格外置盘（会自动设为默认前沿盘），"
             "或下载时用 `--to <编号>` 指定（`ardvex volume list` 查看编号）";
  }
  return {};
}

std::expected<std::optional<std::string>, PlacementError> choose_placement_selector(
    bool frontier, const std::optional<std::string>& explicit_selector, const VolumeRegistry& registry) {
  if (explicit_selector) return explicit_selector;
  if (!frontier) return std::optional<std::string>();
  auto volume = default_frontier_volume(registry);
  if (!volume || volume->role != ardvex::VolumeRole::Frontier)
    return std::unexpected(PlacementError{PlacementError::Kind::NoFrontierVolume});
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
      if (found) return std::unexpected(PlacementError{PlacementError::Kind::AmbiguousLabel, *selector});
      found = &r;
    }
  }
  if (!found) return std::unexpected(PlacementError{PlacementError::Kind::VolumeNotFound, *selector});
  switch (found->state) {
    case RootState::online:
      return *found;
    case RootState::read_only:
      return std::unexpected(PlacementError{PlacementError::Kind::VolumeReadOnly, *selector});
    case RootState::unavailable:
    case RootState::identity_conflict:
      break;
  }
  return std::unexpected(PlacementError{PlacementError::Kind::VolumeUnavailable, *selector,
                                        std::string(root_state_name(found->state))});
}

std::expected<std::vector<std::string>, PlacementError> check_space_and_speed(
    std::uint64_t have, std::uint64_t need, std::optional<double> write_mbps) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t share = need > kMax / 15 ? kMax / 100 : need * 15 / 100;
  const std::uint64_t margin = std::max(share, kMinSpaceMargin);
  const std::uint64_t required = need > kMax - margin ? kMax : need + margin;
  if (have < required) {
    PlacementError e{PlacementError::Kind::InsufficientSpace};
    e.need = required;
    e.have = have;
    return std::unexpected(e);
  }
  std::vector<std::string> warnings;
  if (write_mbps && *write_mbps < kRecommendedWriteMbps)
    warnings.push_back(fmt::format("目标盘写入约 {:.0f} MB/s（低于建议 {:.0f} MB/s）——大模型下载会偏慢",
                                   *write_mbps, kRecommendedWriteMbps));
  return warnings;
}

}  // namespace ardvex::models
