#include "commands/list_cmd/list_select.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "ardvex/common/ascii.hpp"
#include "ardvex/models/catalog_predicates.hpp"
#include "engine/expected_size.hpp"

namespace ardvex::cli::list_cmd {
namespace {

constexpr std::string_view kInvalidOption = "无效的 --{}「{}」（可选：{}）";

template <std::size_t N>
CommandResult<std::optional<std::uint8_t>> parse_word(std::string_view option,
                                                      const std::optional<std::string>& given,
                                                      const std::array<std::string_view, N>& words) {
  if (!given) return std::optional<std::uint8_t>();
  for (std::size_t i = 0; i < N; ++i)
    if (*given == words[i]) return std::optional<std::uint8_t>(static_cast<std::uint8_t>(i));
  std::string allowed;
  for (std::string_view w : words) allowed += (allowed.empty() ? "" : "/") + std::string(w);
  return std::unexpected(CommandError(fmt::format(fmt::runtime(kInvalidOption), option, *given, allowed)));
}

constexpr std::array<std::string_view, 2> kViews{"library", "discover"};
constexpr std::array<std::string_view, 6> kTasks{"chat", "code_agent", "embed", "ocr", "asr", "translate"};
constexpr std::array<std::string_view, 3> kMemories{"entry", "main", "high"};
constexpr std::array<std::string_view, 2> kMaturities{"stable", "frontier"};
constexpr std::array<std::string_view, 6> kSorts{"added", "params", "size", "name", "popularity", "fit"};
constexpr std::array<std::string_view, 2> kInstalled{"yes", "no"};

enum Sort : std::uint8_t { kAdded, kParams, kSize, kName, kPopularity, kFit };

bool keeps(const models::CatalogModel& entry, const ListFilter& filter, const EntryFacts& facts) {
  const bool needs_installed = filter.view == 0 || filter.installed != 2;
  const bool installed = needs_installed && facts.installed(entry);
  if (filter.view == 0 && !installed) return false;
  if (filter.installed == 0 && !installed) return false;
  if (filter.installed == 1 && installed) return false;
  if (filter.runnable && !facts.runnable(entry)) return false;
  if (filter.task != kUnsetWide &&
      std::none_of(entry.tasks.begin(), entry.tasks.end(),
                   [&](models::Category c) { return static_cast<std::uint8_t>(c) == filter.task; }))
    return false;
  if (filter.memory != kUnsetWide) {
    const auto tier = entry.featured_tier ? entry.featured_tier : entry.more_tier;
    if (!tier || static_cast<std::uint8_t>(*tier) != filter.memory) return false;
  }
  if (filter.maturity == 0 && entry.frontier) return false;
  if (filter.maturity == 1 && !entry.frontier) return false;
  return true;
}

using Entries = std::vector<const models::CatalogModel*>;

// Entries with the key first, ordered by it; entries without it after them.
template <class Key, class Less>
void sort_present_first(Entries& list, Key key, Less less) {
  std::stable_sort(list.begin(), list.end(), [&](const auto* a, const auto* b) {
    const auto ka = key(*a);
    const auto kb = key(*b);
    if (ka && kb) return less(*ka, *kb);
    return ka.has_value() && !kb.has_value();
  });
}

void sort_entries(Entries& list, std::uint8_t sort, const EntryFacts& facts) {
  switch (sort) {
    case kAdded:
      sort_present_first(
          list, [](const auto& e) { return e.added_at; },
          [](const std::string& a, const std::string& b) { return a > b; });
      break;
    case kParams:
      std::stable_sort(list.begin(), list.end(), [](const auto* a, const auto* b) {
        return models::parse_param_billions(*a).total > models::parse_param_billions(*b).total;
      });
      break;
    case kSize:
      std::stable_sort(list.begin(), list.end(), [](const auto* a, const auto* b) {
        return expected_blobs_total_bytes(a->expected_blobs) < expected_blobs_total_bytes(b->expected_blobs);
      });
      break;
    case kName:
      std::stable_sort(list.begin(), list.end(),
                       [](const auto* a, const auto* b) { return ascii_lower(a->id) < ascii_lower(b->id); });
      break;
    case kPopularity:
      sort_present_first(
          list, [](const auto& e) { return e.download_count; },
          [](std::uint64_t a, std::uint64_t b) { return a > b; });
      break;
    case kFit: {
      std::vector<std::pair<const models::CatalogModel*, FitEstimate>> keyed;
      for (const auto* e : list) keyed.emplace_back(e, facts.fit(*e));
      std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.second.level != b.second.level) return a.second.level < b.second.level;
        return a.second.est_tps.value_or(0.0) > b.second.est_tps.value_or(0.0);
      });
      for (std::size_t i = 0; i < keyed.size(); ++i) list[i] = keyed[i].first;
      break;
    }
    default:
      break;
  }
}

}  // namespace

CommandResult<ListFilter> parse_list_filter(const ListOptions& options) {
  ListFilter filter;
  filter.runnable = options.runnable;
  auto view = parse_word("view", options.view, kViews);
  if (!view) return std::unexpected(view.error());
  auto task = parse_word("task", options.task, kTasks);
  if (!task) return std::unexpected(task.error());
  auto memory = parse_word("memory", options.memory, kMemories);
  if (!memory) return std::unexpected(memory.error());
  auto maturity = parse_word("maturity", options.maturity, kMaturities);
  if (!maturity) return std::unexpected(maturity.error());
  auto sort = parse_word("sort", options.sort, kSorts);
  if (!sort) return std::unexpected(sort.error());
  auto installed = parse_word("installed", options.installed, kInstalled);
  if (!installed) return std::unexpected(installed.error());
  filter.view = view->value_or(2);
  filter.task = task->value_or(kUnsetWide);
  filter.memory = memory->value_or(kUnsetWide);
  filter.maturity = maturity->value_or(2);
  filter.sort = sort->value_or(kUnsetWide);
  filter.installed = installed->value_or(2);
  return filter;
}

bool is_unfiltered_listing(const ListFilter& filter) {
  return filter == ListFilter{};
}

bool selects_other_installed(const ListFilter& filter) {
  const bool installed_only = filter.view == 0 || filter.installed == 0;
  return installed_only && filter.installed != 1 && !filter.runnable && filter.task == kUnsetWide &&
         filter.memory == kUnsetWide && filter.maturity == 2;
}

std::vector<const models::CatalogModel*> select_entries(std::span<const models::CatalogModel> catalog,
                                                        const ListFilter& filter, const EntryFacts& facts) {
  Entries kept;
  for (const auto& entry : catalog)
    if (keeps(entry, filter, facts)) kept.push_back(&entry);
  sort_entries(kept, filter.sort, facts);
  return kept;
}

}  // namespace ardvex::cli::list_cmd
