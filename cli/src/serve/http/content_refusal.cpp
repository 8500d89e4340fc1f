#include "serve/http/content_refusal.hpp"

#include <fmt/format.h>

namespace ardvex::http {

std::string content_type_place(std::string_view list, std::size_t i, std::string_view inner, std::size_t j) {
  return fmt::format("{}[{}].{}[{}].type", list, i, inner, j);
}

std::string unknown_content_type_refusal(std::string_view place, std::string_view type,
                                         std::string_view accepted) {
  return fmt::format("{}={} 不受支持：这里只读取 {}", place, type, accepted);
}

}  // namespace ardvex::http
