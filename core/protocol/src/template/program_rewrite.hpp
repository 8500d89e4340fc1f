// Adjustments of a compiled template before it runs:
// - every statement and expression runs under the render's budget: the
//   deadline and the client's departure are checked as it goes, nesting is
//   counted, and every value built is measured (strings by `*`, `~`, `+`,
//   `%`, `format`, `replace`, `join`; lists; loop iterations);
// - printing and `~` give Jinja2's text for every value kind (python_text.hpp),
//   and filters and methods of our own replace or bound the engine's
//   (bounded_methods.hpp);
// - reading from an undefined value fails.
#pragma once

#include "template/jinja_engine.hpp"
#include "template/render_budget.hpp"

namespace ardvex::protocol::detail {

// `budget` must outlive every run of the program. What the program prints
// goes into the prompt when `prints_into_prompt` (the template's main
// program, not a body whose text goes to its caller).
void prepare_program(jinja::program& program, RenderBudget& budget, bool prints_into_prompt);

// Globals whose engine versions build without bound or differ from Jinja2:
// `range` (its length is checked before it is built) and `namespace` (whose
// attributes are its members, never a map's methods).
void define_bounded_globals(jinja::context& ctx, RenderBudget& budget);

}  // namespace ardvex::protocol::detail
