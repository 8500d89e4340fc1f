// The output of `ardvex abilities`: the capability matrix as lines for people
// or as one compact JSON line for machines. Rows keep the matrix order.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace ardvex::cli {

struct AbilityRow {
  std::string ability;  // key: translate, asr, ...
  std::string label;
  bool available = false;
  std::optional<std::string> model;  // the model that serves it
};

std::string render_abilities_text(std::span<const AbilityRow> rows);

// {"abilities":[{"ability":…,"available":…,"label":…,"model":…|null},…]}
std::string render_abilities_json(std::span<const AbilityRow> rows);

}  // namespace ardvex::cli
