#include "views/models/model_groups.hpp"

#include <QString>
#include <algorithm>
#include <cmath>
#include <limits>
#include <fmt/format.h>
#include <set>
#include <span>

#include "app/model_list_helpers.hpp"
#include "common/text_helpers.hpp"
#include "ardvex/common/utf8.hpp"

namespace ardvex::desktop {
namespace {

std::string lower(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

}  // namespace

std::vector<ModelGroup> group_catalog_rows(const std::vector<ModelEntryView>& rows) {
  std::vector<ModelGroup> groups;
  for (const ModelEntryView& row : rows) {
    if (row.family.empty() || row.tier.empty() || row.variant.empty()) continue;
    auto group = std::ranges::find_if(
        groups, [&](const ModelGroup& g) { return g.family == row.family && g.tier == row.tier; });
    if (group == groups.end()) {
      groups.push_back({row.family, row.tier, {}});
      group = std::prev(groups.end());
    }
    group->rows.push_back(&row);
  }
  return groups;
}

std::string normalise_search_text(std::string_view text) {
  return lower(trim_unicode_ws(text));
}

bool row_matches_query(const ModelEntryView& entry, std::string_view query) {
  if (lower(entry.quant).find(query) != std::string::npos) return true;
  return lower(entry.family + ":" + entry.variant).find(query) != std::string::npos;
}

std::vector<ModelGroup> filter_groups(std::vector<ModelGroup> groups, std::string_view query) {
  if (query.empty()) return groups;
  std::erase_if(groups, [query](const ModelGroup& group) {
    if (group.family.find(query) != std::string::npos) return false;
    return std::ranges::none_of(group.rows, [query](const ModelEntryView* row) { return row_matches_query(*row, query); });
  });
  return groups;
}

CapabilityKind group_capability(const std::optional<std::string>& task_filter, const ModelGroup& group) {
  const std::optional<std::string_view> filter = task_filter ? std::optional<std::string_view>(*task_filter) : std::nullopt;
  return family_row_capability(filter, std::span<const ModelEntryView>(group.rows.front(), 1));
}

const ModelEntryView* primary_variant(const ModelGroup& group) {
  const auto& rows = group.rows;
  if (auto tiered = std::ranges::find_if(rows, [](const ModelEntryView* r) { return r->memory_tier != kMemoryTierUnknown; });
      tiered != rows.end())
    return *tiered;
  const ModelEntryView& first = *rows.front();
  const bool small_tool = first.category == "asr" || first.category == "ocr" || first.category == "code_agent" ||
                          first.category == "embed";
  const auto billions = parse_param_count_billions(first.params);
  const bool prefer_q8 = small_tool && billions && std::isfinite(*billions) && *billions > 0 && *billions < 3;
  const std::string_view suffix = prefer_q8 ? "-q8_0" : "-q4_k_m";
  if (auto quant = std::ranges::find_if(rows, [&](const ModelEntryView* r) { return lower(r->variant).ends_with(suffix); });
      quant != rows.end())
    return *quant;
  const auto size_key = [](const ModelEntryView* r) {
    return r->size_bytes == 0 ? std::numeric_limits<std::uint64_t>::max() : r->size_bytes;
  };
  return *std::ranges::min_element(rows, {}, size_key);
}

const ModelEntryView* active_variant(const ModelGroup& group, std::string_view current_model) {
  const auto found = std::ranges::find_if(group.rows, [&](const ModelEntryView* r) { return r->id == current_model; });
  return found != group.rows.end() ? *found : primary_variant(group);
}

std::vector<const ModelEntryView*> listed_variants(const ModelGroup& group, const ModelEntryView* active,
                                                   std::string_view query) {
  std::vector<const ModelEntryView*> listed = group.rows;
  std::ranges::stable_sort(listed, {}, [active](const ModelEntryView* r) {
    const std::uint64_t size = r->size_bytes == 0 ? std::numeric_limits<std::uint64_t>::max() : r->size_bytes;
    return std::pair{r != active, size};
  });
  if (!query.empty())
    std::erase_if(listed, [query](const ModelEntryView* r) { return !row_matches_query(*r, query); });
  return listed;
}

std::string group_title_id(const ModelEntryView& primary) {
  if (!primary.family.empty() && !primary.variant.empty()) return primary.family + ":" + primary.variant;
  return primary.id;
}

PageSlice page_slice(std::uint64_t count, std::uint64_t stored_page) {
  PageSlice slice;
  slice.pages = std::max<std::uint64_t>(1, (count + kListPageSize - 1) / kListPageSize);
  slice.page = std::min(stored_page, slice.pages - 1);
  slice.begin = std::min(count, slice.page * kListPageSize);
  slice.end = std::min(count, slice.begin + kListPageSize);
  return slice;
}

std::vector<std::optional<std::uint64_t>> pager_numbers(std::uint64_t page, std::uint64_t pages) {
  std::set<std::uint64_t> shown{0, pages - 1};
  if (page > 0) shown.insert(page - 1);
  shown.insert(page);
  if (page + 1 < pages) shown.insert(page + 1);
  std::vector<std::optional<std::uint64_t>> numbers;
  for (const std::uint64_t index : shown) {
    if (index >= pages) continue;
    if (!numbers.empty() && index > *numbers.back() + 1) numbers.push_back(std::nullopt);
    numbers.push_back(index);
  }
  return numbers;
}

std::string format_size_label(std::uint64_t bytes) {
  if (bytes == 0) return {};
  if (bytes < 1'000'000) return fmt::format("{}KB", std::max<std::uint64_t>(1, bytes / 1000));
  if (bytes < 1'000'000'000) return fmt::format("{}MB", bytes / 1'000'000);
  return fmt::format("{:.1f}GB", static_cast<double>(bytes) / 1e9);
}

}  // namespace ardvex::desktop
