// The import registries of the active profile: imported-models.json (models
// taken in from other tools' folders or plain files, run under ids of their
// own) and import-ignored.json (model files hidden from the import listing).
// Both are a versioned `Store`; version 1 is the highest this program reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ardvex/records/codec.hpp"
#include "ardvex/records/read_error.hpp"

namespace ardvex::records {

struct ImportedModel {
  std::string id;
  std::string name;
  std::string source;  // "ollama", "LM Studio", "HuggingFace", "ModelScope" or "本地文件"
  std::string quant;
  std::optional<std::string> category;
  std::string gguf_path;
  std::string sha256;
  std::uint64_t bytes = 0;
  std::uint64_t imported_at = 0;  // whole seconds
  bool operator==(const ImportedModel&) const = default;
};

struct ImportedModelsStore {
  std::uint32_t version = 1;
  std::vector<ImportedModel> models;
  bool operator==(const ImportedModelsStore&) const = default;
};

struct ImportIgnoreStore {
  std::uint32_t version = 1;
  std::vector<std::string> paths;
  bool operator==(const ImportIgnoreStore&) const = default;
};

inline constexpr std::uint32_t kImportStoreVersion = 1;

// Loads the registry file: a missing file is an empty store of version 1; a
// file that cannot be read, does not parse or has a newer version is an
// error whose text names the path (the parse error follows as the cause).
RecordResult<ImportedModelsStore> load_imported_models_store(const std::filesystem::path& path);

template <>
struct RecordTraits<ImportedModel> {
  using R = ImportedModel;
  static constexpr std::string_view expecting = "struct ImportedModel";
  static constexpr auto members = std::tuple{
      member("id", &R::id),         member("name", &R::name),         member("source", &R::source),
      member("quant", &R::quant),   member("category", &R::category), member("gguf_path", &R::gguf_path),
      member("sha256", &R::sha256), member("bytes", &R::bytes),       member("imported_at", &R::imported_at),
  };
};

template <>
struct RecordTraits<ImportedModelsStore> {
  static constexpr std::string_view expecting = "struct Store";
  static constexpr auto members = std::tuple{
      member("version", &ImportedModelsStore::version, kDefaulted),
      member("models", &ImportedModelsStore::models, kDefaulted),
  };
};

template <>
struct RecordTraits<ImportIgnoreStore> {
  static constexpr std::string_view expecting = "struct Store";
  static constexpr auto members = std::tuple{
      member("version", &ImportIgnoreStore::version, kDefaulted),
      member("paths", &ImportIgnoreStore::paths, kDefaulted),
  };
};

}  // namespace ardvex::records
