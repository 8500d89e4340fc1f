#include "ardvex/models/models_dir_migration.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <utility>

#include "ardvex/common/crash_point.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/models/import_install.hpp"
#include "ardvex/models/manifest.hpp"
#include "ardvex/models/store_blobs.hpp"
#include "ardvex/models/store_migration.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

constexpr std::string_view kTarget = "ardvex_models::migrate";
constexpr std::string_view kStagingName = ".ardvex-migrating";
constexpr std::size_t kCopyBuffer = 4u << 20;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

Error<StoreErrc> failure(StoreErrc kind, std::string_view context, std::string_view cause) {
  return Error<StoreErrc>{kind, fmt::format("{}: {}", context, cause)};
}

void remove_tree_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Every entry below `dir` that is not a real directory; ".parts" resume
// records are left out, they take no part in sizes or checks.
std::expected<std::vector<fs::path>, std::error_code> list_files(const fs::path& dir) {
  std::vector<fs::path> files;
  std::vector<fs::path> pending{dir};
  while (!pending.empty()) {
    const fs::path current = pending.back();
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    if (ec) return std::unexpected(ec);
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      const auto status = it->symlink_status(ec);
      if (ec) return std::unexpected(ec);
      if (status.type() == fs::file_type::directory) {
        pending.push_back(it->path());
      } else if (it->path().extension() != ".parts") {
        files.push_back(it->path());
      }
    }
    if (ec) return std::unexpected(ec);
  }
  return files;
}

using FileManifest = std::vector<std::pair<fs::path, std::uint64_t>>;

StoreResult<FileManifest> file_manifest(const fs::path& dir) {
  auto files = list_files(dir);
  if (!files) return std::unexpected(failure(StoreErrc::Io, dir.string(), io_text(files.error())));
  FileManifest manifest;
  for (const auto& file : *files) {
    const fs::path relative = file.lexically_relative(dir);
    if (relative.empty() || *relative.begin() == "..")
      return fail(StoreErrc::Io, fmt::format("路径不在根下: {}", file.string()));
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::unexpected(failure(StoreErrc::Io, file.string(), io_text(ec)));
    manifest.emplace_back(relative, size);
  }
  std::sort(manifest.begin(), manifest.end());
  return manifest;
}

// The item size, a file or a folder; 0 when it cannot be read.
std::uint64_t item_size(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec) return 0;
  if (status.type() == fs::file_type::regular) {
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
  }
  auto size = sum_dir_file_sizes(path);
  return size ? *size : 0;
}

// Store items of the old root that travel with the models: the dot-folders
// and marker files of the content-addressed layout, but not the lock files
// (held right now, and re-created on demand) nor staging folders, whose
// work either still runs in the old folder or left them behind as waste.
std::expected<std::vector<std::string>, std::error_code> list_store_items(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec == std::errc::no_such_file_or_directory) return names;
  if (ec) return std::unexpected(ec);
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < 2 || name[0] != '.' || name == ".." || name == ".locks" || name == kStagingName ||
        name == ".migrating" || name.starts_with(kImportStagingPrefix))
      continue;
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(ec);
    if (status.type() == fs::file_type::directory || status.type() == fs::file_type::regular)
      names.push_back(name);
  }
  if (ec) return std::unexpected(ec);
  std::sort(names.begin(), names.end());
  return names;
}

// View files of a model folder that are the same file as a blob: in the new
// place they become links to the moved blob instead of second copies.
std::map<std::string, fs::path> blob_backed_views(const fs::path& old_root, const fs::path& new_root,
                                                  const std::string& name) {
  std::map<std::string, fs::path> views;
  auto manifest = read_manifest_file(manifests_dir(old_root) / (name + ".json"));
  if (!manifest) return views;
  for (const auto& layer : manifest->layers) {
    std::error_code ec;
    if (!fs::equivalent(old_root / name / layer.view_name, blob_path_for(old_root, layer.digest), ec) || ec)
      continue;
    views.emplace(layer.view_name, blob_path_for(new_root, layer.digest));
  }
  return views;
}

struct Copier {
  std::uint64_t copied = 0;
  std::function<void(std::uint64_t)> on_bytes;
  std::vector<char> buffer = std::vector<char>(kCopyBuffer);

  std::error_code copy_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) return {};  // existing files are not overwritten
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out) return std::make_error_code(std::errc::io_error);
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      const auto got = in.gcount();
      if (got <= 0) break;
      out.write(buffer.data(), got);
      if (!out) return std::make_error_code(std::errc::no_space_on_device);
      copied = saturating_add(copied, static_cast<std::uint64_t>(got));
      if (on_bytes) on_bytes(copied);
    }
    if (in.bad()) return std::make_error_code(std::errc::io_error);
    out.flush();
    if (!out) return std::make_error_code(std::errc::no_space_on_device);
    return {};
  }

  // Copies the contents of `from` into `to`.
  std::error_code copy_tree(const fs::path& from, const fs::path& to,
                            const std::map<std::string, fs::path>& linked_views) {
    std::error_code ec;
    fs::directory_iterator it(from, ec);
    if (ec) return ec;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      const fs::path target = to / it->path().filename();
      const auto status = it->symlink_status(ec);
      if (ec) return ec;
      if (status.type() == fs::file_type::directory) {
        fs::create_directories(target, ec);
        if (ec) return ec;
        if (auto err = copy_tree(it->path(), target, {})) return err;
      } else if (status.type() == fs::file_type::symlink) {
        fs::copy_symlink(it->path(), target, ec);
        if (ec) return ec;
      } else if (auto view = linked_views.find(it->path().filename().string()); view != linked_views.end()) {
        if (auto err = link_or_copy(view->second, target)) return err;
      } else if (auto err = copy_file(it->path(), target)) {
        return err;
      }
    }
    return ec;
  }
};

// Whether `copy` holds what `source` holds (relative paths and sizes).
StoreResult<bool> item_matches(const fs::path& source, const fs::path& copy, std::string_view name) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(source, ec))) return item_size(source) == item_size(copy);
  auto want = file_manifest(source);
  auto got = file_manifest(copy);
  if (!want || !got)
    return std::unexpected(
        with_context(fmt::format("校验失败（拷贝不完整？）: {}", name), !want ? want.error() : got.error()));
  return *want == *got;
}

}  // namespace

StoreResult<void> check_migration_paths(const fs::path& old_root, const fs::path& new_root) {
  auto resolve = [](const fs::path& p) {
    std::error_code ec;
    // A folder still to be made resolves through its nearest existing parent.
    auto canonical = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : canonical;
  };
  const fs::path a = resolve(old_root);
  const fs::path b = resolve(new_root);
  auto starts_with = [](const fs::path& whole, const fs::path& prefix) {
    auto w = whole.begin();
    for (auto p = prefix.begin(); p != prefix.end(); ++p, ++w) {
      if (p->empty()) continue;
      if (w == whole.end() || *w != *p) return false;
    }
    return true;
  };
  if (a == b)
    return fail(
        StoreErrc::Refused,
        fmt::format("新位置与当前位置是同一目录（含大小写/符号链接别名），无需迁移: {}", old_root.string()));
  if (starts_with(a, b) || starts_with(b, a))
    return fail(StoreErrc::Refused, fmt::format("新位置与旧位置互相嵌套，拒绝迁移（会拷进自身）: {} ↔ {}",
                                                old_root.string(), new_root.string()));
  return {};
}

std::uint64_t add_five_percent_headroom(std::uint64_t n) {
  return saturating_add(n, n / 20);
}

std::optional<std::uint64_t> free_bytes_at_nearest_existing_ancestor(const fs::path& path) {
  fs::path current = path;
  while (true) {
    std::error_code ec;
    if (fs::exists(current, ec)) {
      const auto info = fs::space(current, ec);
      if (ec) return std::nullopt;
      return info.available;
    }
    if (!current.has_parent_path() || current.parent_path() == current) return std::nullopt;
    current = current.parent_path();
  }
}

std::expected<std::uint64_t, std::error_code> sum_dir_file_sizes(const fs::path& dir) {
  auto files = list_files(dir);
  if (!files) return std::unexpected(files.error());
  std::uint64_t total = 0;
  for (const auto& file : *files) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::unexpected(ec);
    total = saturating_add(total, size);
  }
  return total;
}

StoreResult<DirEstimate> estimate_models_dir(const fs::path& root) {
  auto names = list_model_dirs(root);
  if (!names && names.error() == std::errc::no_such_file_or_directory) return DirEstimate{};
  if (!names) return std::unexpected(failure(StoreErrc::Io, root.string(), io_text(names.error())));
  DirEstimate estimate;
  estimate.count = names->size();
  for (const auto& name : *names) estimate.bytes = saturating_add(estimate.bytes, item_size(root / name));
  return estimate;
}

StoreResult<MigrationOutcome> migrate_models_dir(const fs::path& old_root, const fs::path& new_root,
                                                 const MigrationProgressFn& progress,
                                                 const MigrationControl& control) {
  std::error_code ec;
  fs::create_directories(new_root, ec);
  if (ec)
    return std::unexpected(
        failure(StoreErrc::Io, fmt::format("创建新位置失败: {}", new_root.string()), io_text(ec)));
  if (auto ok = check_migration_paths(old_root, new_root); !ok) return std::unexpected(ok.error());

  auto store_items = list_store_items(old_root);
  auto models = list_model_dirs(old_root);
  if (!models && models.error() == std::errc::no_such_file_or_directory) models = std::vector<std::string>{};
  if (!store_items || !models)
    return std::unexpected(failure(StoreErrc::Io, fmt::format("读取旧位置失败: {}", old_root.string()),
                                   io_text(!store_items ? store_items.error() : models.error())));
  std::vector<std::string> names = *store_items;
  names.insert(names.end(), models->begin(), models->end());

  // What an interrupted run of this move renamed into place was checked then;
  // it is kept while it still equals its source.
  std::vector<std::string> taken;
  std::vector<bool> kept(names.size(), false);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (!entry_exists(new_root / name)) continue;
    if (std::ranges::find(control.resumed, name) == control.resumed.end()) {
      taken.push_back(name);
      continue;
    }
    auto same = item_matches(old_root / name, new_root / name, name);
    kept[i] = same && *same;
    if (!kept[i]) remove_tree_quietly(new_root / name);
  }
  if (!taken.empty())
    return fail(StoreErrc::Refused,
                fmt::format("新位置已存在这些同名模型目录，请先清空新位置或另选空文件夹后重试：{}",
                            fmt::join(taken, ", ")));

  const bool has_blobs = std::ranges::find(*store_items, std::string(".blobs")) != store_items->end();
  std::vector<std::uint64_t> sizes;
  std::vector<std::map<std::string, fs::path>> linked;
  std::uint64_t total = 0;
  for (const auto& name : names) {
    std::map<std::string, fs::path> views;
    if (has_blobs && name[0] != '.') views = blob_backed_views(old_root, new_root, name);
    std::uint64_t size = item_size(old_root / name);
    // A view that is a second name of a blob costs nothing more to move.
    for (const auto& [view, blob] : views) {
      std::error_code size_ec;
      const auto view_size = fs::file_size(old_root / name / view, size_ec);
      if (!size_ec) size -= std::min(size, view_size);
    }
    sizes.push_back(size);
    linked.push_back(std::move(views));
    total = saturating_add(total, size);
  }
  std::uint64_t still_to_copy = total;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (kept[i]) still_to_copy -= std::min(still_to_copy, sizes[i]);
  const std::uint64_t needed = add_five_percent_headroom(still_to_copy);
  if (const auto free = free_bytes_at_nearest_existing_ancestor(new_root); !free) {
    log::warn(kTarget, "探测新位置可用空间失败，跳过空间预检（拷贝失败会回滚兜底）");
  } else if (*free < needed) {
    return fail(
        StoreErrc::Refused,
        fmt::format(
            "新位置磁盘空间不足：需约 {:.1f} GB（含余量），仅剩 {:.1f} GB——请清理磁盘或另选更大的位置。",
            static_cast<double>(needed) / 1e9, static_cast<double>(*free) / 1e9));
  }

  if (control.on_plan) {
    if (auto planned = control.on_plan(names); !planned) return std::unexpected(planned.error());
  }

  const fs::path staging_root = new_root / kStagingName;
  MigrationOutcome outcome;
  std::uint64_t bytes_done = 0;
  // The store's own folders and files (.blobs, .manifests, …) move first and
  // are no models: the counts are of model folders only, the bytes of all.
  std::uint64_t models_moved = 0;
  auto report = [&](const std::string& name, std::uint64_t done_bytes) {
    if (progress) progress({name, models_moved, models->size(), done_bytes, total});
  };
  auto moved_one = [&](const std::string& name) {
    if (name[0] != '.') ++models_moved;
  };
  auto roll_back = [&](Error<StoreErrc> error) -> StoreResult<MigrationOutcome> {
    for (const auto& name : outcome.moved) remove_tree_quietly(new_root / name);
    remove_tree_quietly(staging_root);
    return std::unexpected(std::move(error));
  };

  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (kept[i]) {
      outcome.moved.push_back(name);
      outcome.bytes = saturating_add(outcome.bytes, sizes[i]);
      bytes_done = saturating_add(bytes_done, sizes[i]);
      moved_one(name);
      report(name, bytes_done);
      continue;
    }
    const fs::path source = old_root / name;
    const fs::path tmp = staging_root / name;
    remove_tree_quietly(tmp);
    fs::create_directories(staging_root, ec);
    if (ec)
      return roll_back(
          failure(StoreErrc::Io, fmt::format("创建临时目录失败: {}", tmp.string()), io_text(ec)));
    Copier copier;
    copier.on_bytes = [&](std::uint64_t copied) { report(name, saturating_add(bytes_done, copied)); };
    std::error_code copy_error;
    const bool is_dir = fs::is_directory(fs::symlink_status(source, ec));
    if (is_dir) {
      fs::create_directories(tmp, copy_error);
      if (!copy_error) copy_error = copier.copy_tree(source, tmp, linked[i]);
    } else {
      copy_error = copier.copy_file(source, tmp);
    }
    if (copy_error)
      return roll_back(failure(StoreErrc::Io, fmt::format("拷贝模型失败: {}", name), io_text(copy_error)));
    // Checked against the source before it takes its final name.
    auto same = item_matches(source, tmp, name);
    if (!same || !*same) {
      remove_tree_quietly(tmp);
      if (!same) return roll_back(same.error());
      return roll_back(Error<StoreErrc>{
          StoreErrc::Io,
          fmt::format("校验失败（拷贝不完整？）: {}: 源与目标文件集不一致（缺失 / 多余 / 大小不符）", name)});
    }
    crash_point("move:staged:" + name);
    fs::rename(tmp, new_root / name, ec);
    if (ec)
      return roll_back(failure(StoreErrc::Io, fmt::format("移动到目标位置失败: {}", name), io_text(ec)));
    crash_point("move:moved:" + name);
    outcome.moved.push_back(name);
    outcome.bytes = saturating_add(outcome.bytes, sizes[i]);
    bytes_done = saturating_add(bytes_done, sizes[i]);
    moved_one(name);
    report(name, bytes_done);
  }
  remove_tree_quietly(staging_root);
  return outcome;
}

void remove_migrated_items(const fs::path& new_root, std::span<const std::string> items) {
  for (const auto& name : items) {
    std::error_code ec;
    const auto status = fs::symlink_status(new_root / name, ec);
    if (ec || (status.type() != fs::file_type::directory && status.type() != fs::file_type::regular))
      continue;
    remove_tree_quietly(new_root / name);
  }
  remove_tree_quietly(new_root / kStagingName);
}

StoreResult<void> delete_old_copies(const fs::path& old_root, std::span<const std::string> names) {
  std::vector<std::string> problems;
  for (const auto& name : names) {
    const fs::path path = old_root / name;
    if (!entry_exists(path)) continue;
    std::error_code ec_path, ec_old;
    const fs::path canonical_path = fs::canonical(path, ec_path);
    const fs::path canonical_old = fs::canonical(old_root, ec_old);
    if (ec_path || ec_old) {
      problems.push_back(fmt::format("{}: 无法确认路径安全（盘卸载 / 权限 / 已不存在？），跳过删除旧副本: {}",
                                     name, path.string()));
      continue;
    }
    const auto [old_end, path_it] = std::mismatch(canonical_old.begin(), canonical_old.end(),
                                                  canonical_path.begin(), canonical_path.end());
    if (old_end != canonical_old.end() || canonical_path == canonical_old) {
      problems.push_back(
          fmt::format("{}: 拒绝删除旧位置之外的路径（疑似符号链接逃逸）: {}", name, path.string()));
      continue;
    }
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) problems.push_back(fmt::format("{}: {}", name, io_text(ec)));
  }
  if (!problems.empty())
    return fail(StoreErrc::Io,
                fmt::format("部分旧副本未能删除（可手动清理）:\n  {}", fmt::join(problems, "\n  ")));
  return {};
}

StoreResult<void> remove_dir_child_safely(const fs::path& parent, std::string_view name) {
  if (name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return fail(StoreErrc::InvalidInput, "非法目录名·拒构造删除路径");
  const fs::path path = parent / std::string(name);
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec == std::errc::no_such_file_or_directory || (!ec && status.type() == fs::file_type::not_found))
    return {};
  if (ec) return std::unexpected(failure(StoreErrc::Io, path.string(), io_text(ec)));
  if (status.type() != fs::file_type::directory)
    return fail(StoreErrc::InvalidInput, "目标非普通目录（疑 symlink 篡改）");
  fs::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(failure(StoreErrc::Io, path.string(), io_text(ec)));
  return {};
}

}  // namespace ardvex::models
