#include "ardvex/models/store_migration.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/models/catalog_list.hpp"
#include "ardvex/models/manifest.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/models/models_root.hpp"
#include "ardvex/models/store_blobs.hpp"
#include "ardvex/models/store_locks.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

constexpr std::string_view kLogTarget = "ardvex_models::store::migrate";


bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

Error<StoreErrc> failure(StoreErrc kind, std::string context, std::string_view cause) {
  return Error<StoreErrc>{kind, fmt::format("{}: {}", context, cause)};
}

void remove_quietly(const fs::path& p) {
  std::error_code ignored;
  fs::remove(p, ignored);
}

// Replaces `file` by a link to the blob; the name never shows partial content.
StoreResult<void> replace_with_blob_link(const fs::path& root, std::string_view digest, const fs::path& file,
                                         std::uint64_t size) {
  const auto folder = file.parent_path();
  if (folder.empty())
    return fail(StoreErrc::InvalidInput, fmt::format("视图文件无父目录: {}", file.string()));
  const auto name = file.filename().string();
  if (name.empty()) return fail(StoreErrc::InvalidInput, fmt::format("视图文件名非法: {}", file.string()));
  const auto temp = folder / ("." + name + ".repl.tmp." + unique_temp_suffix());
  remove_quietly(temp);
  if (auto ec = link_or_copy(blob_path_for(root, digest), temp)) {
    remove_quietly(temp);
    return std::unexpected(failure(StoreErrc::Io, "创建共享文件失败", io_text(ec)));
  }
  std::error_code ec;
  const auto length = fs::file_size(temp, ec);
  if (ec || length != size) {
    remove_quietly(temp);
    return fail(StoreErrc::Blob, fmt::format("替换 tmp 大小 {} ≠ 期望 {}", ec ? 0 : length, size));
  }
  fs::rename(temp, file, ec);
  if (ec) {
    remove_quietly(temp);
    return std::unexpected(failure(StoreErrc::Io, "rename 替换视图文件", io_text(ec)));
  }
  return {};
}

}  // namespace

std::uint32_t parse_store_format(std::string_view text) {
  constexpr auto kUnknown = std::numeric_limits<std::uint32_t>::max();
  const auto* ws = " \t\r\n\v\f";
  const auto b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return kUnknown;
  text = text.substr(b, text.find_last_not_of(ws) - b + 1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return kUnknown;
  return value;
}

StoreResult<void> check_store_format(const fs::path& root) {
  auto blobs = probe_entry(blobs_dir(root));
  if (!blobs) return std::unexpected(failure(StoreErrc::Io, "探测 .blobs 是否在场", io_text(blobs.error())));
  if (!*blobs) return {};
  const auto marker = root / ".store-format";
  auto text = platform::read_whole_file(marker);
  if (text) {
    const auto version = parse_store_format(*text);
    if (version <= kStoreFormatVersion) return {};
    return fail(StoreErrc::Refused, fmt::format("此模型目录的内容寻址库格式为 v{}，需更新版 ardvex "
                                                "才能安全操作（本版支持到 v{}）——请升级到最新版；"
                                                "旧版可只读加载已装模型，但请勿用旧版下载/删除以免格式分歧。",
                                                version, kStoreFormatVersion));
  }
  if (text.error() == std::errc::no_such_file_or_directory) {
    if (auto ok = atomic_write_file(marker, std::to_string(kStoreFormatVersion)); !ok)
      log::warn(kLogTarget,
                fmt::format("盖 store 格式版本标记失败（不影响本次运行）: {}", ok.error().context));
    return {};
  }
  return std::unexpected(failure(StoreErrc::Io, "读取存储格式版本", io_text(text.error())));
}

std::expected<bool, std::error_code> probe_hardlink_support(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(blobs_dir(root), ec);
  if (ec) return std::unexpected(ec);
  const auto pid = platform::current_pid();
  const auto first = blobs_dir(root) / fmt::format(".hltest.{}.tmp.0", pid);
  const auto second = blobs_dir(root) / fmt::format(".hltest.{}.tmp.1", pid);
  remove_quietly(first);
  remove_quietly(second);
  {
    auto file = platform::create_new_file(first, 0644);
    if (!file) return std::unexpected(file.error());
    if (auto err = platform::write_all(*file, "h")) {
      remove_quietly(first);
      return std::unexpected(err);
    }
  }
  fs::create_hard_link(first, second, ec);
  const bool works = !ec;
  remove_quietly(first);
  remove_quietly(second);
  return works;
}

std::expected<std::vector<std::string>, std::error_code> list_model_dirs(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  if (ec) return std::unexpected(ec);
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    std::error_code st_ec;
    const auto st = it->symlink_status(st_ec);
    if (st_ec || st.type() != fs::file_type::directory) continue;
    const auto name = it->path().filename().string();
    if (!is_valid_model_name(name) || ends_with(name, ".downloading") || ends_with(name, ".migrating"))
      continue;
    names.push_back(name);
  }
  if (ec) return std::unexpected(ec);
  std::sort(names.begin(), names.end());
  return names;
}

CatalogLookup builtin_catalog_lookup() {
  return [](std::string_view name) -> std::optional<CatalogModel> {
    const CatalogModel* entry = find_catalog_model(name);
    if (!entry) return std::nullopt;
    return *entry;
  };
}

StoreResult<ModelMigrationOutcome> migrate_model_dir(const fs::path& root, std::string_view folder_name,
                                                     bool dedup, const CatalogLookup& lookup) {
  auto entry = lookup(folder_name);
  if (!entry) return ModelMigrationOutcome::not_in_catalog;
  if (entry->expected_blobs.empty()) return ModelMigrationOutcome::skipped;
  const std::string& id = entry->id;

  auto model_lock = acquire_store_model_lock(root, id);
  if (!model_lock) return std::unexpected(lock_failure(fmt::format("取 {} 迁移锁", id), model_lock.error()));
  auto global = acquire_store_global_lock(root);
  if (!global) return std::unexpected(lock_failure(kStoreBusyText, global.error()));

  const auto manifest_path = manifest_path_for(root, id);
  if (!manifest_path) return fail(StoreErrc::InvalidInput, fmt::format("非法 id: {}", id));
  {
    std::error_code ec;
    const auto st = fs::status(*manifest_path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      return std::unexpected(
          failure(StoreErrc::Io, fmt::format("探测 {} manifest 是否在场", id), io_text(ec)));
    if (!ec && st.type() == fs::file_type::regular) return ModelMigrationOutcome::already;
  }
  const auto view_dir = view_dir_in_root(root, id);
  if (!view_dir) return fail(StoreErrc::InvalidInput, fmt::format("非法 id: {}", id));
  {
    std::error_code ec;
    const auto st = fs::symlink_status(*view_dir, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      return std::unexpected(
          failure(StoreErrc::Io, fmt::format("探测 {} legacy view 目录是否在场", id), io_text(ec)));
    if (ec || st.type() != fs::file_type::directory) return ModelMigrationOutcome::skipped;
  }
  if (auto removing = probe_entry(*removing_marker_path_for(root, id)); !removing)
    return std::unexpected(
        failure(StoreErrc::Io, fmt::format("探测 {} .removing 标记是否在场", id), io_text(removing.error())));
  else if (*removing)
    return ModelMigrationOutcome::skipped;

  std::vector<std::string> digests;
  std::vector<fs::path> files;
  for (const auto& blob : entry->expected_blobs) {
    const auto name = std::string(expected_blob_file_name(blob));
    const auto file = *view_dir / name;
    std::error_code ec;
    const auto st = fs::symlink_status(file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      return std::unexpected(
          failure(StoreErrc::Io, fmt::format("探测 {} 迁移件 {} 是否在场", id, name), io_text(ec)));
    if (ec || st.type() != fs::file_type::regular) return ModelMigrationOutcome::skipped;
    auto computed = sha256_file(file);
    if (!computed)
      return std::unexpected(failure(StoreErrc::Io, fmt::format("{} 迁移：算 {} sha 失败", id, name),
                                     io_text(computed.error())));
    if (computed->sha256 != ascii_lower(blob.sha256))
      return fail(
          StoreErrc::Blob,
          fmt::format("{} 迁移中止：{} 内容 sha 与 catalog 不符（损坏？）——留旧目录不迁移", id, name));
    if (computed->size != blob.size)
      return fail(StoreErrc::Blob,
                  fmt::format("{} 迁移中止：{} 大小与 catalog 不符——留旧目录不迁移", id, name));
    digests.push_back(computed->sha256);
    files.push_back(file);
  }
  auto manifest = manifest_from_expected_blobs(id, entry->expected_blobs);
  if (!manifest)
    return std::unexpected(
        failure(StoreErrc::Manifest, fmt::format("组装 {} manifest", id), manifest.error().display()));
  if (auto ok = write_pending_digest_marker(root, id, digests); !ok)
    return std::unexpected(with_context(fmt::format("写 {} 迁移 pin", id), ok.error()));
  bool partial = false;
  {
    auto blob_locks = acquire_store_blob_locks(root, digests);
    if (!blob_locks)
      return std::unexpected(lock_failure(fmt::format("取 {} blob 锁", id), blob_locks.error()));
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto name = files[i].filename().string();
      auto placed = place_blob(root, digests[i], files[i], entry->expected_blobs[i].size);
      if (!placed)
        return std::unexpected(failure(StoreErrc::Blob, fmt::format("{} 迁移：{} 入库失败", id, name),
                                       placed.error().display()));
      if (!placed->existed) continue;
      // The blob may already be this very file (a second name made by an
      // interrupted earlier run): nothing to replace then.
      std::error_code ec;
      if (fs::equivalent(files[i], blob_path_for(root, digests[i]), ec)) continue;
      if (dedup) {
        if (auto ok = replace_with_blob_link(root, digests[i], files[i], entry->expected_blobs[i].size); !ok)
          return std::unexpected(
              with_context(fmt::format("{} 迁移：{} dedup 替换失败", id, name), ok.error()));
      } else {
        partial = true;
      }
    }
  }
  if (auto written = write_manifest_file(*manifest, *manifest_path); !written)
    return std::unexpected(failure(StoreErrc::Manifest, fmt::format("写 {} manifest（完成标记）", id),
                                   written.error().display()));
  (void)remove_pending_digest_marker(root, id);
  return partial ? ModelMigrationOutcome::partial : ModelMigrationOutcome::migrated;
}

StoreResult<CasMigrationReport> migrate_to_content_addressed_store(const fs::path& models_root, bool dedup,
                                                                   const CatalogLookup& lookup) {
  CasMigrationReport report;
  auto links = probe_hardlink_support(models_root);
  if (!links || !*links) {
    log::info(kLogTarget, "模型目录所在文件系统不支持 hardlink，跳过内容寻址迁移（保留 per-model 布局）");
    report.fs_unsupported = true;
    return report;
  }
  if (auto ok = check_store_format(models_root); !ok) return std::unexpected(ok.error());
  auto names = list_model_dirs(models_root);
  if (!names) return std::unexpected(failure(StoreErrc::Io, "枚举可迁移模型目录", io_text(names.error())));
  for (const auto& name : *names) {
    auto outcome = migrate_model_dir(models_root, name, dedup, lookup);
    if (!outcome) {
      log::warn(kLogTarget,
                fmt::format("迁移 {} 失败（留旧目录·下次再试）: {}", name, outcome.error().context));
      report.failed.emplace_back(name, outcome.error().context);
      continue;
    }
    switch (*outcome) {
      case ModelMigrationOutcome::migrated:
        ++report.migrated;
        break;
      case ModelMigrationOutcome::partial:
        ++report.partial;
        break;
      case ModelMigrationOutcome::already:
        ++report.already;
        break;
      case ModelMigrationOutcome::not_in_catalog:
      case ModelMigrationOutcome::skipped:
        ++report.skipped;
        break;
    }
  }
  return report;
}

}  // namespace ardvex::models
