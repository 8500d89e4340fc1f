// How deeply a template's source nests, measured on its tokens before it is
// parsed: the parser descends once per nested block, bracket, `not`, unary
// sign, conditional expression and chained call, so a template nesting
// beyond the limit is refused before its parse can exhaust the stack.
#pragma once

#include <cstddef>
#include <vector>

#include "template/jinja_engine.hpp"

namespace ardvex::protocol::detail {

struct SourceNesting {
  std::size_t depth = 0;        // blocks open plus the nesting within a tag
  std::size_t longest_tag = 0;  // tokens in the longest `{{ }}` or `{% %}`
};

SourceNesting source_nesting(const std::vector<jinja::token>& tokens);

}  // namespace ardvex::protocol::detail
