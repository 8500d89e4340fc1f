#include "ardvex/models/records.hpp"

#include <array>

#include "registry/word_table.hpp"

namespace ardvex::models {
namespace {

constexpr std::array<std::string_view, 6> kCategories{"chat", "code_agent", "embed",
                                                      "ocr",  "asr",        "translate"};
constexpr std::array<std::string_view, 3> kTiers{"entry", "main", "high"};

}  // namespace

std::string_view category_name(Category c) {
  return kCategories.at(static_cast<std::size_t>(c));
}
std::string_view memory_tier_name(MemoryTier t) {
  return kTiers.at(static_cast<std::size_t>(t));
}
std::span<const std::string_view> category_names() {
  return kCategories;
}
std::span<const std::string_view> memory_tier_names() {
  return kTiers;
}

std::optional<Category> parse_model_category(std::string_view text) {
  return parse_word<Category>(kCategories, text);
}

std::optional<MemoryTier> parse_memory_tier(std::string_view text) {
  return parse_word<MemoryTier>(kTiers, text);
}

}  // namespace ardvex::models
