// The pure rules of the models page's lists: how catalog rows form groups,
// which groups a search keeps, how a list is cut into pages of five and
// which page numbers the pager shows, and how byte sizes read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/capability_kind.hpp"
#include "serve/catalog_queries.hpp"

namespace ardvex::desktop {

// Rows of one family and tier, in list order (at least one).
struct ModelGroup {
  std::string family;
  std::string tier;
  std::vector<const ModelEntryView*> rows;
};

// Groups by byte-equal family and tier in order of first appearance; rows
// with an empty family, tier or variant are left out.
std::vector<ModelGroup> group_catalog_rows(const std::vector<ModelEntryView>& rows);

// The search text as the lists compare it: trimmed, lower-cased.
std::string normalise_search_text(std::string_view text);

// Whether the row's quant, or its "family:variant", lower-cased, contains
// `query` (already lower-case). An empty query matches.
bool row_matches_query(const ModelEntryView& entry, std::string_view query);

// Keeps the groups whose stored family contains the query or that have a
// matching row; all of them for an empty query.
std::vector<ModelGroup> filter_groups(std::vector<ModelGroup> groups, std::string_view query);

// The capability a group card acts for: the task filter, else the first
// row's category, else chat.
CapabilityKind group_capability(const std::optional<std::string>& task_filter, const ModelGroup& group);

// The variant that stands for a group: the first with a memory tier, else
// the first whose variant ends in the preferred quant (q8_0 for small
// speech, OCR, code and embedding models, q4_k_m otherwise), else the
// smallest known size.
const ModelEntryView* primary_variant(const ModelGroup& group);
// The variant the capability uses (`current_model`), else the primary.
const ModelEntryView* active_variant(const ModelGroup& group, std::string_view current_model);
// The active variant first, then by size (unknown sizes last), keeping
// only rows that match the query.
std::vector<const ModelEntryView*> listed_variants(const ModelGroup& group, const ModelEntryView* active,
                                                   std::string_view query);
// "family:variant" of the primary, else its id: the card's key.
std::string group_title_id(const ModelEntryView& primary);

inline constexpr std::uint64_t kListPageSize = 5;

struct PageSlice {
  std::uint64_t page = 0;   // the shown page: the stored one, limited to the last
  std::uint64_t pages = 1;  // at least 1
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};
PageSlice page_slice(std::uint64_t count, std::uint64_t stored_page);

// The page numbers (zero-based) the pager shows, a gap as nothing: first,
// last, and the shown page with its neighbours.
std::vector<std::optional<std::uint64_t>> pager_numbers(std::uint64_t page, std::uint64_t pages);

// "" for 0, whole KB (at least 1) below a million bytes, whole MB below a
// billion, GB with one decimal above; decimal units, no blank.
std::string format_size_label(std::uint64_t bytes);

}  // namespace ardvex::desktop
