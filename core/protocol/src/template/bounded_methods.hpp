// Filters and methods that the render provides itself, with their sizes
// checked against the budget before anything is built: tojson, string, join,
// format (Python's `%`), list, indent and replace as filters; replace, the
// Python string methods the engine lacks, and list append, extend, insert
// and pop as methods. The engine looks both up on the value's type, so the
// operand or receiver is handed to it as a value of ours.
#pragma once

#include <string>

#include "template/jinja_engine.hpp"
#include "template/render_budget.hpp"

namespace ardvex::protocol::detail {

bool is_bounded_filter(const std::string& name);
// The operand of filter `filter` (one is_bounded_filter names), wrapped.
jinja::statement_ptr bounded_filter_operand(jinja::statement_ptr&& operand, const std::string& filter,
                                            RenderBudget& budget);

bool is_bounded_method(const std::string& name);
// The receiver of method `method` (one is_bounded_method names), wrapped.
jinja::statement_ptr bounded_method_receiver(jinja::statement_ptr&& object, const std::string& method,
                                             RenderBudget& budget);

}  // namespace ardvex::protocol::detail
