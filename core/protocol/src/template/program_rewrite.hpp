// Adjustments of a compiled template before it runs: loop controls are
// refused, the tojson filter is routed to our own implementation, reading
// from an undefined value fails, and receivers of Python string methods the
// engine lacks get those methods.
#pragma once

#include <optional>
#include <string>

#include "template/jinja_engine.hpp"

namespace ardvex::protocol::detail {

// An error text when the program uses a statement that is not enabled.
std::optional<std::string> prepare_program(jinja::program& program);

}  // namespace ardvex::protocol::detail
