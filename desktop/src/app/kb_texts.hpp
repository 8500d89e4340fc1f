// Texts the knowledge-base page derives from its records: a base's or a
// hit's display name, the estimate's duration, the hit's snippet line and
// match figure, and the Chinese summary a search leaves in the history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serve/library_queries.hpp"

namespace ardvex::desktop {

// The last component of `path` when it has one that is valid UTF-8, else
// the whole path text.
std::string path_display_name(std::string_view path);

// "12 min", "1.5 h", "2.0 d" (or 分钟, 小时, 天): whole minutes, at least 1,
// below 5,400 s; one decimal of hours below 172,800 s; of days from there.
std::string kb_duration_text(std::int64_t seconds, bool english);

// White space runs folded to one space and trimmed; past 140 characters the
// first 140 and "…".
std::string kb_snippet_line(std::string_view snippet);

// The vector match as a whole percent, or nothing when the hit did not
// match by vector.
std::optional<int> kb_vector_percent(const KbSearchHit& hit);

// "命中 5 个片段：a.md、b.txt、c.pdf" (the first three files).
std::string kb_search_summary(const std::vector<KbSearchHit>& hits);

}  // namespace ardvex::desktop
