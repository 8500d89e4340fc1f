// Parsing of a template with the statements the engine's parser lacks:
// `do`, `with`, `block` and `autoescape`. They are rewritten on the token
// stream, after the lexer has applied the block trimming, so white space
// comes out as Jinja2 gives it:
// - `{% do x %}` becomes a `set` of a variable no template reads;
// - the bodies of `with`, `block` and `autoescape` are parsed as programs of
//   their own and replaced by a call of a function that runs them in a new
//   scope, with the `with` targets bound to values computed outside it.
//   A block that is not `scoped` sees only the template's top-level names,
//   as in Jinja2; `autoescape` with a true value HTML-escapes what its
//   expressions print, except values passed through `safe`.
// Any other statement the engine does not know still fails with its name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "template/jinja_engine.hpp"
#include "template/render_budget.hpp"

namespace ardvex::protocol::detail {

struct ScopedBody {
  std::string function_name;
  std::vector<std::string> names;  // `with` targets, bound to the call's arguments in order
  bool sees_only_top_level = false;
  jinja::program program;
};

struct ParsedTemplate {
  jinja::program program;
  std::vector<std::unique_ptr<ScopedBody>> bodies;  // kept alive while the program runs
};

// Throws what the lexer or parser throws, std::runtime_error for a
// malformed rewritten statement, or render_limit_error for a source nesting
// deeper than the budget allows (checked before the parse).
ParsedTemplate parse_template(const std::string& source, RenderBudget& budget);

// Every program of the template: the main one first, then the bodies.
std::vector<jinja::program*> all_programs(ParsedTemplate& parsed);

// Defines the bodies' functions (and the escaping they use) in the root
// context, which must outlive the render.
void define_scoped_bodies(const ParsedTemplate& parsed, jinja::context& root);

}  // namespace ardvex::protocol::detail
