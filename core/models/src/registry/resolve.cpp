#include <algorithm>

#include "ardvex/models/catalog_list.hpp"
#include "ardvex/models/catalog_placeholders.hpp"
#include "ardvex/models/catalog_predicates.hpp"
#include "ardvex/models/model_lookup.hpp"

namespace ardvex::models {
namespace {

const CatalogModel* exact_in(std::span<const CatalogModel> list, std::string_view text) {
  const auto it = std::find_if(list.begin(), list.end(),
                               [&](const CatalogModel& m) { return catalog_model_matches(m, text); });
  return it == list.end() ? nullptr : &*it;
}

const CatalogModel* shorthand_in(std::span<const CatalogModel> list, std::string_view text) {
  const auto at = resolve_catalog_shorthand(list, text);
  return at ? &list[*at] : nullptr;
}

bool stamp_changed() {
  return cached_catalog_stamp() != catalog_start_stamp();
}

}  // namespace

const CatalogModel* find_in_list(std::span<const CatalogModel> list, std::string_view text) {
  if (const CatalogModel* m = exact_in(list, text)) return m;
  return shorthand_in(list, text);
}

const CatalogModel* find_catalog_model(std::string_view text) {
  const auto& list = builtin_catalog_models();
  if (const CatalogModel* m = exact_in(list, text)) return m;
  const CatalogModel* shorthand = shorthand_in(list, text);
  if (!shorthand && stamp_changed()) return find_in_list(catalog_snapshot(cached_catalog_stamp()), text);
  return shorthand;
}

std::vector<Category> parse_task_kind(std::string_view task) {
  if (task == "chat") return {Category::chat, Category::code_agent};
  if (task == "embed") return {Category::embed};
  if (task == "asr") return {Category::asr};
  if (task == "ocr") return {Category::ocr};
  return {};
}

std::optional<std::string> default_catalog_model_for_categories(
    std::span<const Category> categories, const std::function<bool(std::string_view)>& is_installed) {
  const CatalogModel* first = nullptr;
  for (const CatalogModel& m : builtin_catalog_models()) {
    if (!catalog_entry_downloadable(m) || m.companion) continue;
    if (std::find(categories.begin(), categories.end(), m.category) == categories.end()) continue;
    if (is_installed(m.id)) return m.id;
    if (!first) first = &m;
  }
  if (first) return first->id;
  return std::nullopt;
}

bool catalog_model_is_asr(std::string_view text) {
  const CatalogModel* m = find_catalog_model(text);
  return m && variant_has_asr_blobs(*m);
}

bool catalog_model_is_onnx_ocr(std::string_view text) {
  const CatalogModel* m = find_catalog_model(text);
  return m && variant_has_ocr_blobs(*m);
}

bool entry_accepts_images(const CatalogModel& m) {
  if (m.companion || variant_has_ocr_blobs(m) || variant_has_asr_blobs(m)) return false;
  const bool projector =
      std::any_of(m.expected_blobs.begin(), m.expected_blobs.end(), [](const ExpectedBlob& b) {
        return b.consumer == Consumer::llamacpp_mmproj &&
               (!b.necessity || *b.necessity == Necessity::required);
      });
  if (projector) return true;
  if (m.category == Category::ocr || m.category == Category::asr) return true;
  return m.multimodal;
}

bool catalog_model_accepts_images(std::string_view text) {
  const CatalogModel* m = find_catalog_model(text);
  return m && entry_accepts_images(*m);
}

EngineCheck catalog_engine_requirement(std::string_view text) {
  const auto& list = builtin_catalog_models();
  const CatalogModel* m = stamp_changed() ? find_in_list(catalog_snapshot(cached_catalog_stamp()), text)
                                          : find_in_list(list, text);
  if (!m) return {};
  return {true, m->frontier, catalog_entry_downloadable(*m), evaluate_engine_requirement(*m)};
}

}  // namespace ardvex::models
