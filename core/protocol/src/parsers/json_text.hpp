// Compact JSON text for the parsers. Objects come out with their keys in
// ascending byte order; bytes that are not valid UTF-8 are replaced rather
// than failing, since parsing generated text never fails.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ardvex::protocol::parsers {

inline std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Exactly one JSON value, white space around it allowed.
inline std::optional<nlohmann::json> parse_json_value(std::string_view text) {
  auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace ardvex::protocol::parsers
