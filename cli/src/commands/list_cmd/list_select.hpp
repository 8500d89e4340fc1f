// The filters and sorts of `ardvex list`: the parsed options, the test of an
// unfiltered listing, and the selection of curated entries (kept in curated
// order, then sorted stably so equal keys keep that order). The facts that
// depend on the machine and the store come in through `EntryFacts`, so the
// selection itself is pure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ardvex/models/catalog_model.hpp"
#include "common/command_error.hpp"
#include "engine/fit.hpp"

namespace ardvex::cli::list_cmd {

inline constexpr std::uint8_t kUnsetWide = 255;

struct ListFilter {
  bool runnable = false;
  std::uint8_t view = 2;             // library 0, discover 1, unset 2
  std::uint8_t maturity = 2;         // stable 0, frontier 1, unset 2
  std::uint8_t installed = 2;        // yes 0, no 1, unset 2
  std::uint8_t memory = kUnsetWide;  // entry 0, main 1, high 2
  std::uint8_t task = kUnsetWide;    // chat 0 … translate 5
  std::uint8_t sort = kUnsetWide;    // added 0, params 1, size 2, name 3, popularity 4, fit 5
  bool operator==(const ListFilter&) const = default;
};

struct ListOptions {
  std::optional<std::string> view, task, memory, maturity, sort, installed;
  bool runnable = false;
};

CommandResult<ListFilter> parse_list_filter(const ListOptions& options);
bool is_unfiltered_listing(const ListFilter& filter);
// The filter asks for installed models and for nothing that only catalog
// entries have (task, memory tier, maturity, runnable): the installed models
// outside the catalog, imports among them, belong in the selection.
bool selects_other_installed(const ListFilter& filter);

// What the selection asks of each entry.
struct EntryFacts {
  std::function<bool(const models::CatalogModel&)> installed;
  std::function<bool(const models::CatalogModel&)> runnable;
  std::function<FitEstimate(const models::CatalogModel&)> fit;
};

std::vector<const models::CatalogModel*> select_entries(std::span<const models::CatalogModel> catalog,
                                                        const ListFilter& filter, const EntryFacts& facts);

}  // namespace ardvex::cli::list_cmd
