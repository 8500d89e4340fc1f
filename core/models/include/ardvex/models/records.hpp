// Value records shared by the catalog document, the model cards and the JSON
// catalog: tasks, featured tiers, download sources, generation defaults,
// translation languages, engine requirements and reviewed licences.
// Enumeration spellings are exact and case-sensitive; optional fields stay
// absent rather than taking a made-up default.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ardvex::models {

// The task a model serves; values are stable because records store them.
enum class Category : std::uint8_t { chat = 0, code_agent = 1, embed = 2, ocr = 3, asr = 4, translate = 5 };

// The tier at which a variant is featured.
enum class MemoryTier : std::uint8_t { entry = 0, main = 1, high = 2 };

std::string_view category_name(Category c);
std::string_view memory_tier_name(MemoryTier t);
// Spellings in enumeration order, for "expected one of" messages.
std::span<const std::string_view> category_names();
std::span<const std::string_view> memory_tier_names();

// Exact match of the spellings, case included; anything else is none.
std::optional<Category> parse_model_category(std::string_view text);
std::optional<MemoryTier> parse_memory_tier(std::string_view text);

struct DownloadSource {
  std::string provider;  // "huggingface" or "modelscope"; other texts are kept but unusable
  std::string repo;      // owner/name
  bool operator==(const DownloadSource&) const = default;
};

// Default generation parameters; an absent field leaves the choice to the next layer.
struct ModelParams {
  std::optional<std::uint32_t> n_ctx;
  std::optional<bool> enable_thinking;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::int32_t> top_k;
  std::optional<std::int32_t> repeat_last_n;
  std::optional<float> repeat_penalty;
  std::optional<std::uint64_t> max_output_tokens;
  bool operator==(const ModelParams&) const = default;
  bool all_absent() const { return *this == ModelParams{}; }
};

struct TranslationLang {
  std::string code;
  std::string zh;
  std::string en;
  bool operator==(const TranslationLang&) const = default;
};

struct TranslationMeta {
  std::vector<TranslationLang> langs;
  std::string prompt_zh;
  bool operator==(const TranslationMeta&) const = default;
};

struct RequiresEngine {
  std::string engine;
  std::vector<std::string> features;
  bool operator==(const RequiresEngine&) const = default;
};

struct ReviewedLicense {
  std::string id;
  bool commercial_use = false;
  std::optional<std::string> spdx;
  bool operator==(const ReviewedLicense&) const = default;
};

}  // namespace ardvex::models
