// The scan of other local tools' model folders for GGUF files that can be
// imported: the Ollama store, LM Studio's two folders and the HuggingFace and
// ModelScope download caches. Read-only and never failing: a folder, file or
// manifest that cannot be read is skipped. Directory walks stop at depth 32
// and never follow links to directories, so link cycles cannot trap them;
// Ollama layer digests are checked before they become part of a path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardvex::models {

enum class ImportSource : std::uint8_t { Ollama = 0, LmStudio = 1, HuggingFace = 2, ModelScope = 3 };

// "ollama", "lmstudio", "hf", "modelscope": appended to make ids unique.
std::string_view import_source_tag(ImportSource source);
// "ollama", "LM Studio", "HuggingFace", "ModelScope": listings and the registry.
std::string_view import_source_display_name(ImportSource source);
// The text trimmed and lower-cased against the words `--source` accepts.
bool import_source_matches(ImportSource source, std::string_view text);

struct ScannedModel {
  std::string name;            // display name
  std::string quant;           // may be empty
  std::filesystem::path path;  // as found, not resolved through links
  std::string suggested_id;
  std::uint64_t size_bytes = 0;  // of the file the path resolves to
  ImportSource source = ImportSource::Ollama;
  bool operator==(const ScannedModel&) const = default;
};

struct ImportScanRoots {
  std::filesystem::path ollama;
  std::filesystem::path lmstudio_first;
  std::filesystem::path lmstudio_second;
  std::filesystem::path huggingface;
  std::filesystem::path modelscope;
};

// From the environment and the home directory, taken as they stand.
ImportScanRoots resolve_import_scan_roots();

// Whether a run id is already used by something other than this candidate
// (the catalog is always consulted besides it).
using ImportIdTaken = std::function<bool(std::string_view id, const ScannedModel& candidate)>;

// `slug` when free, else `<base>-<tag>`, else `<base>[-<tag>]-2` … `-999`,
// else `-import` appended without a check. `taken` says which ids are used.
std::string unique_import_id(std::string_view slug, std::string_view tag,
                             const std::function<bool(std::string_view)>& taken);
bool catalog_knows_id(std::string_view id);

std::vector<ScannedModel> scan_third_party_model_dirs(const ImportIdTaken& taken = {});
std::vector<ScannedModel> scan_import_roots(const ImportScanRoots& roots, const ImportIdTaken& taken = {});

std::vector<std::filesystem::path> collect_files_below(const std::filesystem::path& dir);
std::vector<std::filesystem::path> collect_gguf_files(const std::filesystem::path& dir);
std::vector<ScannedModel> scan_ollama_store(const std::filesystem::path& root, const ImportIdTaken& taken);
std::vector<ScannedModel> scan_lmstudio_models(const std::filesystem::path& root, const ImportIdTaken& taken);
std::vector<ScannedModel> scan_hf_hub_cache(const std::filesystem::path& root, const ImportIdTaken& taken);
std::vector<ScannedModel> scan_modelscope_cache(const std::filesystem::path& root,
                                                const ImportIdTaken& taken);
std::optional<ScannedModel> make_scanned_model(ImportSource source, std::string name, std::string quant,
                                               const std::filesystem::path& path, const ImportIdTaken& taken);

// "sha256:" and 64 lower-case hex digits.
bool is_ollama_layer_digest(std::string_view digest);

}  // namespace ardvex::models
