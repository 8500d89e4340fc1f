#include "engine/import_registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "ardvex/common/atomic_write.hpp"
#include "ardvex/common/file_lock.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/models/catalog_model.hpp"
#include "ardvex/records/record_io.hpp"
#include "common/error_context.hpp"

namespace fs = std::filesystem;

namespace ardvex::cli::import_cmd {
namespace {

struct DocumentTexts {
  std::string_view damaged;         // path
  std::string_view version_prefix;  // then version, supported version, path
};

constexpr DocumentTexts kRegistryTexts{ctx::kImportRegistryCorrupt, "导入模型注册表版本 "};
constexpr DocumentTexts kIgnoreTexts{ctx::kImportIgnoreListCorrupt, "导入忽略清单版本 "};

template <class Document>
CommandResult<Document> load_document(const fs::path& file, const DocumentTexts& texts) {
  auto bytes = platform::read_whole_file(file);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return Document{};
    return std::unexpected(CommandError(bytes.error().message())
                               .wrap(fmt::format(fmt::runtime(ctx::kReadFileFailed), file.string())));
  }
  auto doc = records::parse_record_text<Document>(*bytes);
  if (!doc) {
    return std::unexpected(
        CommandError(doc.error().context).wrap(fmt::format(fmt::runtime(texts.damaged), file.string())));
  }
  if (doc->version > records::kImportStoreVersion) {
    return std::unexpected(
        CommandError(fmt::format("{}{} 高于本程序支持的 {}（请升级 ardvex）：{}", texts.version_prefix,
                                 doc->version, records::kImportStoreVersion, file.string())));
  }
  return doc;
}

CommandResult<fs::path> profile_dir() {
  auto dir = resolve_active_profile_dir();
  if (!dir) return std::unexpected(CommandError(dir.error()));
  return *dir;
}

CommandResult<> write_registry(const fs::path& dir, const records::ImportedModelsStore& store) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(CommandError(ec.message()));
  const fs::path file = dir / kRegistryFile;
  const fs::path temp = dir / (std::string(kRegistryFile) + ".tmp");
  {
    auto out = platform::create_truncate(temp, 0644);
    std::error_code write_ec =
        out ? platform::write_all(*out, records::write_record_pretty(store)) : out.error();
    if (!write_ec && out) write_ec = platform::fsync_file(*out);
    if (!write_ec && out) write_ec = out->close();
    if (write_ec) {
      return std::unexpected(CommandError(write_ec.message())
                                 .wrap(fmt::format(fmt::runtime(ctx::kWriteFileFailed), temp.string())));
    }
  }
  fs::rename(temp, file, ec);
  if (ec) {
    return std::unexpected(CommandError(ec.message())
                               .wrap(fmt::format(fmt::runtime(ctx::kRenameIntoPlaceFailed), file.string())));
  }
  return {};
}

// Load, change, write when changed: all under the registry's lock.
template <class Change>
CommandResult<bool> change_registry(Change&& change) {
  auto dir = profile_dir();
  if (!dir) return std::unexpected(dir.error());
  auto lock = acquire_exclusive_file_lock(*dir / (std::string(kRegistryFile) + ".lock"), kRegistryBusy);
  if (!lock) return std::unexpected(CommandError(lock.error()));
  auto store = load_imported_models_from(*dir / kRegistryFile);
  if (!store) return std::unexpected(store.error());
  if (!change(store->models)) return false;
  if (auto written = write_registry(*dir, *store); !written) return std::unexpected(written.error());
  return true;
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec_a;
  std::error_code ec_b;
  const auto ca = fs::canonical(a, ec_a);
  const auto cb = fs::canonical(b, ec_b);
  return !ec_a && !ec_b && ca == cb;
}

// The path of `file` below `root`, when it lies there (as written, or once
// links in either are resolved).
std::optional<fs::path> path_below(const fs::path& file, const fs::path& root) {
  std::error_code file_ec;
  std::error_code root_ec;
  const fs::path resolved_file = fs::weakly_canonical(file, file_ec);
  const fs::path resolved_root = fs::weakly_canonical(root, root_ec);
  fs::path plain_root = root.lexically_normal();
  if (plain_root.has_relative_path() && plain_root.filename().empty()) plain_root = plain_root.parent_path();
  std::vector<std::pair<fs::path, fs::path>> forms{{file.lexically_normal(), plain_root}};
  if (!file_ec && !root_ec) forms.emplace_back(resolved_file, resolved_root);
  for (const auto& [f, r] : forms) {
    const fs::path relative = f.lexically_relative(r);
    if (!relative.empty() && *relative.begin() != ".." && relative != ".") return relative;
  }
  return std::nullopt;
}

}  // namespace

CommandResult<records::ImportedModelsStore> load_imported_models_from(const fs::path& file) {
  return load_document<records::ImportedModelsStore>(file, kRegistryTexts);
}

CommandResult<records::ImportedModelsStore> load_imported_models() {
  auto dir = profile_dir();
  if (!dir) return std::unexpected(dir.error());
  return load_imported_models_from(*dir / kRegistryFile);
}

bool is_imported(std::string_view id) {
  auto store = load_imported_models();
  if (!store) return false;
  return std::any_of(store->models.begin(), store->models.end(),
                     [&](const records::ImportedModel& m) { return m.id == id; });
}

std::optional<records::ImportedModel> find_imported_model_in(
    const std::vector<records::ImportedModel>& models, std::string_view query) {
  for (const auto& m : models)
    if (m.id == query) return m;
  for (const auto& m : models)
    if (m.gguf_path == query) return m;
  for (const auto& m : models)
    if (same_file(m.gguf_path, fs::path(std::string(query)))) return m;
  return std::nullopt;
}

CommandResult<std::optional<records::ImportedModel>> find_imported_model(std::string_view query) {
  auto store = load_imported_models();
  if (!store) return std::unexpected(store.error());
  return find_imported_model_in(store->models, query);
}

std::optional<fs::file_time_type> imported_registry_mtime() {
  auto dir = resolve_active_profile_dir();
  if (!dir) return std::nullopt;
  std::error_code ec;
  const auto time = fs::last_write_time(*dir / kRegistryFile, ec);
  if (ec) return std::nullopt;
  return time;
}

CommandResult<> upsert_imported_model(const records::ImportedModel& entry) {
  if (!models::is_valid_model_name(entry.id))
    return std::unexpected(CommandError(fmt::format(fmt::runtime(kInvalidModelId), entry.id)));
  auto changed = change_registry([&](std::vector<records::ImportedModel>& models) {
    std::erase_if(models, [&](const records::ImportedModel& m) { return m.id == entry.id; });
    models.push_back(entry);
    return true;
  });
  if (!changed) return std::unexpected(changed.error());
  return {};
}

CommandResult<bool> set_imported_category(std::string_view id, std::string_view category) {
  return change_registry([&](std::vector<records::ImportedModel>& models) {
    const auto it = std::find_if(models.begin(), models.end(),
                                 [&](const records::ImportedModel& m) { return m.id == id; });
    if (it == models.end()) return false;
    it->category = std::string(category);
    return true;
  });
}

CommandResult<bool> remove_imported_model(std::string_view id) {
  return change_registry([&](std::vector<records::ImportedModel>& models) {
    return std::erase_if(models, [&](const records::ImportedModel& m) { return m.id == id; }) > 0;
  });
}

CommandResult<std::size_t> repoint_imported_models(const fs::path& old_root, const fs::path& new_root) {
  std::size_t changed = 0;
  auto written = change_registry([&](std::vector<records::ImportedModel>& models) {
    for (auto& m : models) {
      if (auto relative = path_below(fs::path(m.gguf_path), old_root)) {
        m.gguf_path = (new_root / *relative).string();
        ++changed;
      }
    }
    return changed > 0;
  });
  if (!written) return std::unexpected(written.error());
  return changed;
}

CommandResult<records::ImportIgnoreStore> load_import_ignore_list(const fs::path& dir) {
  return load_document<records::ImportIgnoreStore>(dir / kIgnoreFile, kIgnoreTexts);
}

CommandResult<records::ImportIgnoreStore> load_import_ignore_list() {
  auto dir = profile_dir();
  if (!dir) return std::unexpected(dir.error());
  return load_import_ignore_list(*dir);
}

CommandResult<std::uint64_t> modify_import_ignore_list(const std::vector<std::string>& paths, bool add) {
  auto dir = profile_dir();
  if (!dir) return std::unexpected(dir.error());
  auto lock = acquire_exclusive_file_lock(*dir / (std::string(kIgnoreFile) + ".lock"), kIgnoreBusy);
  if (!lock) return std::unexpected(CommandError(lock.error()));
  auto store = load_import_ignore_list(*dir);
  if (!store) return std::unexpected(store.error());
  std::uint64_t changed = 0;
  for (const std::string& path : paths) {
    if (add) {
      if (std::find(store->paths.begin(), store->paths.end(), path) != store->paths.end()) continue;
      store->paths.push_back(path);
      ++changed;
    } else if (std::erase(store->paths, path) > 0) {
      ++changed;
    }
  }
  if (changed == 0) return changed;
  const fs::path file = *dir / kIgnoreFile;
  if (auto written = write_file_atomically(file, records::write_record_pretty(*store)); !written) {
    return std::unexpected(CommandError(written.error().context)
                               .wrap(fmt::format(fmt::runtime(ctx::kWriteFileFailed), file.string())));
  }
  return changed;
}

}  // namespace ardvex::cli::import_cmd
