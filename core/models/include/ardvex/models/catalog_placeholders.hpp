// Values of the built-in catalog that are not known yet (file digests, file
// sizes, some repositories) are shipped as marked placeholders so that they
// can never pass for real data: a placeholder digest starts with 32 zero
// digits (no real SHA-256 does in practice) and a placeholder repository is
// owned by "PLACEHOLDER". A download refuses an entry with a placeholder
// repository with catalog_placeholder_problem's text; files with placeholder
// digests are verified against the hub's published digests instead. Such an
// entry is listed as not downloadable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ardvex/models/catalog_model.hpp"

namespace ardvex::models {

inline constexpr std::string_view kPlaceholderDigestPrefix = "00000000000000000000000000000000";
inline constexpr std::string_view kPlaceholderRepoOwner = "PLACEHOLDER";

bool is_placeholder_digest(std::string_view sha256);
bool is_placeholder_repo(std::string_view repo);

// Some download source of the entry, or of one of its parts, is a placeholder.
bool has_placeholder_repo(const CatalogModel& entry);

// Ready in the catalog and with no placeholder repository: `download` can
// fetch it. `list`, `download` and `run` all judge readiness by this.
bool catalog_entry_downloadable(const CatalogModel& entry);

inline constexpr std::string_view kModelNotReadyText = "{} 正在制作中，暂不可用（{}）";
// What running a catalog model that is not downloadable answers.
std::string model_not_ready_message(const CatalogModel& entry);

// A message naming the placeholders of the entry; none when it has none.
std::optional<std::string> catalog_placeholder_problem(const CatalogModel& entry);
// The same message, counting the parts' sources too, when some source of
// the entry is a placeholder (a download refuses it); none otherwise.
std::optional<std::string> placeholder_repo_problem(const CatalogModel& entry);

}  // namespace ardvex::models
