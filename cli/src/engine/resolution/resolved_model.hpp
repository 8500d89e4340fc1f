// The one road from a model name to what it means, shared by `ardvex run`
// and the server's worker: which catalog entry, fine-tuned or imported model
// or file the name became, its kind, what blocks it, and (in a second step
// that touches the store) its weights or the catalog entry still to fetch.
// Callers decide only what to do with the answer: `run` asks the user before
// a download, the worker refuses oversized ones, and each words its own
// refusals.
//
// Invariants: identifying a model reads the registries (cached) and the
// relocation records, never the store; only `locate_model_weights` looks
// for files, so a model that is already resident costs no store walk.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/resolution/directory.hpp"

namespace ardvex::resolution {

inline constexpr std::string_view kModelRelocating =
    "模型 {} 正在移动到另一块盘，或上次移动尚未完成——完成后请重试";

enum class ModelSource { Catalog, FineTuned, Imported, Name };

// Why a model cannot run, whatever the caller does about files.
enum class ModelBlocker {
  None,
  Companion,     // a helper of another model, never run on its own
  EngineTooOld,  // `blocker_text` holds the catalog's refusal
  Relocating,    // a move between store roots is under way or unfinished
};

struct ResolvedModel {
  std::string requested;  // the name as asked
  std::string id;         // catalog run id, fine-tuned or imported id, else the name
  ModelSource source = ModelSource::Name;
  std::optional<CatalogEntry> catalog;  // the catalog's entry for the name itself
  std::optional<CustomModelEntry> fine_tuned;
  std::optional<ImportedModelEntry> imported;
  // A catalog model's kind; a fine-tuned model's base kind; an imported
  // model's recorded kind; unknown otherwise.
  std::optional<Category> category;
  bool onnx = false;  // served by the ONNX OCR or speech back ends, not a GGUF file
  ModelBlocker blocker = ModelBlocker::None;
  std::string blocker_text;

  // Filled by `locate_model_weights`: the GGUF file to load, or the catalog
  // entry to fetch first.
  std::optional<std::filesystem::path> weights;
  std::optional<CatalogEntry> to_download;
};

ResolvedModel resolve_model(const ModelDirectory& directory, std::string_view name);

// A fine-tuned or imported model's file comes from its registry entry; any
// other name goes through the store and the file system. Fails with the
// store's text (an unknown name, a missing file).
std::expected<void, std::string> locate_model_weights(const ModelDirectory& directory, ResolvedModel& model);

// What people read for a model argument: a path's file name, else the name.
std::string model_display_name(std::string_view model);

}  // namespace ardvex::resolution
