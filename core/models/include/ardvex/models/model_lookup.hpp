// Finding the catalog entry a text names (id, run id or alias ignoring ASCII
// case, then a family shorthand), the questions callers ask of it, and the
// engine policy: whether this engine is new enough for a model. An exact
// match in the list the process started with always wins; entries that only
// a cache file written later knows are found through the snapshot list.
// A shorthand resolves to its entry before the engine requirement is judged,
// so a shorthand never slips past a requirement.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/models/catalog_model.hpp"

namespace ardvex::models {

// First exact match in the list, else the shorthand's entry.
const CatalogModel* find_in_list(std::span<const CatalogModel> list, std::string_view text);

const CatalogModel* find_catalog_model(std::string_view text);

// "chat" -> chat and code_agent; "embed", "asr", "ocr" -> themselves; else empty. Case-sensitive.
std::vector<Category> parse_task_kind(std::string_view task);
// The first ready, non-companion entry of the categories that is installed,
// else the first such entry at all.
std::optional<std::string> default_catalog_model_for_categories(
    std::span<const Category> categories, const std::function<bool(std::string_view)>& is_installed);

bool catalog_model_is_asr(std::string_view text);
bool catalog_model_is_onnx_ocr(std::string_view text);
bool catalog_model_accepts_images(std::string_view text);
bool entry_accepts_images(const CatalogModel& entry);

enum class EngineVerdict : std::uint8_t { satisfied = 0, too_old = 1, unrecognised = 2 };

struct EngineCheck {
  bool known = false;
  bool frontier = false;
  bool ready = false;
  EngineVerdict verdict = EngineVerdict::satisfied;
  bool operator==(const EngineCheck&) const = default;
};

struct EngineVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const EngineVersion&) const = default;
};

inline constexpr std::array<std::string_view, 2> kEngineNames{"ardvex", "ardvex-engine"};
inline constexpr std::string_view kEngineVersion = "0.4.9";
inline constexpr std::array<std::string_view, 5> kEngineFeatures{"gguf", "mtmd", "ort-ocr", "ort-asr", "ds4"};

std::optional<EngineVersion> parse_engine_version(std::string_view text);
EngineVerdict evaluate_engine_requirement(const CatalogModel& entry);
bool engine_requirement_met(const CatalogModel& entry);
// Judged on the entry the text names, exactly or as a shorthand.
EngineCheck catalog_engine_requirement(std::string_view text);
std::optional<std::string> engine_too_old_error(std::string_view model_text);
// "{model} 需要更新版本的 ardvex 才能{action}——请升级到最新版 ardvex 后重试。"
std::string engine_too_old_message(std::string_view model_text, std::string_view action);
inline constexpr std::string_view kActionRun = "运行";
inline constexpr std::string_view kActionDownload = "下载";

}  // namespace ardvex::models
