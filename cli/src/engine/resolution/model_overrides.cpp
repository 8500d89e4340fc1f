#include "engine/resolution/model_overrides.hpp"

#include <filesystem>
#include <vector>

#include "ardvex/common/profiles.hpp"
#include "ardvex/records/import_records.hpp"
#include "common/text_format.hpp"
#include "engine/resolution/registry.hpp"
#include "engine/resolution/store_directory.hpp"

namespace ardvex::resolution {
namespace fs = std::filesystem;
using settings::ModelSettings;

namespace {

constexpr std::string_view kCustomBaseNotInCatalog = "专属模型「{}」的底模 {} 不在精选库，无法解析适用参数集";
constexpr std::string_view kUnknownModelId =
    "未知模型 id: {}（`ardvex list` 查精选库；`ardvex finetune models` 查微调专属模型；`ardvex import list` "
    "查本机导入模型）";
constexpr std::string_view kResolveWarning =
    "警告：解析模型 {} 的参数覆盖键失败，本次用默认参数（你设过的覆盖不会生效）：{}";
constexpr std::string_view kStoreWarning =
    "警告：读每模型参数库失败（可能已损坏），本次用默认参数、你设过的覆盖不会生效：{}\n      可用 `ardvex "
    "config model show {}` 复查；参数库是当前 profile 目录下的 ardvex.sqlite";

ParamTarget catalog_target(const CatalogEntry& entry) {
  return {entry.run_id, entry.defaults, entry.category};
}

bool same_path(const fs::path& entry_path, std::string_view given) {
  return entry_path.string() == given ||
         same_model_file(entry_path, fs::path(std::string(given)));
}

// The entry with this id, else the first whose model file is the named one.
template <class Entry, class PathOf>
const Entry* find_by_id_then_file(const std::vector<Entry>& entries, std::string_view name, PathOf path_of) {
  for (const Entry& e : entries) {
    if (e.id == name) return &e;
  }
  for (const Entry& e : entries) {
    if (same_path(path_of(e), name)) return &e;
  }
  return nullptr;
}

}  // namespace

std::expected<ParamTarget, ParamTargetError> resolve_param_target(std::string_view id) {
  const StoreModelDirectory directory;
  if (auto entry = directory.find_catalog_model(id)) return catalog_target(*entry);

  auto customs = directory.load_custom_models();
  if (!customs) return std::unexpected(ParamTargetError{customs.error(), std::nullopt});
  const auto* custom = find_by_id_then_file(*customs, id, [](const auto& c) { return c.gguf_path; });
  if (custom) {
    auto base = directory.find_catalog_model(custom->base_id);
    if (!base)
      return std::unexpected(
          ParamTargetError{cli::format_text(kCustomBaseNotInCatalog, custom->id, custom->base_id), custom->id});
    return ParamTarget{custom->id, base->defaults, base->category};
  }

  auto profile = resolve_active_profile_dir();
  if (!profile) return std::unexpected(ParamTargetError{profile.error().context, std::nullopt});
  auto imported = records::load_imported_models_store(*profile / "imported-models.json");
  if (!imported) return std::unexpected(ParamTargetError{imported.error().context, std::nullopt});
  const auto* found =
      find_by_id_then_file(imported->models, id, [](const auto& m) { return fs::path(m.gguf_path); });
  if (found) {
    Category category = Category::Chat;
    if (found->category) {
      category = parse_model_category(*found->category);
      if (category == Category::Other) category = Category::Chat;
    }
    return ParamTarget{found->id, std::nullopt, category};
  }
  return std::unexpected(ParamTargetError{cli::format_text(kUnknownModelId, id), std::string(id)});
}

std::optional<ModelSettings> read_user_param_overrides(std::string_view id, std::ostream& err) {
  std::string key;
  if (auto target = resolve_param_target(id)) {
    key = target->key;
  } else if (target.error().own_key) {
    key = *target.error().own_key;
  } else {
    err << cli::format_text(kResolveWarning, id, target.error().message) << '\n';
    err.flush();
    return std::nullopt;
  }
  // Paths and other texts that cannot be a settings key have no row.
  if (!settings::is_valid_settings_model_id(key)) return std::nullopt;
  auto store = settings::open_model_settings_store();
  std::optional<ModelSettings> row;
  std::string failure;
  if (!store) {
    failure = store.error().context;
  } else if (auto got = settings::get_model_settings(*store, key)) {
    row = *got;
  } else {
    failure = got.error().context;
  }
  if (!failure.empty()) {
    err << cli::format_text(kStoreWarning, failure, id) << '\n';
    err.flush();
    return std::nullopt;
  }
  return row;
}

GenerationParams effective_sampling_params(std::string_view id, std::ostream& err) {
  return merge_generation_params(std::nullopt, read_user_param_overrides(id, err), {},
                                             kRunBuiltins);
}

std::pair<uint64_t, uint32_t> run_ocr_asr_limits(std::string_view id, bool speech, std::ostream& err) {
  return ocr_asr_limits(std::nullopt, read_user_param_overrides(id, err), speech ? 2048 : 4096,
                                    16384);
}

uint32_t run_embedding_context(std::string_view id, std::ostream& err) {
  return effective_n_ctx(std::nullopt, read_user_param_overrides(id, err), 8192);
}

}  // namespace ardvex::resolution
