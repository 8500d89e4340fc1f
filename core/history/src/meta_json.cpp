#include "meta_json.hpp"

#include "errors.hpp"

namespace ardvex::history {

HistoryResult<std::string> meta_to_text(const JsonValue& meta) {
  try {
    return meta.dump(-1, ' ', false, JsonValue::error_handler_t::strict);
  } catch (const JsonValue::exception& e) {
    return json_error(e.what());
  }
}

JsonValue meta_from_text(std::string_view text) {
  JsonValue parsed = JsonValue::parse(text, nullptr, false);
  return parsed.is_discarded() ? JsonValue() : parsed;
}

}  // namespace ardvex::history
