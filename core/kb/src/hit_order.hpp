// The final order of hybrid hits: fused score descending (scores that do not
// compare count as equal), then hits both searches found, then slot id.
#pragma once

#include <vector>

#include "ardvex/kb/hybrid_search.hpp"

namespace ardvex::kb::detail {

void order_hits(std::vector<KbHit>& hits);

}  // namespace ardvex::kb::detail
