// A model directory for tests whose library knows no models: only paths to
// existing files resolve, every id fails with the unknown-model message, and
// nothing is ever installed or downloaded. Test doubles derive from it and
// override what their test needs; it touches no data root.
#pragma once

#include <fmt/format.h>

#include "engine/resolution/directory.hpp"

namespace ardvex::serve {

using namespace ardvex::resolution;  // NOLINT(google-build-using-namespace)

class LocalFileDirectory : public ModelDirectory {
 public:
  std::optional<CatalogEntry> find_catalog_model(std::string_view) const override { return std::nullopt; }
  std::optional<CustomModelEntry> lookup_custom_model(std::string_view) const override {
    return std::nullopt;
  }
  std::optional<ImportedModelEntry> lookup_imported_model(std::string_view) const override {
    return std::nullopt;
  }
  std::expected<ModelArgument, std::string> resolve_model_argument(std::string_view name) const override {
    if (auto as_path = resolve_path_argument(name)) return *as_path;
    return std::unexpected(
        fmt::format("未知模型: {}（`ardvex list` 查看精选库；或直接给 .gguf 路径）", name));
  }
  std::expected<std::filesystem::path, std::string> fetch_and_locate_weights(
      const CatalogEntry& entry) const override {
    return std::unexpected("no downloads in tests: " + entry.id);
  }
  bool is_model_installed(std::string_view) const override { return false; }
  std::optional<std::filesystem::path> find_local_gguf(std::string_view) const override {
    return std::nullopt;
  }
  std::expected<void, std::string> fetch_model(const CatalogEntry& entry) const override {
    return std::unexpected("no downloads in tests: " + entry.id);
  }
  std::optional<std::string> refuse_frontier_download(const CatalogEntry&) const override {
    return std::nullopt;
  }
  bool model_relocation_in_progress(std::string_view) const override { return false; }
  std::optional<std::filesystem::path> locate_model_projector(
      std::string_view, std::optional<std::string_view>) const override {
    return std::nullopt;
  }
  bool model_dir_has_projector(std::string_view) const override { return false; }
  std::optional<std::string> default_catalog_model_for_task(Category) const override { return std::nullopt; }
  std::vector<CatalogEntry> builtin_catalog_models() const override { return {}; }
  std::expected<std::vector<CustomModelEntry>, std::string> load_custom_models() const override {
    return std::vector<CustomModelEntry>{};
  }
  std::expected<std::vector<ImportedModelEntry>, std::string> load_imported_models() const override {
    return std::vector<ImportedModelEntry>{};
  }
  std::optional<std::filesystem::path> locate_diarization_files(std::string_view) const override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> locate_punctuation_files(std::string_view) const override {
    return std::nullopt;
  }
  std::optional<models::AlignerFiles> locate_aligner_assets(std::string_view) const override {
    return std::nullopt;
  }
};

}  // namespace ardvex::serve
