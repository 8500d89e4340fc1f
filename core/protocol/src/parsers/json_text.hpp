// Compact JSON text for the parsers. Objects read into nlohmann::json come
// out with their keys in ascending byte order, those read into
// nlohmann::ordered_json in the order they were written; bytes that are not
// valid UTF-8 are replaced rather than failing, since parsing generated text
// never fails.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ardvex::protocol::parsers {

template <class Json = nlohmann::json>
std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Exactly one JSON value, white space around it allowed.
template <class Json = nlohmann::json>
std::optional<Json> parse_json_value(std::string_view text) {
  auto value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace ardvex::protocol::parsers
