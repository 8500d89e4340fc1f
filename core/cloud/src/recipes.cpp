#include "ardvex/cloud/recipes.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "ardvex/cloud/finetune_api.hpp"
#include "ardvex/records/command_output.hpp"

namespace ardvex::cloud {

CloudResult<records::Recipe> fetch_recipe(std::string_view recipe_id) {
  auto recipes = fetch_recipes();
  if (!recipes) return std::unexpected(std::move(recipes.error()));
  for (records::Recipe& r : *recipes) {
    if (r.id == recipe_id) return std::move(r);
  }
  return cloud_fail(CloudErrc::Answer, fmt::format(fmt::runtime(kNoSuchRecipe), recipe_id));
}

std::string recipe_base_id(std::string_view recipe_id) {
  auto recipes = fetch_recipes();
  if (recipes) {
    for (const records::Recipe& r : *recipes) {
      if (r.id == recipe_id) return r.baseId.empty() ? std::string(records::kUnknownBaseModel) : r.baseId;
    }
  }
  return std::string(records::kUnknownBaseModel);
}

std::uint64_t estimate_recipe_credits(const records::Recipe& recipe, std::uint64_t chars) {
  if (!(recipe.mcBase > 0.0)) return recipe.estimatedMc;
  const double k = recipe.input.kind == kTermPairsKind ? 5.0 : 1.0;
  const double x = std::ceil(recipe.mcBase + k * static_cast<double>(chars) * recipe.mcPerKChar / 1000.0);
  if (std::isnan(x) || x <= 0.0) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

std::string_view row_unit_label(const records::Recipe& recipe) {
  return recipe.input.kind == kTermPairsKind ? "术语" : "样例";
}

std::string_view capability_label(std::string_view capability) {
  if (capability == "translate") return "翻译";
  if (capability == "transcribe") return "转录";
  if (capability == "ocr") return "识图";
  if (capability == "chat") return "对话";
  if (capability == "search") return "检索";
  if (capability == "code") return "编程";
  return capability;
}

std::string format_mc_hours(std::uint64_t mc) {
  return fmt::format("{:.2f}", static_cast<double>(mc) / 1000.0);
}

}  // namespace ardvex::cloud
