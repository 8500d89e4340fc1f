#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <set>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/models/model_lookup.hpp"

namespace ardvex::models {
namespace {

constexpr std::string_view kTarget = "ardvex_models::registry::policy";
constexpr std::string_view kSpace = " \t\n\r\f\v";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}


std::optional<std::uint64_t> read_u64(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || ptr != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// Engine texts warned about once per process.
void warn_once(const std::string& engine_text) {
  static std::mutex mutex;
  static std::set<std::string> warned;
  {
    std::lock_guard lock(mutex);
    if (!warned.insert(engine_text).second) return;
  }
  log::warn(kTarget, fmt::format("模型 requiresEngine.engine `{}` "
                                 "无法解析为最低引擎版本（保守当作本引擎不满足：拒下载、已装仍可运行）",
                                 engine_text));
}

bool has_prerelease(std::string_view version) {
  const auto dash = version.find('-');
  return dash != std::string_view::npos && dash < version.find('+');
}

}  // namespace

std::optional<EngineVersion> parse_engine_version(std::string_view text) {
  text = trim(text);
  text = trim(text.substr(0, text.find_first_of("-+")));
  if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t parts[3] = {0, 0, 0};
  for (int i = 0;; ++i) {
    if (i == 3) return std::nullopt;  // a fourth piece
    const auto dot = text.find('.');
    const auto value = read_u64(text.substr(0, dot));
    if (!value) return std::nullopt;
    parts[i] = *value;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return EngineVersion{parts[0], parts[1], parts[2]};
}

EngineVerdict evaluate_engine_requirement(const CatalogModel& entry) {
  if (!entry.requires_engine) return EngineVerdict::satisfied;
  const std::string& raw = entry.requires_engine->engine;
  const std::string_view engine = trim(raw);
  std::string_view name, version;
  if (const auto ge = engine.find(">="); ge != std::string_view::npos) {
    name = trim(engine.substr(0, ge));
    version = engine.substr(ge + 2);
    version.remove_prefix(std::min(version.find_first_not_of(kSpace), version.size()));
  } else if (const auto cut = engine.find_first_of(" \t\n\r\f\v@"); cut != std::string_view::npos) {
    name = trim(engine.substr(0, cut));
    version = engine.substr(cut);
    version.remove_prefix(std::min(version.find_first_not_of(" \t\n\r\f\v@"), version.size()));
  } else {
    version = engine;
  }
  const bool ours = name.empty() || std::any_of(kEngineNames.begin(), kEngineNames.end(),
                                                [&](std::string_view n) { return equals_ignore_ascii_case(n, name); });
  const auto required = ours ? parse_engine_version(trim(version)) : std::nullopt;
  if (!required) {
    warn_once(raw);
    return EngineVerdict::unrecognised;
  }
  const EngineVersion mine = *parse_engine_version(kEngineVersion);
  if (mine < *required) return EngineVerdict::too_old;
  if (mine == *required && has_prerelease(kEngineVersion)) return EngineVerdict::too_old;
  const auto& features = entry.requires_engine->features;
  const bool all = std::all_of(features.begin(), features.end(), [](const std::string& f) {
    return std::any_of(kEngineFeatures.begin(), kEngineFeatures.end(),
                       [&](std::string_view mine_f) { return equals_ignore_ascii_case(mine_f, f); });
  });
  return all ? EngineVerdict::satisfied : EngineVerdict::too_old;
}

bool engine_requirement_met(const CatalogModel& entry) {
  return evaluate_engine_requirement(entry) == EngineVerdict::satisfied;
}

std::string engine_too_old_message(std::string_view model_text, std::string_view action) {
  return fmt::format("{} 需要更新版本的 ardvex 才能{}——请升级到最新版 ardvex 后重试。", model_text, action);
}

std::optional<std::string> engine_too_old_error(std::string_view model_text) {
  const EngineCheck check = catalog_engine_requirement(model_text);
  if (check.known && check.verdict == EngineVerdict::too_old)
    return engine_too_old_message(model_text, kActionRun);
  return std::nullopt;
}

}  // namespace ardvex::models
