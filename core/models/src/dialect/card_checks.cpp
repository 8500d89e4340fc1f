// Checks that a parsed card must pass, and its conversion to a catalog entry.
#include <fmt/format.h>

#include <set>

#include "ardvex/common/quoted.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/models/model_card.hpp"

namespace ardvex::models {
namespace {

// Empty once Unicode white space is removed at both ends.
bool is_blank(std::string_view text) {
  return trim_unicode_ws_start(text).empty();
}

bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::unexpected<CardError> invalid(std::string field, std::string reason) {
  return std::unexpected(CardError::invalid(std::move(field), std::move(reason)));
}

bool run_id_is_valid(std::string_view run_id) {
  const auto colon = run_id.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!is_id_segment(run_id.substr(colon + 1))) return false;
  std::string_view family = run_id.substr(0, colon);
  while (true) {
    const auto slash = family.find('/');
    const std::string_view piece = family.substr(0, slash);
    if (!is_id_segment(piece) || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    family.remove_prefix(slash + 1);
  }
}

DownloadSource to_download_source(const Source& s) {
  return {s.type, s.user + "/" + s.repo};
}

ModelPart make_part(const std::vector<Source>& sources, const std::vector<ExpectedBlob>& blobs) {
  ModelPart part;
  for (const Source& s : sources) part.sources.push_back(to_download_source(s));
  if (!sources.empty()) part.include = sources.front().include;
  part.expected_blobs = blobs;
  return part;
}

}  // namespace

std::string CardError::display() const {
  if (kind == Kind::parse) return "model.yaml 解析失败: " + text;
  return "model.yaml 字段 `" + field + "` 非法: " + reason;
}

std::string CardError::debug() const {
  if (kind == Kind::parse) return "Parse(" + quoted(text, QuoteStyle::Debug) + ")";
  return "Invalid { field: " + quoted(field, QuoteStyle::Debug) +
         ", reason: " + quoted(reason, QuoteStyle::Debug) + " }";
}

bool is_id_segment(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

CardResult<void> check_sources(std::span<const Source> sources, std::string_view label) {
  if (sources.empty()) return invalid(fmt::format("{}.sources", label), "须 ≥1 源");
  for (std::size_t k = 0; k < sources.size(); ++k) {
    const Source& s = sources[k];
    if (s.type != "modelscope" && s.type != "huggingface" && s.type != "mirror") {
      return invalid(fmt::format("{}.sources[{}].type", label, k),
                     "source type 须 modelscope/huggingface/mirror");
    }
    if (is_blank(s.user) || is_blank(s.repo)) {
      return invalid(fmt::format("{}.sources[{}]", label, k), "source user/repo 不可空");
    }
  }
  return {};
}

CardResult<void> check_expected_blobs(std::span<const ExpectedBlob> blobs, std::string_view label) {
  for (std::size_t j = 0; j < blobs.size(); ++j) {
    const ExpectedBlob& b = blobs[j];
    if (!is_hex_digest(b.sha256)) {
      return invalid(fmt::format("{}[{}].sha256", label, j), "内容 digest 须为 64 位十六进制 sha256");
    }
    if (is_blank(b.path)) return invalid(fmt::format("{}[{}].path", label, j), "blob path 不可空");
    if (b.size == 0) return invalid(fmt::format("{}[{}].size", label, j), "blob size 不可为 0");
    for (std::size_t earlier = 0; earlier < j; ++earlier) {
      if (blobs[earlier].path == b.path)
        return invalid(fmt::format("{}[{}].path", label, j), "同组内 blob path 重复");
    }
  }
  return {};
}

CardResult<void> validate_card(const ModelYaml& card) {
  const Xardvex& x = card.x_ardvex;
  if (!run_id_is_valid(x.run_id)) return invalid("x-ardvex.runId", "须为 family:variant 形态");
  if (x.tasks.empty()) return invalid("x-ardvex.tasks", "至少一个任务能力");
  if (card.base.empty()) return invalid("base", "至少一个候选");

  for (std::size_t i = 0; i < card.base.size(); ++i) {
    const Base& base = card.base[i];
    if (is_blank(base.key)) return invalid(fmt::format("base[{}].key", i), "候选 key 不可空");
    if (i == 0 && !base.components.empty()) {
      if (!base.expected_blobs.empty() || !base.sources.empty()) {
        return invalid("base[0]",
                       "components 与顶层 expectedBlobs/sources 二选一（bundle 用 components·单仓用顶层）");
      }
      std::set<std::string, std::less<>> file_names;
      for (std::size_t j = 0; j < base.components.size(); ++j) {
        const Component& component = base.components[j];
        const std::string blobs_label = fmt::format("base[{}].components[{}].expectedBlobs", i, j);
        if (component.expected_blobs.empty()) return invalid(blobs_label, "bundle 部件须 ≥1 blob");
        if (auto ok = check_expected_blobs(component.expected_blobs, blobs_label); !ok) return ok;
        for (const ExpectedBlob& blob : component.expected_blobs) {
          if (!file_names.emplace(expected_blob_file_name(blob)).second) {
            return invalid(blobs_label, "blob basename 跨部件重复（装配落同一目录须唯一）");
          }
        }
        if (auto ok = check_sources(component.sources, fmt::format("base[{}].components[{}]", i, j)); !ok)
          return ok;
      }
      continue;
    }
    if (i > 0 && !base.components.empty()) {
      return invalid(
          fmt::format("base[{}].components", i),
          "components 仅可在 base[0]（to_catalog_model 只取首候选·非首候选的 components 会被静默丢弃）");
    }
    if (auto ok = check_expected_blobs(base.expected_blobs, fmt::format("base[{}].expectedBlobs", i)); !ok)
      return ok;
    if (!x.adapter) {
      if (auto ok = check_sources(base.sources, fmt::format("base[{}]", i)); !ok) return ok;
    }
  }

  const MetadataOverrides& m = card.metadata_overrides;
  const std::pair<const char*, const std::optional<BoolOrMixed>*> flags[] = {
      {"vision", &m.vision},
      {"reasoning", &m.reasoning},
      {"trainedForToolUse", &m.trained_for_tool_use},
      {"fim", &m.fim}};
  for (const auto& [name, flag] : flags) {
    if (*flag && std::holds_alternative<std::string>(**flag) && std::get<std::string>(**flag) != "mixed") {
      return invalid(fmt::format("metadataOverrides.{}", name), "字符串值只允许 \"mixed\"");
    }
  }

  if (x.adapter) {
    if (auto ok = check_expected_blobs(x.adapter->expected_blobs, "adapter.expectedBlobs"); !ok) return ok;
  }
  const std::pair<const char*, const std::string*> accounts[] = {{"publisher", &x.provenance.publisher},
                                                                 {"packager", &x.provenance.packager},
                                                                 {"quantizer", &x.provenance.quantizer}};
  for (const auto& [name, value] : accounts) {
    if (is_blank(*value)) return invalid(fmt::format("x-ardvex.provenance.{}", name), "不可空");
  }
  if (x.provenance.source_trust != "official" && x.provenance.source_trust != "community") {
    return invalid("x-ardvex.provenance.sourceTrust", "须 official|community");
  }
  if (x.reviewed_license && is_blank(x.reviewed_license->id)) {
    return invalid("x-ardvex.reviewedLicense.id", "许可 id 不可空");
  }
  if (x.requires_engine && is_blank(x.requires_engine->engine)) {
    return invalid("x-ardvex.requiresEngine.engine", "engine 不可空");
  }
  return {};
}

CardResult<ModelYaml> parse_builtin_card(std::string_view text) {
  auto card = parse_model_yaml(text);
  if (!card) return card;
  if (auto ok = validate_card(*card); !ok) return std::unexpected(ok.error());
  return card;
}

CatalogModel to_catalog_model(const ModelYaml& card, std::string_view family_default_variant) {
  const Xardvex& x = card.x_ardvex;
  CatalogModel m;
  if (!card.base.empty()) {
    const Base& first = card.base.front();
    if (!first.components.empty()) {
      for (const Component& c : first.components) m.parts.push_back(make_part(c.sources, c.expected_blobs));
    } else {
      m.parts.push_back(make_part(first.sources, first.expected_blobs));
    }
  }
  for (const ModelPart& part : m.parts) {
    m.sources.insert(m.sources.end(), part.sources.begin(), part.sources.end());
    m.gguf_include.insert(m.gguf_include.end(), part.include.begin(), part.include.end());
    m.expected_blobs.insert(m.expected_blobs.end(), part.expected_blobs.begin(), part.expected_blobs.end());
  }

  const auto colon = x.run_id.find(':');
  if (colon != std::string::npos) {
    m.family = x.run_id.substr(0, colon);
    m.variant = x.run_id.substr(colon + 1);
  }
  if (!x.aliases.empty()) {
    m.id = x.aliases.front();
  } else {
    m.id = x.run_id;
    for (char& c : m.id) {
      if (c == ':') c = '-';
    }
  }
  m.tier = m.variant.substr(0, m.variant.find('-'));
  m.family_default = std::string(family_default_variant);
  m.params_default = x.params_default;
  m.tasks = x.tasks.empty() ? std::vector<Category>{Category::chat} : x.tasks;
  m.category = m.tasks.front();
  const auto& sizes = card.metadata_overrides.params_strings;
  m.params = sizes.empty() ? std::string() : sizes.front();
  m.enhances = x.enhances;
  m.note = x.note;
  m.aliases = x.aliases;
  m.requires_engine = x.requires_engine;
  m.translation = x.translation;
  m.reviewed_license = x.reviewed_license;
  m.min_mac_gb = x.min_mac_gb;
  m.ready = x.ready;
  m.companion = x.companion;
  m.frontier_add = x.frontier_add;
  m.experimental = x.experimental;
  const auto& vision = card.metadata_overrides.vision;
  m.multimodal = vision && std::holds_alternative<bool>(*vision) && std::get<bool>(*vision);
  return m;
}

std::unordered_map<std::string, MemoryTier> variant_tier_map(
    const std::map<std::string, std::vector<FeaturedYaml>>& section) {
  std::unordered_map<std::string, MemoryTier> tiers;
  for (const auto& [task, entries] : section) {
    for (const FeaturedYaml& entry : entries) {
      if (const auto tier = parse_memory_tier(entry.tier)) tiers.insert_or_assign(entry.variant, *tier);
    }
  }
  return tiers;
}

}  // namespace ardvex::models
