// The body of a streamed Messages or Responses answer: the events of an
// event-stream builder, written as the worker's items arrive. The body owns
// the job's stream receiver; when the client goes away or the stream has
// ended, the receiver is dropped so the worker sees that nobody listens.
#pragma once

#include <cpp-httplib/httplib.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "serve/http/chat_wait.hpp"
#include "serve/responses/sse.hpp"
#include "serve/worker/job.hpp"

namespace ardvex::serve {

bool write_sse_events(httplib::DataSink& sink, const std::vector<SseEvent>& events);

// Stream has start(), push(const ChatEvent&), closed() and finished().
// `first` is the job's first item, which the route waited for before it
// committed the status.
template <class Stream>
void answer_event_stream(httplib::Response& res, Receiver<ChatEvent> events, ChatEvent first, Stream stream) {
  struct State {
    Receiver<ChatEvent> events;
    Stream stream;
    std::optional<ChatEvent> first;
  };
  auto state = std::make_shared<State>(State{std::move(events), std::move(stream), std::move(first)});
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream",
      [state](size_t, httplib::DataSink& sink) {
        std::vector<SseEvent> out;
        if (state->first) {
          out = state->stream.start();
          for (auto& e : state->stream.push(*state->first)) out.push_back(std::move(e));
          state->first.reset();
        } else {
          while (out.empty() && !state->stream.finished()) {
            std::optional<ChatEvent> item;
            const auto status = state->events.recv_for(kClientCheckInterval, item);
            if (status == RecvStatus::Timeout) {
              if (sink.is_writable && !sink.is_writable()) return false;
              continue;
            }
            out = status == RecvStatus::Ready ? state->stream.push(*item) : state->stream.closed();
          }
        }
        if (!write_sse_events(sink, out)) return false;
        if (state->stream.finished()) {
          state->events.reset();
          sink.done();
        }
        return true;
      },
      [state](bool) { state->events.reset(); });
}

}  // namespace ardvex::serve
