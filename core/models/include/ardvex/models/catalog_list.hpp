// The catalog list a process uses, built once on first use and never changed:
// the accepted cached remote catalog, else the built-in catalog (curated
// entries followed by the derived entries of the enumerated family files)
// plus derived entries only a rejected cache knew. When the cache file
// changes while the process runs, a snapshot list is built for the new stamp
// beside it. Every list ever handed out lives until the process ends, so
// callers may keep references into it. Inconsistent compiled-in data raises
// BuiltinCatalogDefect; a bad cache file only falls back.
#pragma once

#include <optional>
#include <vector>

#include "ardvex/models/catalog_cache.hpp"
#include "ardvex/models/catalog_model.hpp"

namespace ardvex::models {

// Curated entries followed by the derived entries no curated entry names.
std::vector<CatalogModel> assemble_builtin_catalog();
// The accepted cache, else the built-in list (with a rejected cache's extra derived entries).
std::vector<CatalogModel> build_curated_catalog_entries();
// Removes excluded names, fills what a cached list lacks from the built-in
// entry of the same id, and computes the effective frontier flag.
void finalize_curated_entries(std::vector<CatalogModel>& list, const std::vector<CatalogModel>& builtin);
void finalize_curated_entries(std::vector<CatalogModel>& list);

// The process list; the first call records the start stamp and builds it.
const std::vector<CatalogModel>& builtin_catalog_models();
// The cache file's stamp when the process list was built.
const std::optional<CatalogStamp>& catalog_start_stamp();
// The list for this stamp, built once per new stamp and kept for the process.
const std::vector<CatalogModel>& catalog_snapshot(const std::optional<CatalogStamp>& stamp);

}  // namespace ardvex::models
