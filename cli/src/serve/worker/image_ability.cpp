#include "serve/worker/image_ability.hpp"

#include <fmt/format.h>

#include "ardvex/llamacpp/gguf_probe.hpp"
#include "serve/resolve.hpp"

namespace ardvex::serve {

std::string not_vision_message(std::string_view model_id) {
  return fmt::format(fmt::runtime(kNotVisionText), model_id);
}

bool model_needs_projector(const ModelDirectory& dir, const std::string& name) {
  const auto entry = dir.find_catalog_model(name);
  const auto custom = dir.lookup_custom_model(name);
  if (!entry && !custom) return dir.model_dir_has_projector(name);
  bool needs = entry && entry->accepts_images;
  if (custom) {
    const auto base = dir.find_catalog_model(custom->base_id);
    needs = needs || (base && base->accepts_images);
  }
  return needs;
}

namespace {

std::optional<std::filesystem::path> projector_of(const ModelDirectory& dir, const std::string& id) {
  const auto custom = dir.lookup_custom_model(id);
  return custom ? dir.locate_model_projector(id, std::string_view(custom->base_id))
                : dir.locate_model_projector(id, std::nullopt);
}

}  // namespace

bool model_sees_images(const ModelDirectory& dir, const std::string& id) {
  const auto projector = projector_of(dir, id);
  return projector && llamacpp::gguf_has_vision_encoder(*projector);
}

std::optional<std::string> image_refusal_before_decode(const ModelDirectory& dir,
                                                       const ModelPathPolicy& policy,
                                                       const std::optional<std::string>& requested,
                                                       const std::optional<std::string>& resident_id) {
  // Without the worker's fallback model a choice that needs it fails here,
  // and the worker, which knows it, answers instead.
  auto choice = choose_job_model(dir, policy, requested, "chat", resident_id, std::nullopt);
  if (!choice) return std::nullopt;
  // Nothing named and a resident model of another kind: the worker serves
  // the chat model it remembers, which only it knows.
  const bool unnamed = !requested || requested->find_first_not_of(" \t\r\n\f\v") == std::string::npos;
  if (unnamed && resident_id && choice->name != *resident_id) return std::nullopt;
  const ResolvedModel model = resolve_model(dir, choice->name);
  if (model.blocker != ModelBlocker::None) return std::nullopt;
  const std::string& id = model.id;
  const auto& entry = model.catalog;

  if (const auto projector = projector_of(dir, id)) {
    if (llamacpp::gguf_has_vision_encoder(*projector)) return std::nullopt;
    return not_vision_message(id);
  }
  // No projector: settled when the model is resident, or when it loads
  // without one from files already here (a download might bring one).
  const bool resident = resident_id && *resident_id == id;
  const bool awaits_download = entry && !dir.is_model_installed(id);
  if (resident || (!model_needs_projector(dir, id) && !awaits_download)) return not_vision_message(id);
  return std::nullopt;
}

}  // namespace ardvex::serve
