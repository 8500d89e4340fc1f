// A model library for tests: catalog entries, fine-tuned and imported models
// and installed files held in maps, with the fetches it was asked for.
#pragma once

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/resolution/directory.hpp"

namespace ardvex::serve::test {

using namespace ardvex::resolution;  // NOLINT(google-build-using-namespace)

class FakeDirectory : public ModelDirectory {
 public:
  std::vector<CatalogEntry> catalog;
  std::map<std::string, std::filesystem::path> installed;  // run id -> weights
  std::vector<CustomModelEntry> custom;
  std::vector<ImportedModelEntry> imported;
  std::set<std::string> relocating;
  std::map<std::string, std::filesystem::path> projectors;  // model id -> projector
  std::map<Category, std::string> catalog_defaults;
  std::filesystem::path download_dir;
  std::optional<std::string> custom_registry_error;
  std::optional<std::string> imported_registry_error;
  mutable std::vector<std::string> fetched;
  std::map<std::string, std::filesystem::path> diarization_sets;  // model id -> folder
  std::map<std::string, std::filesystem::path> punctuation_dirs;  // model id -> folder

  std::optional<CatalogEntry> find_catalog_model(std::string_view name) const override {
    for (const auto& e : catalog) {
      if (e.id == name || e.run_id == name) return e;
    }
    return std::nullopt;
  }
  std::optional<CustomModelEntry> lookup_custom_model(std::string_view name) const override {
    for (const auto& e : custom) {
      if (e.id == name || e.gguf_path == std::filesystem::path(std::string(name))) return e;
    }
    return std::nullopt;
  }
  std::optional<ImportedModelEntry> lookup_imported_model(std::string_view name) const override {
    for (const auto& e : imported) {
      if (e.id == name || e.path == std::filesystem::path(std::string(name))) return e;
    }
    return std::nullopt;
  }
  std::expected<ModelArgument, std::string> resolve_model_argument(std::string_view name) const override {
    if (auto as_path = resolve_path_argument(name)) return *as_path;
    if (auto entry = find_catalog_model(name)) {
      if (auto it = installed.find(entry->run_id); it != installed.end()) return ModelArgument{it->second};
      return ModelArgument{NotInstalled{*entry}};
    }
    return std::unexpected("未知模型: " + std::string(name));
  }
  std::expected<std::filesystem::path, std::string> fetch_and_locate_weights(
      const CatalogEntry& entry) const override {
    fetched.push_back(entry.run_id);
    auto path = download_dir / "fetched.gguf";
    std::ofstream(path) << "GGUF";
    return path;
  }
  bool is_model_installed(std::string_view id) const override { return installed.count(std::string(id)) > 0; }
  std::optional<std::filesystem::path> find_local_gguf(std::string_view id) const override {
    if (auto it = installed.find(std::string(id)); it != installed.end()) return it->second;
    return std::nullopt;
  }
  std::expected<void, std::string> fetch_model(const CatalogEntry& entry) const override {
    fetched.push_back(entry.run_id);
    return {};
  }
  std::optional<std::string> refuse_frontier_download(const CatalogEntry&) const override {
    return std::nullopt;
  }
  bool model_relocation_in_progress(std::string_view id) const override {
    return relocating.count(std::string(id)) > 0;
  }
  std::optional<std::filesystem::path> locate_model_projector(
      std::string_view id, std::optional<std::string_view> fallback) const override {
    if (auto it = projectors.find(std::string(id)); it != projectors.end()) return it->second;
    if (fallback) {
      if (auto it = projectors.find(std::string(*fallback)); it != projectors.end()) return it->second;
    }
    return std::nullopt;
  }
  bool model_dir_has_projector(std::string_view name) const override {
    return projectors.count(std::string(name)) > 0;
  }
  std::optional<std::string> default_catalog_model_for_task(Category category) const override {
    if (auto it = catalog_defaults.find(category); it != catalog_defaults.end()) return it->second;
    return std::nullopt;
  }
  std::vector<CatalogEntry> builtin_catalog_models() const override { return catalog; }
  std::expected<std::vector<CustomModelEntry>, std::string> load_custom_models() const override {
    if (custom_registry_error) return std::unexpected(*custom_registry_error);
    return custom;
  }
  std::expected<std::vector<ImportedModelEntry>, std::string> load_imported_models() const override {
    if (imported_registry_error) return std::unexpected(*imported_registry_error);
    return imported;
  }
  std::optional<std::filesystem::path> locate_diarization_files(std::string_view id) const override {
    if (auto it = diarization_sets.find(std::string(id)); it != diarization_sets.end()) return it->second;
    return std::nullopt;
  }
  std::optional<std::filesystem::path> locate_punctuation_files(std::string_view id) const override {
    if (auto it = punctuation_dirs.find(std::string(id)); it != punctuation_dirs.end()) return it->second;
    return std::nullopt;
  }
  std::optional<models::AlignerFiles> locate_aligner_assets(std::string_view) const override {
    return std::nullopt;
  }
};

inline CatalogEntry catalog_entry(std::string run_id, Category category) {
  CatalogEntry e;
  e.id = run_id;
  e.run_id = std::move(run_id);
  e.category = category;
  return e;
}

}  // namespace ardvex::serve::test
