#include "ardvex/records/read_error.hpp"

#include <fmt/format.h>

namespace ardvex::records {

std::string ReadError::text() const {
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string ReadError::text_with_path() const {
  if (path.empty()) return text();
  return fmt::format("{}: {}", path, text());
}

}  // namespace ardvex::records
