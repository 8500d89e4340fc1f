// The output of `ardvex abilities`: the capability matrix as lines for people
// or as one compact JSON line for machines. Rows keep the matrix order.
#pragma once

#include <span>
#include <string>

#include "engine/abilities.hpp"

namespace ardvex::cli {

std::string render_abilities_text(std::span<const AbilityEntry> rows);

// {"abilities":[{"ability":…,"available":…,"label":…,"model":…|null},…]}
std::string render_abilities_json(std::span<const AbilityEntry> rows);

}  // namespace ardvex::cli
