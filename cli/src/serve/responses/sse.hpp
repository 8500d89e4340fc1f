// One server-sent event of the streamed Messages and Responses answers: an
// event name and one data line with the compact JSON of the event's object.
#pragma once

#include <string>
#include <string_view>

#include "nlohmann/json.hpp"

namespace ardvex::serve {

struct SseEvent {
  std::string name;
  nlohmann::json data;

  bool operator==(const SseEvent&) const = default;
};

SseEvent json_sse_event(std::string_view name, nlohmann::json object);

// "event: <name>\ndata: <compact json>\n\n"
std::string sse_event_text(const SseEvent& event);

}  // namespace ardvex::serve
