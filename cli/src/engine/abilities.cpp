#include "engine/abilities.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "ardvex/common/config.hpp"
#include "ardvex/common/logging.hpp"

namespace ardvex::cli {

namespace {

using resolution::Category;

struct AbilityRowDef {
  const char* key;
  const char* label;
  std::array<std::optional<Category>, 2> accepts;
};

const std::array<AbilityRowDef, 6> kAbilities{{
    {"translate", "翻译", {Category::Translate, std::nullopt}},
    {"asr", "语音识别", {Category::Asr, std::nullopt}},
    {"ocr", "OCR", {Category::Ocr, std::nullopt}},
    {"chat", "通用对话", {Category::Chat, Category::CodeAgent}},
    {"embed", "嵌入检索", {Category::Embed, std::nullopt}},
    {"code_agent", "编程·Agent", {Category::CodeAgent, std::nullopt}},
}};

constexpr std::string_view kRegistryUnreadable =
    "读专属模型注册表失败，能力矩阵降级为仅精选已装（专属模型暂不计入）: {}";

bool accepts(const AbilityRowDef& row, Category category) {
  return std::find(row.accepts.begin(), row.accepts.end(), category) != row.accepts.end();
}

}  // namespace

std::vector<AbilityEntry> build_ability_entries(const std::vector<AbilityCandidate>& installed,
                                                const std::vector<Category>& finetuned,
                                                const std::map<std::string, std::string>& user_defaults) {
  std::vector<AbilityEntry> out;
  for (const auto& row : kAbilities) {
    AbilityEntry entry{row.key, row.label, false, std::nullopt};
    if (auto it = user_defaults.find(row.key); it != user_defaults.end()) {
      for (const auto& c : installed) {
        if (c.run_id == it->second && accepts(row, c.category)) {
          entry.model = c.run_id;
          break;
        }
      }
    }
    if (!entry.model) {
      for (const auto& c : installed) {
        if (accepts(row, c.category)) {
          entry.model = c.run_id;
          break;
        }
      }
    }
    entry.available = entry.model.has_value() || std::any_of(finetuned.begin(), finetuned.end(),
                                                             [&](Category c) { return accepts(row, c); });
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<AbilityEntry> build_abilities_matrix(const resolution::ModelDirectory& directory) {
  std::vector<AbilityCandidate> installed;
  std::vector<resolution::CatalogEntry> usable;
  for (auto& entry : directory.builtin_catalog_models()) {
    if (!entry.ready || entry.companion || !directory.is_model_installed(entry.run_id)) continue;
    installed.push_back({entry.run_id, entry.category});
    usable.push_back(std::move(entry));
  }

  std::vector<Category> finetuned;
  if (auto customs = directory.load_custom_models(); !customs) {
    log::warn("ardvex::abilities", fmt::format(fmt::runtime(kRegistryUnreadable), customs.error()));
  } else {
    for (const auto& custom : *customs) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(custom.gguf_path, ec)) continue;
      const auto base = directory.find_catalog_model(custom.base_id);
      if (!base) continue;
      if (base->accepts_images &&
          !directory.locate_model_projector(custom.id, std::string_view(custom.base_id))) {
        continue;
      }
      finetuned.push_back(base->category);
    }
  }

  std::map<std::string, std::string> defaults;
  if (auto config = load_config()) {
    for (const auto& [ability, model] : config->default_models) {
      const auto named = directory.find_catalog_model(model);
      if (!named) continue;
      for (const auto& entry : usable) {
        if (named->run_id == entry.run_id) {
          defaults[ability] = entry.run_id;
          break;
        }
      }
    }
  }
  return build_ability_entries(installed, finetuned, defaults);
}

std::vector<records::AbilityRow> ability_records(std::span<const AbilityEntry> entries) {
  std::vector<records::AbilityRow> rows;
  rows.reserve(entries.size());
  for (const AbilityEntry& e : entries) rows.push_back({e.ability, e.available, e.label, e.model});
  return rows;
}

}  // namespace ardvex::cli
