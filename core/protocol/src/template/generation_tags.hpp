// Removal of "{% generation %}" and "{% endgeneration %}" tags, which mark
// training spans and mean nothing when rendering a prompt.
#pragma once

#include <string>
#include <string_view>

namespace ardvex::protocol::detail {

std::string strip_generation_tags(std::string_view source);

}  // namespace ardvex::protocol::detail
