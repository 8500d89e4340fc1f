#include "serve/responses_sse.hpp"

namespace ardvex::serve {

SseEvent json_sse_event(std::string_view name, nlohmann::json object) {
  return SseEvent{std::string(name), std::move(object)};
}

std::string sse_event_text(const SseEvent& event) {
  // dump() escapes line breaks inside strings, so the data stays on one line.
  return "event: " + event.name + "\ndata: " + event.data.dump() + "\n\n";
}

}  // namespace ardvex::serve
