// The model directory of this machine: the catalog list of the process
// (built-in, or the accepted cached catalog), the installed models of the
// store roots, and the fine-tuned and imported model registries of the
// active profile. Paths to existing files resolve as they are.
//
// Invariants: installed state and file locations are read from the store on
// every call, never cached; the registries are read through caches that
// reload when their file changes and keep the last good list when it breaks.
// The store is only asked about names that are valid model names, so a name
// from a request never walks outside a store root. A catalog model that is
// not installed is downloaded into the store when asked to fetch it.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/models/catalog_model.hpp"
#include "engine/resolution/directory.hpp"
#include "engine/resolution/fetch_display.hpp"
#include "engine/resolution/registry.hpp"

namespace ardvex::resolution {

inline constexpr std::string_view kFrontierPrecheckRefused = "前沿模型「{}」暂不满足下载条件——{}：{}";
inline constexpr std::string_view kFrontierNeedsConsent =
    "前沿模型「{}」需要你确认风险后才能下载：请在终端里运行 `ardvex download {}` "
    "手动确认；自动化/后台环境不会自动下载这类模型（或加 `-y`/`--yes` 跳过确认）。";
inline constexpr std::string_view kMemoryPrecheckLabel = "内存";
inline constexpr std::string_view kCustomRegistryReadFailed = "读 {} 失败: {}";

// What resolution reads of one catalog entry. `name` is the text the entry
// was looked up by; the engine refusal names it.
CatalogEntry catalog_entry_of(const models::CatalogModel& model, std::string_view name);

class StoreModelDirectory : public ModelDirectory {
 public:
  StoreModelDirectory();
  explicit StoreModelDirectory(FetchDisplay display);
  ~StoreModelDirectory() override;

  std::optional<CatalogEntry> find_catalog_model(std::string_view name) const override;
  std::optional<CustomModelEntry> lookup_custom_model(std::string_view name) const override;
  std::optional<ImportedModelEntry> lookup_imported_model(std::string_view name) const override;
  std::expected<ModelArgument, std::string> resolve_model_argument(std::string_view name) const override;
  std::expected<std::filesystem::path, std::string> fetch_and_locate_weights(
      const CatalogEntry& entry) const override;
  bool is_model_installed(std::string_view id) const override;
  // The store roots are resolved once for the whole list.
  std::vector<bool> are_models_installed(std::span<const std::string> ids) const override;
  std::optional<std::filesystem::path> find_local_gguf(std::string_view id) const override;
  std::expected<void, std::string> fetch_model(const CatalogEntry& entry) const override;
  std::optional<std::string> refuse_frontier_download(const CatalogEntry& entry) const override;
  bool model_relocation_in_progress(std::string_view id) const override;
  std::optional<std::filesystem::path> locate_model_projector(
      std::string_view id, std::optional<std::string_view> fallback) const override;
  bool model_dir_has_projector(std::string_view name) const override;
  std::optional<std::string> default_catalog_model_for_task(Category category) const override;
  std::vector<CatalogEntry> builtin_catalog_models() const override;
  std::expected<std::vector<CustomModelEntry>, std::string> load_custom_models() const override;
  std::expected<std::vector<ImportedModelEntry>, std::string> load_imported_models() const override;
  std::optional<std::filesystem::path> locate_diarization_files(std::string_view id) const override;
  std::optional<std::filesystem::path> locate_punctuation_files(std::string_view id) const override;
  std::optional<models::AlignerFiles> locate_aligner_assets(std::string_view id) const override;

 private:
  struct Registries;
  Registries& registries() const;

  // Runs one fetch with the display's hooks.
  template <class Fetch>
  auto fetch_with_display(Fetch&& fetch) const;

  FetchDisplay display_;
  mutable std::once_flag registries_once_;
  mutable std::unique_ptr<Registries> registries_;
};

}  // namespace ardvex::resolution
