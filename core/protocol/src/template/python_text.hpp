// Values as text, the way Jinja2 prints them: Python's str() of the value,
// with lists, tuples and maps in Python's repr (single quotes, `None`,
// `True`, `False`, floats as Python writes them), and Python's `%` string
// formatting for the `format` filter and the `%` operator.
#pragma once

#include <cstddef>
#include <string>

#include "template/jinja_engine.hpp"
#include "template/render_budget.hpp"

namespace ardvex::protocol::detail {

// Python's str(value); an undefined value is empty text, as Jinja2 prints it.
std::string python_str(const jinja::value& value);

// Python's repr(value).
std::string python_repr(const jinja::value& value);

// The value as printed text. Strings keep their parts; other values are
// conversation text when they hold any.
jinja::value printed(const jinja::value& value);

// `format % args`: a tuple gives the arguments in order, a map feeds
// `%(name)s`, anything else is the one argument. Throws for a malformed
// conversion or a wrong argument count, as Python does; a width or
// precision is checked against the budget's string limit.
jinja::value percent_format(const jinja::value& format, const jinja::value& args, RenderBudget& budget);

}  // namespace ardvex::protocol::detail
