#include "serve/responses/sse.hpp"

#include "serve/responses/stream.hpp"

namespace ardvex::serve {

SseEvent json_sse_event(std::string_view name, nlohmann::json object) {
  return SseEvent{std::string(name), std::move(object)};
}

std::string sse_event_text(const SseEvent& event) {
  // dump() escapes line breaks inside strings, so the data stays on one line.
  return "event: " + event.name + "\ndata: " + event.data.dump() + "\n\n";
}

bool write_sse_events(httplib::DataSink& sink, const std::vector<SseEvent>& events) {
  std::string text;
  for (const auto& e : events) text += sse_event_text(e);
  return text.empty() || sink.write(text.data(), text.size());
}

}  // namespace ardvex::serve
