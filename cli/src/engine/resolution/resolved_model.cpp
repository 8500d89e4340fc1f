#include "engine/resolution/resolved_model.hpp"

#include <algorithm>
#include <variant>

namespace ardvex::resolution {

namespace fs = std::filesystem;

namespace {

std::optional<Category> category_of(const ModelDirectory& directory, const ResolvedModel& model) {
  if (model.catalog) return model.catalog->category;
  if (model.fine_tuned) {
    if (auto base = directory.find_catalog_model(model.fine_tuned->base_id)) return base->category;
    return std::nullopt;
  }
  if (model.imported && model.imported->category) return parse_model_category(*model.imported->category);
  return std::nullopt;
}

}  // namespace

ResolvedModel resolve_model(const ModelDirectory& directory, std::string_view name) {
  ResolvedModel model;
  model.requested = std::string(name);
  model.id = model.requested;
  model.catalog = directory.find_catalog_model(name);
  if (model.catalog) {
    model.source = ModelSource::Catalog;
    model.id = model.catalog->run_id;
    model.onnx = model.catalog->is_onnx_ocr || model.catalog->is_asr;
  } else if ((model.fine_tuned = directory.lookup_custom_model(name))) {
    model.source = ModelSource::FineTuned;
    model.id = model.fine_tuned->id;
  } else if ((model.imported = directory.lookup_imported_model(name))) {
    model.source = ModelSource::Imported;
    model.id = model.imported->id;
  }
  model.category = category_of(directory, model);

  if (model.catalog && model.catalog->companion) {
    model.blocker = ModelBlocker::Companion;
  } else if (model.catalog && model.catalog->engine_too_old) {
    model.blocker = ModelBlocker::EngineTooOld;
    model.blocker_text = *model.catalog->engine_too_old;
  } else if (directory.model_relocation_in_progress(model.id)) {
    model.blocker = ModelBlocker::Relocating;
  }
  return model;
}

std::expected<void, std::string> locate_model_weights(const ModelDirectory& directory, ResolvedModel& model) {
  model.weights.reset();
  model.to_download.reset();
  if (model.fine_tuned) {
    model.weights = model.fine_tuned->gguf_path;
    return {};
  }
  if (model.imported) {
    model.weights = model.imported->path;
    return {};
  }
  auto argument = directory.resolve_model_argument(model.id);
  if (!argument) return std::unexpected(argument.error());
  if (auto* path = std::get_if<fs::path>(&*argument)) {
    model.weights = *path;
  } else {
    model.to_download = std::get<NotInstalled>(*argument).entry;
  }
  return {};
}

std::string model_display_name(std::string_view model) {
  const bool slashes = model.find('/') != std::string_view::npos;
  if (!slashes && model.find('\\') == std::string_view::npos) return std::string(model);
  std::string normalized(model);
  // A backslash separates only where no slash does: in a path with slashes
  // it belongs to the name (the "\xe9" of an escaped byte, say).
  if (!slashes) std::replace(normalized.begin(), normalized.end(), '\\', '/');
  const std::filesystem::path p(normalized);
  // A model file is named by its file: the files of one folder are
  // different models, and tables group them by this name.
  std::string name = p.filename().string();
  if (name.empty()) name = p.parent_path().filename().string();
  return name.empty() ? std::string(model) : name;
}

}  // namespace ardvex::resolution
