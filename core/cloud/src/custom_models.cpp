#include "ardvex/cloud/custom_models.hpp"

#include <fmt/format.h>

#include <system_error>

#include "ardvex/common/platform.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/common/quoted.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/models/models_root.hpp"
#include "ardvex/records/record_io.hpp"

namespace ardvex::cloud {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxIdBytes = 128;
constexpr std::string_view kForbiddenChars = "\"*:<>?|";

fs::path sibling(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += std::string(suffix);
  return out;
}

std::unexpected<CloudError> invalid_id(std::string_view id) {
  return cloud_fail(CloudErrc::Registry, std::string(kInvalidCustomModelId) + quoted(id, QuoteStyle::Debug));
}

// Loads, lets `change` edit the store and saves it when `change` says so, all
// under the registry lock.
template <class Change>
CloudResult<void> change_store(Change&& change) {
  auto lock = lock_custom_model_registry();
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto store = load_custom_model_store();
  if (!store) return std::unexpected(std::move(store.error()));
  if (!change(*store)) return {};
  return save_custom_model_store(*store);
}

}  // namespace

bool is_valid_custom_model_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdBytes) return false;
  if (id.find('/') != std::string_view::npos || id.find('\\') != std::string_view::npos) return false;
  if (id.find("..") != std::string_view::npos || id.front() == '.') return false;
  if (!is_valid_utf8(id)) return false;
  for (std::size_t pos = 0; pos < id.size();) {
    const Utf8Char c = decode_utf8_lossy(id, pos);
    if (c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point <= 0x9F)) return false;
    if (c.code_point < 0x80 &&
        kForbiddenChars.find(static_cast<char>(c.code_point)) != std::string_view::npos)
      return false;
    pos += c.length;
  }
  return trim_unicode_ws(id).size() == id.size();
}

bool is_catalog_model_id(std::string_view id) {
  return models::find_catalog_model(id) != nullptr;
}

CloudResult<fs::path> custom_models_registry_path() {
  auto dir = resolve_active_profile_dir();
  if (!dir) return cloud_fail(CloudErrc::Profile, std::move(dir.error().context));
  return *dir / kCustomModelsFile;
}

CloudResult<records::CustomModelStore> load_custom_model_store() {
  auto path = custom_models_registry_path();
  if (!path) return std::unexpected(std::move(path.error()));
  auto text = platform::read_whole_file(*path);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return records::CustomModelStore{};
    return cloud_fail(CloudErrc::Io, fmt::format("读 {} 失败", path->string()), text.error().message());
  }
  auto store = records::parse_custom_models_store_json(*text);
  if (!store) {
    return cloud_fail(CloudErrc::Io, std::string(records::kCustomModelsDamaged) + path->string(),
                      store.error().context);
  }
  return std::move(*store);
}

CloudResult<void> save_custom_model_store(const records::CustomModelStore& store) {
  auto path = custom_models_registry_path();
  if (!path) return std::unexpected(std::move(path.error()));
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  const fs::path temp = sibling(*path, ".tmp");
  {
    auto out = platform::create_truncate(temp, 0644);
    std::error_code cause =
        out ? platform::write_all(*out, records::write_record_pretty(store)) : out.error();
    if (!cause && out) cause = out->close();
    if (cause) return cloud_fail(CloudErrc::Io, fmt::format("写 {} 失败", temp.string()), cause.message());
  }
  fs::rename(temp, *path, ec);
  if (ec) return cloud_fail(CloudErrc::Io, fmt::format("就位 {} 失败", path->string()), ec.message());
  return {};
}

CloudResult<FileLock> lock_custom_model_registry() {
  auto path = custom_models_registry_path();
  if (!path) return std::unexpected(std::move(path.error()));
  auto lock = acquire_exclusive_file_lock(sibling(*path, ".lock"), kRegistryBusy);
  if (!lock) return cloud_fail(CloudErrc::Registry, std::move(lock.error().context));
  return std::move(*lock);
}

CloudResult<void> register_custom_model(records::CustomModel model) {
  if (!is_valid_custom_model_id(model.id)) return invalid_id(model.id);
  if (is_catalog_model_id(model.id))
    return cloud_fail(CloudErrc::Registry, fmt::format(fmt::runtime(kCatalogIdClash), model.id));
  return change_store([&](records::CustomModelStore& store) {
    std::erase_if(store.models, [&](const records::CustomModel& m) { return m.id == model.id; });
    store.models.push_back(std::move(model));
    return true;
  });
}

CloudResult<std::optional<records::CustomModel>> lookup_custom_model_entry(std::string_view id) {
  auto store = load_custom_model_store();
  if (!store) return std::unexpected(std::move(store.error()));
  for (records::CustomModel& m : store->models) {
    if (m.id == id) return std::optional<records::CustomModel>(std::move(m));
  }
  return std::optional<records::CustomModel>();
}

CloudResult<void> remove_custom_model(std::string_view id, std::ostream& err) {
  auto found = lookup_custom_model_entry(id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return cloud_fail(CloudErrc::Registry, std::string(kNoSuchCustomModel) + std::string(id));
  // A hand-edited registry may hold an id such as "../x": it must never
  // become the folder that is deleted.
  if (!is_valid_custom_model_id(id)) return invalid_id(id);

  const fs::path dir = custom_model_dir(id);
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return cloud_fail(CloudErrc::Io,
                      fmt::format("清理 {} 失败（注册项保留，可重试 rm）：{}", dir.string(), ec.message()));
  }
  auto changed = change_store([&](records::CustomModelStore& store) {
    return std::erase_if(store.models, [&](const records::CustomModel& m) { return m.id == id; }) > 0;
  });
  if (!changed) return changed;
  err << "已删除专属模型「" << id << "」\n";
  return {};
}

fs::path custom_model_dir(std::string_view id) {
  return models::resolve_models_root() / fs::path(std::string(id));
}

fs::path custom_model_gguf_path(const records::CustomModel& model) {
  return custom_model_dir(model.id) / model.gguf;
}

bool custom_model_gguf_exists(const records::CustomModel& model) {
  std::error_code ec;
  return fs::is_regular_file(custom_model_gguf_path(model), ec);
}

std::uint8_t custom_model_base_capability(const records::CustomModel& model) {
  const auto* entry = models::find_catalog_model(model.base_id);
  if (!entry) return kUnknownCapability;
  return static_cast<std::uint8_t>(entry->category);
}

std::optional<fs::file_time_type> custom_models_change_stamp() {
  auto path = custom_models_registry_path();
  if (!path) return std::nullopt;
  std::error_code ec;
  const auto stamp = fs::last_write_time(*path, ec);
  if (ec) return std::nullopt;
  return stamp;
}

}  // namespace ardvex::cloud
