// Finds the files of an installed model in its view directory: the main GGUF
// weights (first shard of a split model, preferred quantisation, else the
// largest file), the vision projector, the aligner's three parts and the
// ONNX parts of speech, punctuation, OCR and speaker models. Absence is
// always "nothing", never an error; nothing here writes or opens a model
// file. Directory walks follow links but never enter a folder twice.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ardvex/models/catalog_model.hpp"
#include "ardvex/models/expected_blob.hpp"

namespace ardvex::models {

struct AlignerFiles {
  std::filesystem::path backbone;
  std::filesystem::path projector;
  std::filesystem::path head;
  bool operator==(const AlignerFiles&) const = default;
};

struct OcrModelFiles {
  std::filesystem::path detector;
  std::filesystem::path recognizer;
  std::filesystem::path dictionary;
  bool operator==(const OcrModelFiles&) const = default;
};

bool is_gguf_file_name(std::string_view name);

inline constexpr std::string_view kNotGgufText = "不是有效的 GGUF 文件（可能损坏或不完整）";
// A file whose name says GGUF but whose first bytes are not the GGUF magic
// (or that cannot be read): the refusal naming it, so no caller hands it to
// the engine and reports a load failure instead.
std::optional<std::string> gguf_file_refusal(const std::filesystem::path& path);
std::optional<std::uint32_t> gguf_shard_index(std::string_view name);
bool is_projector_file(std::span<const ExpectedBlob> blobs, std::string_view name);
bool is_aligner_part_file(std::span<const ExpectedBlob> blobs, std::string_view name);

std::vector<std::filesystem::path> collect_weight_candidates(const std::filesystem::path& dir,
                                                             std::span<const ExpectedBlob> blobs);
std::vector<std::filesystem::path> collect_projector_candidates(const std::filesystem::path& dir,
                                                                std::span<const ExpectedBlob> blobs);
std::vector<std::filesystem::path> collect_files_named(const std::filesystem::path& dir,
                                                       std::string_view name);
std::optional<std::filesystem::path> find_unique_file_named(const std::filesystem::path& dir,
                                                            std::string_view name);
std::vector<std::string> list_gguf_file_names(const std::filesystem::path& dir);
std::optional<std::filesystem::path> choose_main_weights(std::span<const std::filesystem::path> candidates);
std::optional<std::filesystem::path> find_projector_in_dir(const std::filesystem::path& dir,
                                                           std::span<const ExpectedBlob> blobs);

// The same lookups on a given directory and expected-blob list.
std::optional<std::filesystem::path> find_main_weights_in(const std::filesystem::path& dir,
                                                          std::span<const ExpectedBlob> blobs);
std::optional<AlignerFiles> aligner_files_in(const std::filesystem::path& dir,
                                             std::span<const ExpectedBlob> blobs);
std::optional<OcrModelFiles> ocr_files_in(const std::filesystem::path& dir,
                                          std::span<const ExpectedBlob> blobs);
std::optional<std::filesystem::path> asr_dir_in(const std::filesystem::path& dir,
                                                std::span<const ExpectedBlob> blobs);
std::optional<std::filesystem::path> punctuation_dir_in(const std::filesystem::path& dir,
                                                        std::span<const ExpectedBlob> blobs);
std::optional<std::filesystem::path> diarization_dir_in(const std::filesystem::path& dir,
                                                        std::span<const ExpectedBlob> blobs);

// By model id: its view directory and its catalog entry's expected blobs.
std::vector<ExpectedBlob> catalog_expected_blobs(std::string_view model_id);
std::optional<std::filesystem::path> find_local_gguf(std::string_view model_id);
std::optional<std::filesystem::path> locate_llm_model_files(std::string_view model_id,
                                                            const std::optional<std::string>& base_model_id);
std::optional<AlignerFiles> locate_aligner_files(std::string_view model_id);
// The model's own aligner, else an installed companion aligner for its
// family that this engine can run.
std::optional<AlignerFiles> locate_aligner_or_companion(std::string_view model_id);
std::optional<std::filesystem::path> locate_asr_model_files(std::string_view model_id);
std::optional<std::filesystem::path> locate_punctuation_model_dir(std::string_view model_id);
std::optional<OcrModelFiles> locate_ocr_model_files(std::string_view model_id);
std::optional<std::filesystem::path> locate_diarization_model_files(std::string_view model_id);
bool has_uncatalogued_projector_pair(std::string_view model_id);

// Main weights of a model in one root by a name that need not be a catalog
// id: its manifest's weights view, else its folder, else a folder whose
// name equals it ignoring ASCII case.
std::optional<std::filesystem::path> find_installed_weights_in_root(const std::filesystem::path& store_path,
                                                                    std::string_view name);

struct ModelFound {
  std::filesystem::path path;
};
struct ModelNotInstalled {
  CatalogModel entry;
};
struct ModelArgumentError {
  std::string message;
};
using ModelArgument = std::variant<ModelFound, ModelNotInstalled, ModelArgumentError>;
ModelArgument resolve_model_argument(std::string_view argument);

}  // namespace ardvex::models
