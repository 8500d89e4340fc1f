// Adjustments of a compiled template before it runs: the tojson filter is routed to our own implementation,
// reading from an undefined value fails, and receivers of Python string methods the engine lacks get those
// methods.
#pragma once

#include "template/jinja_engine.hpp"

namespace ardvex::protocol::detail {

void prepare_program(jinja::program& program);

}  // namespace ardvex::protocol::detail
