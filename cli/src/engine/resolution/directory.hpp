// What model resolution needs to know about the model library: the curated
// catalog, the fine-tuned and imported model registries, and the store that
// locates and fetches files. The worker, the memory guard and the capability
// matrix ask through this one interface, so the library can plug in behind it
// (`StoreModelDirectory` in resolution/store_directory.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ardvex/models/store_locate.hpp"
#include "ardvex/settings/model_settings.hpp"

namespace ardvex::resolution {

// Task kinds of catalog models, in their fixed order.
enum class Category { Chat, CodeAgent, Embed, Ocr, Asr, Translate, Other };

// "chat", "embed", "asr" or "ocr"; nothing for other names.
std::optional<Category> parse_task_kind(std::string_view name);
// Every category name; "other" for anything else.
Category parse_model_category(std::string_view name);
// The Chinese label of a task kind used in messages.
std::string_view task_display_label(Category category);

// One curated catalog entry, as far as resolution reads it.
struct CatalogEntry {
  std::string id;
  std::string run_id;  // "family:variant"
  Category category = Category::Chat;
  std::string note;
  bool ready = true;  // downloadable: ready and without placeholder sources
  bool companion = false;
  bool accepts_images = false;
  bool is_asr = false;
  bool is_onnx_ocr = false;
  bool has_diarization_set = false;           // declares segmentation, speaker-embedding and PLDA parts
  std::optional<std::string> engine_too_old;  // the refusal when this engine is too old
  uint64_t expected_bytes = 0;                // saturating sum of the expected files
  settings::ModelSettings defaults;           // factory parameter defaults
  // A translation model's prompt template (promptZh).
  std::optional<std::string> translation_template;
};

struct CustomModelEntry {
  std::string id;
  std::string base_id;
  std::filesystem::path gguf_path;
};

struct ImportedModelEntry {
  std::string id;
  std::filesystem::path path;
  std::optional<std::string> category;  // the recorded capability name
};

// The outcome of naming a model on the command line or in a request.
struct NotInstalled {
  CatalogEntry entry;
};
using ModelArgument = std::variant<std::filesystem::path, NotInstalled>;

inline constexpr std::string_view kModelFileMissing = "模型文件不存在：{}";

class ModelDirectory {
 public:
  virtual ~ModelDirectory() = default;

  // By id, run id or alias, ignoring ASCII case.
  virtual std::optional<CatalogEntry> find_catalog_model(std::string_view name) const = 0;
  virtual std::optional<CustomModelEntry> lookup_custom_model(std::string_view name) const = 0;
  virtual std::optional<ImportedModelEntry> lookup_imported_model(std::string_view name) const = 0;
  // A path to an existing file, or a catalog or installed model.
  virtual std::expected<ModelArgument, std::string> resolve_model_argument(std::string_view name) const = 0;
  virtual std::expected<std::filesystem::path, std::string> fetch_and_locate_weights(
      const CatalogEntry& entry) const = 0;
  virtual bool is_model_installed(std::string_view id) const = 0;
  // is_model_installed of each id, for listings that ask about a whole
  // catalog: a directory may resolve what they share only once.
  virtual std::vector<bool> are_models_installed(std::span<const std::string> ids) const;
  // The main weights file of an installed model.
  virtual std::optional<std::filesystem::path> find_local_gguf(std::string_view id) const = 0;
  virtual std::expected<void, std::string> fetch_model(const CatalogEntry& entry) const = 0;
  // The refusal of the frontier download gate without prior consent.
  virtual std::optional<std::string> refuse_frontier_download(const CatalogEntry& entry) const = 0;
  virtual bool model_relocation_in_progress(std::string_view id) const = 0;
  virtual std::optional<std::filesystem::path> locate_model_projector(
      std::string_view id, std::optional<std::string_view> fallback) const = 0;
  virtual bool model_dir_has_projector(std::string_view name) const = 0;
  virtual std::optional<std::string> default_catalog_model_for_task(Category category) const = 0;
  // Every built-in catalog entry, in catalog order.
  virtual std::vector<CatalogEntry> builtin_catalog_models() const = 0;
  virtual std::expected<std::vector<CustomModelEntry>, std::string> load_custom_models() const = 0;
  // The import registry read now; a damaged file is an error, not an empty list.
  virtual std::expected<std::vector<ImportedModelEntry>, std::string> load_imported_models() const = 0;
  // The installed extra parts of a speech model; none when any is missing.
  virtual std::optional<std::filesystem::path> locate_diarization_files(std::string_view id) const = 0;
  virtual std::optional<std::filesystem::path> locate_punctuation_files(std::string_view id) const = 0;
  virtual std::optional<models::AlignerFiles> locate_aligner_assets(std::string_view id) const = 0;
};

// The file-path part of model arguments shared by every directory: an
// existing file is taken as it is; a text that looks like a path but names
// nothing fails with the missing-file message; anything else is not a path.
std::optional<std::expected<ModelArgument, std::string>> resolve_path_argument(std::string_view name);
// Contains a path separator or ends in ".gguf" (any case).
bool looks_like_path(std::string_view name);

}  // namespace ardvex::resolution
