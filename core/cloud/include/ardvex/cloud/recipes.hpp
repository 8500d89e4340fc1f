// What the command line does with the service's fine-tuning recipes: the
// look-up of one recipe, the base model a recipe tunes, the label of its
// capability group and of its rows, and the local estimate of a job's cost
// in mc that the charge confirmation shows and may send as the ceiling.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ardvex/cloud/cloud_error.hpp"
#include "ardvex/records/cloud_records.hpp"

namespace ardvex::cloud {

inline constexpr std::string_view kNoSuchRecipe =
    "没有这个微调方案：{}——用 `ardvex finetune recipes` 查看可用方案";

CloudResult<records::Recipe> fetch_recipe(std::string_view recipe_id);
// The recipe's base id, or "(未知底模)" when the recipes cannot be read,
// the id is unknown or the recipe names no base.
std::string recipe_base_id(std::string_view recipe_id);
// mcBase ≤ 0: the recipe's static estimate; else the ceiling of
// mcBase + k × chars × mcPerKChar / 1000 (k = 5 for glossaries, 1 otherwise),
// saturated to the unsigned range.
std::uint64_t estimate_recipe_credits(const records::Recipe& recipe, std::uint64_t chars);
std::string_view row_unit_label(const records::Recipe& recipe);
std::string_view capability_label(std::string_view capability);
// An amount of mc as hours of compute with two decimals.
std::string format_mc_hours(std::uint64_t mc);

}  // namespace ardvex::cloud
