// The entry records of `ardvex list --json`, through which the desktop's
// library and discovery pages learn about a model: one for a curated entry
// (with its install state, storage place and fit estimate) and one of a
// fixed shape for an installed model outside the curated list. Members are
// written in ascending key order.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ardvex/models/catalog_model.hpp"
#include "engine/fit.hpp"

namespace ardvex::cli::list_cmd {

struct StorageFacts {
  bool installed = false;
  std::optional<std::string> root;  // "builtin" or the volume's name
  std::optional<std::string> dir;
  std::optional<std::uint64_t> installed_at;  // Unix seconds
  std::optional<std::uint64_t> size_bytes;    // what the installed files take, not the catalog's estimate
};

struct OtherInstalledModel {
  std::string id;
  std::optional<std::string> volume;  // absent on the built-in root
  std::uint64_t size_bytes = 0;
};

// `installed` comes from the caller, who judges every entry with one root search.
StorageFacts storage_facts_of(const models::CatalogModel& entry, bool installed);
nlohmann::json library_entry_json(const models::CatalogModel& entry, const StorageFacts& storage,
                                  const FitEstimate& fit);
nlohmann::json installed_entry_json(const OtherInstalledModel& model);

}  // namespace ardvex::cli::list_cmd
