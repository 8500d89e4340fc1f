#include "ardvex/models/store_roots.hpp"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <set>

#include "ardvex/common/data_root.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/models/catalog_list.hpp"
#include "ardvex/models/manifest.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/models/models_root.hpp"
#include "ardvex/models/store_paths.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

constexpr std::string_view kBuiltinAlwaysThere = "内置根恒在场（resolve_roots 首个即内置）";

VolumeRole to_role(ardvex::VolumeRole role) {
  return role == ardvex::VolumeRole::Frontier ? VolumeRole::frontier : VolumeRole::general;
}

StoreRoot builtin_root(const fs::path& models_root) {
  return StoreRoot{std::nullopt, models_root, models_root, std::string(kBuiltinRootLabel), RootState::online};
}

std::optional<fs::file_time_type> registry_mtime() {
  std::error_code ec;
  auto t = fs::last_write_time(resolve_data_root() / "volumes.json", ec);
  if (ec) return std::nullopt;
  return t;
}

struct RootsCache {
  std::mutex mutex;
  bool filled = false;
  fs::path models_root;
  std::optional<fs::file_time_type> mtime;
  std::chrono::steady_clock::time_point at;
  std::vector<StoreRoot> roots;
};

RootsCache& roots_cache() {
  static RootsCache cache;
  return cache;
}

std::vector<StoreRoot> build_now(const fs::path& models_root) {
  const auto registry = load_volume_registry();
  run_legacy_folder_pass(registry);
  return build_store_roots(registry, models_root, current_user_name());
}

const StoreRoot& first_builtin(const std::vector<StoreRoot>& roots) {
  for (const auto& r : roots)
    if (!r.volume) return r;
  throw std::logic_error(std::string(kBuiltinAlwaysThere));
}

}  // namespace

std::vector<StoreRoot> build_store_roots(const VolumeRegistry& registry, const fs::path& models_root,
                                         std::string_view user_name) {
  std::vector<StoreRoot> roots;
  roots.reserve(registry.volumes.size() + 1);
  roots.push_back(builtin_root(models_root));
  for (const auto& v : registry.volumes) {
    const fs::path mount(v.last_mount_point);
    RootState state = RootState::unavailable;
    if (auto marker = read_volume_marker(mount); marker && marker->nonce == v.nonce) {
      switch (verify_volume_identity(registry, mount, user_name, std::nullopt)) {
        case VolumeIdentity::Verified:
          state = RootState::online;
          break;
        case VolumeIdentity::NoMarker:
        case VolumeIdentity::NotRegistered:
          state = RootState::unavailable;
          break;
        case VolumeIdentity::OwnerMismatch:
        case VolumeIdentity::UuidMismatch:
          state = RootState::identity_conflict;
          break;
      }
    }
    roots.push_back(
        StoreRoot{VolumeRef{v.nonce, to_role(v.role)}, volume_store_dir(mount), mount, v.label, state});
  }
  return roots;
}

std::vector<StoreRoot> resolve_roots() {
  return build_now(resolve_models_root());
}

std::vector<StoreRoot> resolve_roots_cached() {
  const auto models_root = resolve_models_root();
  const auto mtime = registry_mtime();
  auto& cache = roots_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (cache.filled && cache.models_root == models_root && cache.mtime == mtime &&
        std::chrono::steady_clock::now() - cache.at < std::chrono::seconds(30))
      return cache.roots;
  }
  auto roots = build_now(models_root);
  std::lock_guard lock(cache.mutex);
  cache.filled = true;
  cache.models_root = models_root;
  cache.mtime = mtime;
  cache.at = std::chrono::steady_clock::now();
  cache.roots = roots;
  return roots;
}

std::vector<fs::path> usable_store_paths() {
  std::vector<fs::path> out;
  for (const auto& r : resolve_roots_cached())
    if (root_is_usable(r)) out.push_back(r.store_path);
  return out;
}

fs::path volume_store_dir(const fs::path& mount_point) {
  if (entry_exists(mount_point / "ardvex")) return mount_point / "ardvex" / "models";
  if (entry_exists(mount_point / ".ardvex")) return mount_point / ".ardvex" / "models";
  return mount_point / "ardvex" / "models";
}

void run_legacy_folder_pass(const VolumeRegistry& registry) {
  static std::mutex mutex;
  static std::set<std::string> seen;
  for (const auto& v : registry.volumes) {
    std::lock_guard lock(mutex);
    if (!seen.insert(v.last_mount_point).second) continue;
    const fs::path mount(v.last_mount_point);
    auto marker = read_volume_marker(mount);
    if (!marker || marker->nonce != v.nonce) continue;
    if (entry_exists(mount / "ardvex")) continue;
    std::error_code ec;
    const auto st = fs::symlink_status(mount / ".ardvex", ec);
    if (ec || st.type() != fs::file_type::directory) continue;
    fs::rename(mount / ".ardvex", mount / "ardvex", ec);  // a failure keeps using .ardvex
  }
}

bool model_present_in_root(const fs::path& store_path, std::string_view model_id) {
  auto manifest = manifest_path_for(store_path, model_id);
  auto view = view_dir_in_root(store_path, model_id);
  if (!manifest || !view) return false;
  // A probe that fails counts as present: a flaky disk must not hide a model.
  for (const auto& p : {*manifest, *view}) {
    std::error_code ec;
    const bool there = fs::exists(p, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) return true;
    if (there) return true;
  }
  return false;
}

fs::path find_model_store_path(std::string_view model_id) {
  for (const auto& p : usable_store_paths())
    if (model_present_in_root(p, model_id)) return p;
  return resolve_models_root();
}

std::optional<std::optional<std::string>> find_model_root_code(std::string_view model_id) {
  for (const auto& r : resolve_roots_cached()) {
    if (!root_is_usable(r) || !model_present_in_root(r.store_path, model_id)) continue;
    if (r.volume) return std::optional<std::string>(r.volume->id);
    return std::optional<std::string>();
  }
  return std::nullopt;
}

StoreRoot find_model_root(std::string_view model_id) {
  const auto roots = resolve_roots();
  for (const auto& r : roots)
    if (root_is_usable(r) && model_present_in_root(r.store_path, model_id)) return r;
  return first_builtin(roots);
}

std::optional<fs::path> find_root_by_code(std::string_view code) {
  for (const auto& r : resolve_roots()) {
    if (!root_is_usable(r)) continue;
    const std::string_view own = r.volume ? std::string_view(r.volume->id) : std::string_view("builtin");
    if (own == code) return r.store_path;
  }
  return std::nullopt;
}

fs::path model_view_dir_in(const fs::path& store_path, std::string_view model_id) {
  return view_dir_in_root(store_path, model_id).value_or(store_path / std::string(model_id));
}

fs::path model_view_dir(std::string_view model_id) {
  return model_view_dir_in(find_model_store_path(model_id), model_id);
}

std::expected<void, std::string> ensure_volume_writable(const fs::path& mount_point,
                                                        std::string_view expected_nonce,
                                                        std::string_view user_name) {
  const auto registry = load_volume_registry();
  const auto shown = mount_point.string();
  auto marker = read_volume_marker(mount_point);
  if (!marker)
    return std::unexpected(
        fmt::format("找不到这块盘的身份标记（盘可能被拔出或换了一块）——为安全起见拒绝写入：{}", shown));
  if (marker->nonce != expected_nonce)
    return std::unexpected(
        fmt::format("这块盘的身份标记变了（疑似换了一块盘）——为安全起见拒绝写入：{}", shown));
  if (verify_volume_identity(registry, mount_point, user_name, std::nullopt) != VolumeIdentity::Verified)
    return std::unexpected(
        fmt::format("这块盘的身份没通过验证（没注册过，或使用者/"
                    "盘标识不符·疑似换错了盘或克隆盘）——为安全起见拒绝写入：{}",
                    shown));
  const auto store = volume_store_dir(mount_point);
  for (const auto& p : {store.parent_path(), store}) {
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
      return std::unexpected(fmt::format("探测 {} 失败: {}", p.string(), ec.message()));
    if (ec || st.type() == fs::file_type::not_found) continue;
    if (st.type() == fs::file_type::symlink)
      return std::unexpected(fmt::format(
          "拒绝写入：{} 是软链接——请删掉这个软链接、改用这块盘上的普通文件夹后重试（防止写到盘外或系统盘）",
          p.string()));
    if (st.type() != fs::file_type::directory)
      return std::unexpected(fmt::format(
          "拒绝写入：{} 已被占用为一个文件——请删掉它或改名后重试（这里需要一个文件夹）", p.string()));
  }
  return {};
}

VolumeSnapshot take_volume_snapshot(const fs::path& target) {
  VolumeSnapshot snap;
  fs::path p = target;
  while (true) {
    if (auto dev = platform::device_id_of(p)) {
      snap.device = *dev;
      break;
    }
    if (!p.has_parent_path() || p.parent_path() == p) break;
    p = p.parent_path();
  }
  return snap;
}

std::expected<void, std::string> compare_volume_snapshots(const VolumeSnapshot& recorded,
                                                          const VolumeSnapshot& fresh) {
  if ((recorded.device && fresh.device && *recorded.device != *fresh.device) ||
      (recorded.node && fresh.node && *recorded.node != *fresh.node))
    return std::unexpected(
        "这块盘变了（疑似被换成了另一块，或重新挂载过）——为避免写错盘，已停止操作，请确认后重试");
  if (!recorded.volume_id) return {};
  if (!fresh.volume_id)
    return std::unexpected(
        "暂时读不到这块盘的身份信息（可能是盘临时断开或已更换）——为避免写错盘，已停止操作，请重新连接后重试");
  if (*recorded.volume_id != *fresh.volume_id)
    return std::unexpected(
        "这块盘的身份和记录对不上（疑似被换成了另一块）——为避免写错盘，已停止操作，请确认后重试");
  return {};
}

}  // namespace ardvex::models
