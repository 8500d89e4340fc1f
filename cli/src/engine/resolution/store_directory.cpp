#include "engine/resolution/store_directory.hpp"

#include <fmt/format.h>

#include <limits>
#include <system_error>

#include "ardvex/common/data_root.hpp"
#include "ardvex/common/log_text.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/models/catalog_list.hpp"
#include "ardvex/models/catalog_placeholders.hpp"
#include "ardvex/models/catalog_predicates.hpp"
#include "ardvex/models/fetch.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/models/models_root.hpp"
#include "ardvex/models/relocation_records.hpp"
#include "ardvex/models/store_installed.hpp"
#include "ardvex/models/store_leftovers.hpp"
#include "ardvex/models/store_locate.hpp"
#include "ardvex/models/store_paths.hpp"
#include "ardvex/models/store_roots.hpp"
#include "ardvex/records/cloud_records.hpp"
#include "ardvex/records/import_records.hpp"
#include "ardvex/records/json_writer.hpp"
#include "engine/memguard.hpp"

namespace ardvex::resolution {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCustomRegistryFile = "custom-models.json";
constexpr std::string_view kImportedRegistryFile = "imported-models.json";

Category category_of(models::Category c) {
  switch (c) {
    case models::Category::chat:
      return Category::Chat;
    case models::Category::code_agent:
      return Category::CodeAgent;
    case models::Category::embed:
      return Category::Embed;
    case models::Category::ocr:
      return Category::Ocr;
    case models::Category::asr:
      return Category::Asr;
    case models::Category::translate:
      return Category::Translate;
  }
  return Category::Other;
}

std::optional<models::Category> catalog_category_of(Category c) {
  switch (c) {
    case Category::Chat:
      return models::Category::chat;
    case Category::CodeAgent:
      return models::Category::code_agent;
    case Category::Embed:
      return models::Category::embed;
    case Category::Ocr:
      return models::Category::ocr;
    case Category::Asr:
      return models::Category::asr;
    case Category::Translate:
      return models::Category::translate;
    case Category::Other:
      break;
  }
  return std::nullopt;
}

settings::ModelSettings settings_of(const models::ModelParams& p) {
  return settings::ModelSettings{p.n_ctx, p.enable_thinking, p.temperature,    p.top_p,
                                 p.top_k, p.repeat_last_n,   p.repeat_penalty, p.max_output_tokens};
}

uint64_t expected_blob_sum(const models::CatalogModel& model) {
  uint64_t total = 0;
  for (const auto& blob : model.expected_blobs) {
    total = blob.size > std::numeric_limits<uint64_t>::max() - total ? std::numeric_limits<uint64_t>::max()
                                                                     : total + blob.size;
  }
  return total;
}

// The name under which the store keeps a model: the catalog id of a catalog
// model, else the name itself when it is a valid model name; nothing for
// paths and other texts that must not become a folder name.
std::optional<std::string> store_name(std::string_view name) {
  if (const auto* model = models::find_catalog_model(name)) return model->id;
  if (!models::model_id_to_file_stem(name)) return std::nullopt;
  return std::string(name);
}

std::expected<std::vector<CustomModelEntry>, std::string> read_custom_registry(const fs::path& file) {
  auto bytes = platform::read_whole_file(file);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::vector<CustomModelEntry>{};
    return std::unexpected(
        fmt::format(fmt::runtime(kCustomRegistryReadFailed), file.string(), bytes.error().message()));
  }
  auto store = records::parse_custom_models_store_json(*bytes);
  if (!store) {
    return std::unexpected(
        fmt::format("{}{}: {}", records::kCustomModelsDamaged, file.string(), store.error().context));
  }
  const fs::path models_root = models::resolve_models_root();
  std::vector<CustomModelEntry> entries;
  for (const auto& m : store->models) entries.push_back({m.id, m.base_id, models_root / m.id / m.gguf});
  return entries;
}

// A file the registry names. A path that is not UTF-8 was recorded with its
// bytes escaped; those bytes name the file when the text itself names none.
fs::path recorded_file(const std::string& text) {
  std::error_code ec;
  if (fs::exists(text, ec)) return text;
  if (auto bytes = records::unrecorded_bytes(text); bytes && fs::exists(*bytes, ec)) return *bytes;
  return text;
}

std::expected<std::vector<ImportedModelEntry>, std::string> read_imported_registry(const fs::path& file) {
  auto store = records::load_imported_models_store(file);
  if (!store) return std::unexpected(store.error().context);
  std::vector<ImportedModelEntry> entries;
  for (const auto& m : store->models) entries.push_back({m.id, recorded_file(m.gguf_path), m.category});
  return entries;
}

// An existing file of a registry entry, else the missing-file message.
std::expected<ModelArgument, std::string> registry_file(const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    if (auto refused = models::gguf_file_refusal(path)) return std::unexpected(*refused);
    return ModelArgument{path};
  }
  return std::unexpected(fmt::format(fmt::runtime(kModelFileMissing), log::shown_name(path.string())));
}

}  // namespace

CatalogEntry catalog_entry_of(const models::CatalogModel& model, std::string_view name) {
  CatalogEntry e;
  e.id = model.id;
  e.run_id = models::format_family_variant_run_id(model);
  e.category = category_of(model.category);
  e.note = model.note;
  e.ready = models::catalog_entry_downloadable(model);
  e.companion = model.companion;
  e.accepts_images = models::entry_accepts_images(model);
  e.is_asr = models::variant_has_asr_blobs(model);
  e.is_onnx_ocr = models::variant_has_ocr_blobs(model);
  e.has_diarization_set = models::variant_has_diarization_set(model);
  if (models::evaluate_engine_requirement(model) == models::EngineVerdict::too_old) {
    e.engine_too_old = models::engine_too_old_message(name, models::kActionRun);
  }
  e.expected_bytes = expected_blob_sum(model);
  e.defaults = settings_of(model.params_default);
  if (model.translation && !model.translation->prompt_zh.empty())
    e.translation_template = model.translation->prompt_zh;
  return e;
}

// The registry files of the active profile, found on first use. Without a
// profile folder both registries read as empty and loading reports why.
struct StoreModelDirectory::Registries {
  explicit Registries(const ProfileResult<fs::path>& profile_dir)
      : custom_file(profile_dir ? std::optional<fs::path>(*profile_dir / kCustomRegistryFile) : std::nullopt),
        imported_file(profile_dir ? std::optional<fs::path>(*profile_dir / kImportedRegistryFile)
                                  : std::nullopt),
        profile_error(profile_dir ? std::string() : profile_dir.error().context),
        custom(custom_file.value_or(fs::path()), read_custom_registry, kCustomRegistryUnreadable),
        imported(imported_file.value_or(fs::path()), read_imported_registry, kImportedRegistryUnreadable) {}

  std::optional<fs::path> custom_file;
  std::optional<fs::path> imported_file;
  std::string profile_error;
  RegistryCache<CustomModelEntry> custom;
  RegistryCache<ImportedModelEntry> imported;
};

StoreModelDirectory::StoreModelDirectory() = default;
StoreModelDirectory::StoreModelDirectory(FetchDisplay display) : display_(std::move(display)) {}
StoreModelDirectory::~StoreModelDirectory() = default;

StoreModelDirectory::Registries& StoreModelDirectory::registries() const {
  std::call_once(registries_once_,
                 [this] { registries_ = std::make_unique<Registries>(resolve_active_profile_dir()); });
  return *registries_;
}

std::optional<CatalogEntry> StoreModelDirectory::find_catalog_model(std::string_view name) const {
  const auto* model = models::find_catalog_model(name);
  if (!model) return std::nullopt;
  return catalog_entry_of(*model, name);
}

std::optional<CustomModelEntry> StoreModelDirectory::lookup_custom_model(std::string_view name) const {
  return registries().custom.find(name, [](const CustomModelEntry& e) { return e.gguf_path; });
}

std::optional<ImportedModelEntry> StoreModelDirectory::lookup_imported_model(std::string_view name) const {
  auto found = registries().imported.find(name, [](const ImportedModelEntry& e) { return e.path; });
  // Its store copy is half removed: gone for every command, as `rm` asked.
  if (found && models::removal_interrupted_in(models::find_model_store_path(found->id), found->id))
    return std::nullopt;
  return found;
}

std::expected<ModelArgument, std::string> StoreModelDirectory::resolve_model_argument(
    std::string_view name) const {
  if (auto as_path = resolve_path_argument(name)) return *as_path;
  if (auto custom = lookup_custom_model(name)) return registry_file(custom->gguf_path);
  if (auto imported = lookup_imported_model(name)) return registry_file(imported->path);
  auto found = models::resolve_model_argument(name);
  if (auto* weights = std::get_if<models::ModelFound>(&found)) return ModelArgument{weights->path};
  if (auto* missing = std::get_if<models::ModelNotInstalled>(&found)) {
    return ModelArgument{NotInstalled{catalog_entry_of(missing->entry, name)}};
  }
  return std::unexpected(std::get<models::ModelArgumentError>(found).message);
}

template <class Fetch>
auto StoreModelDirectory::fetch_with_display(Fetch&& fetch) const {
  auto fetched = fetch(display_.reporter);
  if (display_.ended) display_.ended();
  return fetched;
}

std::expected<fs::path, std::string> StoreModelDirectory::fetch_and_locate_weights(
    const CatalogEntry& entry) const {
  auto weights = fetch_with_display([&](const models::FetchReporter& reporter) {
    return models::locate_downloaded_weights(entry.id, reporter);
  });
  if (!weights) return std::unexpected(weights.error().context);
  return *weights;
}

std::expected<void, std::string> StoreModelDirectory::fetch_model(const CatalogEntry& entry) const {
  auto fetched = fetch_with_display(
      [&](const models::FetchReporter& reporter) { return models::locate_model_files(entry.id, reporter); });
  if (!fetched) return std::unexpected(fetched.error().context);
  return {};
}

bool StoreModelDirectory::is_model_installed(std::string_view id) const {
  return models::is_model_installed(id);
}

std::vector<bool> StoreModelDirectory::are_models_installed(std::span<const std::string> ids) const {
  const models::InstalledCheck check;
  std::vector<bool> out;
  out.reserve(ids.size());
  for (const std::string& id : ids) {
    const auto* entry = models::find_catalog_model(id);
    out.push_back(entry ? check.installed(*entry) : models::is_model_installed(id));
  }
  return out;
}

std::optional<fs::path> StoreModelDirectory::find_local_gguf(std::string_view id) const {
  const auto name = store_name(id);
  if (!name) return std::nullopt;
  return models::find_local_gguf(*name);
}

// The gate as the worker meets it: nobody can confirm, so a frontier model
// that passes the memory precheck still needs the user's consent elsewhere.
std::optional<std::string> StoreModelDirectory::refuse_frontier_download(const CatalogEntry& entry) const {
  const models::EngineCheck check = models::catalog_engine_requirement(entry.id);
  if (!check.known || !check.frontier || !check.ready) return std::nullopt;
  if (auto verdict = cli::memory_guard_precheck_with(entry.id, entry.expected_bytes,
                                                     cli::current_memory_guard_inputs())) {
    return fmt::format(fmt::runtime(kFrontierPrecheckRefused), entry.id, kMemoryPrecheckLabel, *verdict);
  }
  return fmt::format(fmt::runtime(kFrontierNeedsConsent), entry.id, entry.id);
}

bool StoreModelDirectory::model_relocation_in_progress(std::string_view id) const {
  return models::is_model_relocating(resolve_data_root(), id);
}

std::optional<fs::path> StoreModelDirectory::locate_model_projector(
    std::string_view id, std::optional<std::string_view> fallback) const {
  if (const auto own = store_name(id)) {
    if (auto projector = models::locate_llm_model_files(*own, std::nullopt)) return projector;
  }
  if (!fallback) return std::nullopt;
  const auto base = store_name(*fallback);
  if (!base) return std::nullopt;
  return models::locate_llm_model_files(*base, std::nullopt);
}

std::optional<fs::path> StoreModelDirectory::locate_diarization_files(std::string_view id) const {
  const auto name = store_name(id);
  return name ? models::locate_diarization_model_files(*name) : std::nullopt;
}

std::optional<fs::path> StoreModelDirectory::locate_punctuation_files(std::string_view id) const {
  const auto name = store_name(id);
  return name ? models::locate_punctuation_model_dir(*name) : std::nullopt;
}

std::optional<models::AlignerFiles> StoreModelDirectory::locate_aligner_assets(std::string_view id) const {
  const auto name = store_name(id);
  return name ? models::locate_aligner_or_companion(*name) : std::nullopt;
}

bool StoreModelDirectory::model_dir_has_projector(std::string_view name) const {
  if (models::find_catalog_model(name) || !models::model_id_to_file_stem(name)) return false;
  return !models::collect_projector_candidates(models::model_view_dir(name), {}).empty();
}

std::optional<std::string> StoreModelDirectory::default_catalog_model_for_task(Category category) const {
  const auto kind = catalog_category_of(category);
  if (!kind) return std::nullopt;
  std::vector<models::Category> kinds{*kind};
  if (category == Category::Chat) kinds.push_back(models::Category::code_agent);
  const auto id = models::default_catalog_model_for_categories(
      kinds, [](std::string_view candidate) { return models::is_model_installed(candidate); });
  if (!id) return std::nullopt;
  const auto* model = models::find_catalog_model(*id);
  return model ? models::format_family_variant_run_id(*model) : *id;
}

std::vector<CatalogEntry> StoreModelDirectory::builtin_catalog_models() const {
  std::vector<CatalogEntry> out;
  for (const auto& model : models::builtin_catalog_models()) out.push_back(catalog_entry_of(model, model.id));
  return out;
}

std::expected<std::vector<CustomModelEntry>, std::string> StoreModelDirectory::load_custom_models() const {
  const Registries& r = registries();
  if (!r.custom_file) return std::unexpected(r.profile_error);
  return read_custom_registry(*r.custom_file);
}

std::expected<std::vector<ImportedModelEntry>, std::string> StoreModelDirectory::load_imported_models()
    const {
  const Registries& r = registries();
  if (!r.imported_file) return std::unexpected(r.profile_error);
  return read_imported_registry(*r.imported_file);
}

}  // namespace ardvex::resolution
